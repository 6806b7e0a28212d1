#include "App/Overlay/OwnWindows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

OwnWindows::OwnWindows(std::function<void()> changed) : changed_(std::move(changed)) {}

void OwnWindows::watch(bool on) {
    if (on == watching_ || !QCoreApplication::instance()) return;
    watching_ = on;
    if (on) {
        QCoreApplication::instance()->installEventFilter(this);
    } else {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

QRegion OwnWindows::frames(const std::vector<const QWindow*>& except) {
    QRegion region;
    for (const QWindow* window : QGuiApplication::topLevelWindows()) {
        // A window that takes no clicks needs none kept for it.
        if (!window->isVisible() || (window->flags() & Qt::WindowTransparentForInput) ||
            std::find(except.begin(), except.end(), window) != except.end())
            continue;
        region += window->frameGeometry();
    }
    return region;
}

bool OwnWindows::popupOpen() {
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [](const QWindow* window) { return window->isVisible() && window->type() == Qt::Popup; });
}

bool OwnWindows::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool placement =
        type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize;
    if (placement && watched->isWindowType() && !pending_) {
        // A window that moves sends several events in a row; the frames are read once they have settled.
        pending_ = true;
        QMetaObject::invokeMethod(this, [this] {
            pending_ = false;
            if (watching_) changed_();
        }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}
