#include "Platform/Linux/AtSpiWindows.h"

#include "Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace Platform::Linux {

struct AtSpiWindows::Display {
    std::optional<X11Connection> x;
};

AtSpiWindows::AtSpiWindows() : display_(std::make_unique<Display>()) {
    if (DisplayHandle display = openDisplay()) display_->x.emplace(std::move(display));
}

AtSpiWindows::~AtSpiWindows() = default;

bool AtSpiWindows::available() const { return display_->x.has_value(); }

unsigned long AtSpiWindows::find(std::int32_t pid, const QString& title, bool onlyOne) {
    const X11Connection& x = *display_->x;
    std::vector<XWindow> candidates;
    for (const XWindow window : x.cardinals(x.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (x.windowPid(window) != pid) continue;
        if (!title.isEmpty() && x.text(window, "_NET_WM_NAME") == title) return window;
        candidates.push_back(window);
    }
    return onlyOne && candidates.size() == 1 ? candidates.front() : None;
}

std::optional<QPoint> AtSpiWindows::origin(std::int32_t pid, const QString& title) {
    std::lock_guard guard(lock_);
    if (!display_->x) return std::nullopt;
    const XWindow window = find(pid, title, true);
    if (window == None) return std::nullopt;
    const X11Connection& x = *display_->x;
    ErrorTrap trap(x.display());
    int rx = 0, ry = 0;
    Window child = None;
    if (!XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &rx, &ry, &child) || trap.sync() != 0)
        return std::nullopt;
    return QPoint(rx, ry);
}

std::optional<QRect> AtSpiWindows::frame(std::int32_t pid, const QString& title, bool onlyOne) {
    std::lock_guard guard(lock_);
    if (!display_->x) return std::nullopt;
    const XWindow window = find(pid, title, onlyOne);
    if (window == None) return std::nullopt;
    return display_->x->frame(window);
}

std::optional<std::int32_t> AtSpiWindows::activePid() {
    std::lock_guard guard(lock_);
    if (!display_->x) return std::nullopt;
    const std::optional<XWindow> active = display_->x->activeWindow();
    if (!active) return std::nullopt;
    return display_->x->windowPid(*active);
}

}  // namespace Platform::Linux
