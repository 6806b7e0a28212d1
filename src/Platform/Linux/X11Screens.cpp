#include "Platform/Linux/X11Screens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace Platform::Linux {

X11Screens::X11Screens(DisplayHandle display) : x_(std::move(display)) {}

std::vector<X11Screens::Monitor> X11Screens::monitors() {
    std::vector<Monitor> out;
    int count = 0;
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(x_.display(), &eventBase, &errorBase)) {
        ErrorTrap trap(x_.display());
        XRRMonitorInfo* info = XRRGetMonitors(x_.display(), x_.root(), True, &count);
        if (trap.sync() == 0 && info) {
            for (int i = 0; i < count; ++i)
                out.push_back({QRect(info[i].x, info[i].y, info[i].width, info[i].height), info[i].primary != 0});
        }
        if (info) XRRFreeMonitors(info);
    }
    if (out.empty()) {
        // No RandR: the root window is the one screen.
        Display* d = x_.display();
        out.push_back({QRect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))), true});
    }
    std::stable_partition(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
    return out;
}

std::vector<Screen> X11Screens::screens() {
    std::lock_guard lock(mutex_);
    const auto all = monitors();
    const QPoint corner = all.front().frame.topLeft();
    // The window manager's work area (without panels) spans the whole root; each screen keeps its part.
    std::optional<QRect> workArea;
    // One rectangle per virtual desktop; the current one counts.
    const auto area = x_.cardinals(x_.root(), "_NET_WORKAREA", XA_CARDINAL);
    const std::size_t desktop = x_.cardinal(x_.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL).value_or(0);
    const std::size_t at = area.size() >= 4 * (desktop + 1) ? 4 * desktop : 0;
    if (area.size() >= at + 4)
        workArea = QRect(int(area[at]), int(area[at + 1]), int(area[at + 2]), int(area[at + 3]));
    std::vector<Screen> out;
    for (const Monitor& monitor : all) {
        QRect visible = monitor.frame;
        if (workArea && workArea->intersects(monitor.frame)) visible = workArea->intersected(monitor.frame);
        out.push_back({QRectF(monitor.frame.translated(-corner)), QRectF(visible.translated(-corner))});
    }
    return out;
}

QRectF X11Screens::mainBounds() { return screens().front().frame; }

QPoint X11Screens::origin() {
    std::lock_guard lock(mutex_);
    return monitors().front().frame.topLeft();
}

std::optional<QPointF> X11Screens::pointer() {
    const QPoint corner = origin();
    std::lock_guard lock(mutex_);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    ErrorTrap trap(x_.display());
    const bool onScreen = XQueryPointer(x_.display(), x_.root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
    if (trap.sync() != 0 || !onScreen) return std::nullopt;
    return QPointF(rootX - corner.x(), rootY - corner.y());
}

}  // namespace Platform::Linux
