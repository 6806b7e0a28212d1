#include "Platform/Linux/X11WindowShape.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <string>

namespace Platform::Linux {

X11WindowShape::X11WindowShape(DisplayHandle display) : x_(std::move(display)) {
    int eventBase = 0, errorBase = 0;
    hasShape_ = x_.display() && XShapeQueryExtension(x_.display(), &eventBase, &errorBase);
    int major = 0, minor = 0;
    hasInputShape_ = hasShape_ && XShapeQueryVersion(x_.display(), &major, &minor) && (major > 1 || minor >= 1);
}

bool X11WindowShape::compositing() {
    std::lock_guard lock(mutex_);
    Display* d = x_.display();
    if (!d) return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, x_.atom(selection.c_str())) != 0;
}

void X11WindowShape::shape(std::uintptr_t window, const std::vector<QRect>& area) {
    if (hasShape_) combine(window, ShapeBounding, area);
}

void X11WindowShape::limitInput(std::uintptr_t window, const std::vector<QRect>& area) {
    if (hasInputShape_) combine(window, ShapeInput, area);
}

void X11WindowShape::combine(std::uintptr_t window, int kind, const std::vector<QRect>& area) {
    std::lock_guard lock(mutex_);
    Display* d = x_.display();
    if (!d || window == 0) return;
    std::vector<XRectangle> rects;
    rects.reserve(area.size());
    for (const QRect& r : area) {
        if (r.isEmpty()) continue;
        rects.push_back({short(r.x()), short(r.y()), static_cast<unsigned short>(r.width()),
                         static_cast<unsigned short>(r.height())});
    }
    ErrorTrap trap(d);  // the window may be gone
    XShapeCombineRectangles(d, window, kind, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
    trap.sync();
}

}  // namespace Platform::Linux
