#include "App/HUD/HUDScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

std::optional<HUDScreens::Screen> HUDScreens::holding(const QRect& frame) const {
    std::optional<Screen> best;
    long long bestArea = 0;
    for (const Screen& screen : screens()) {
        const QRect overlap = screen.geometry.intersected(frame);
        const long long area = overlap.isEmpty() ? 0 : static_cast<long long>(overlap.width()) * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best;
}

std::optional<HUDScreens::Screen> HUDScreens::containing(QPoint point) const {
    for (const Screen& screen : screens())
        if (screen.geometry.contains(point)) return screen;
    return std::nullopt;
}

std::optional<HUDScreens::Screen> HUDScreens::primary() const {
    const std::vector<Screen> all = screens();
    if (all.empty()) return std::nullopt;
    return all.front();
}

DesktopScreens::DesktopScreens(QObject* parent) {
    setParent(parent);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        emit changed();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &HUDScreens::changed);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &HUDScreens::changed);
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
}

void DesktopScreens::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &HUDScreens::changed);
    connect(screen, &QScreen::availableGeometryChanged, this, &HUDScreens::changed);
}

std::vector<HUDScreens::Screen> DesktopScreens::screens() const {
    std::vector<Screen> all;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) all.push_back({primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) all.push_back({screen->geometry(), screen->availableGeometry()});
    return all;
}

QPoint DesktopScreens::pointer() const { return QCursor::pos(); }
