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
    // The window last found by its title, while it still is the process's and still has that title.
    if (found_ && found_->pid == pid && !title.isEmpty() && found_->title == title &&
        x.windowPid(found_->window) == pid && x.text(found_->window, "_NET_WM_NAME") == title)
        return found_->window;
    found_.reset();
    std::vector<XWindow> candidates;
    for (const XWindow window : x.cardinals(x.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (x.windowPid(window) != pid) continue;
        if (!title.isEmpty() && x.text(window, "_NET_WM_NAME") == title) {
            found_ = Found{pid, title, window};
            return window;
        }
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
    const ReplyTrap trap(x.display());
    int rx = 0, ry = 0;
    Window child = None;
    if (!XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &rx, &ry, &child) || trap.error() != 0)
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
