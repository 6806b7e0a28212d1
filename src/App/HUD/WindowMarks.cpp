#include "App/HUD/WindowMarks.h"

#include "Platform/WindowHints.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

WindowMarks::WindowMarks(QWidget& window, Platform::WindowHints* hints)
    : QObject(&window), window_(window), hints_(hints) {}

void WindowMarks::beforeShow() {
    if (!hints_) return;
    hints_->keepInView(window_.winId());
    if (!pending_) window_.windowHandle()->installEventFilter(this);
    pending_ = true;
}

bool WindowMarks::compositing() const { return hints_ && hints_->compositing(); }

bool WindowMarks::eventFilter(QObject* watched, QEvent* event) {
    auto* native = qobject_cast<QWindow*>(watched);
    if (pending_ && native && event->type() == QEvent::Expose && native->isExposed()) {
        pending_ = false;
        native->removeEventFilter(this);
        hints_->keepInView(window_.winId());
    }
    return QObject::eventFilter(watched, event);
}
