#include "Platform/Linux/X11WindowShape.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>

#include <string>

namespace Platform::Linux {

namespace {

// The application's own connection to the X server, which Qt's windows and their events belong to; null
// when Qt runs on another platform. Used on the main thread only, as Qt uses it.
Display* applicationDisplay() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

}  // namespace

X11WindowShape::X11WindowShape(DisplayHandle display) : x_(std::move(display)) {
    int eventBase = 0, errorBase = 0;
    hasShape_ = x_.display() && XShapeQueryExtension(x_.display(), &eventBase, &errorBase);
    int major = 0, minor = 0;
    hasInputShape_ = hasShape_ && XShapeQueryVersion(x_.display(), &major, &minor) && (major > 1 || minor >= 1);
}

X11WindowShape::~X11WindowShape() { releasePointer(); }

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
    // Qt sets the input region of its click-through windows itself, on its own connection: what it asked
    // for lands first, so that this region is the one that stays.
    if (Display* own = applicationDisplay()) XSync(own, False);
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

bool X11WindowShape::takePointer(std::uintptr_t window) {
    releasePointer();
    Display* d = applicationDisplay();
    if (!d || window == 0) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (const int type : {XI_ButtonPress, XI_ButtonRelease, XI_Motion, XI_Enter, XI_Leave}) XISetMask(bits, type);
    ErrorTrap trap(d);  // the window may be gone
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllMasterDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
        if (devices[i].use != XIMasterPointer) continue;
        XIEventMask mask{devices[i].deviceid, int(sizeof(bits)), bits};
        // Owner events: what would reach one of the application's windows still does.
        if (XIGrabDevice(d, devices[i].deviceid, window, CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync, True,
                         &mask) == Success)
            grabbed_.push_back(devices[i].deviceid);
    }
    if (devices) XIFreeDeviceInfo(devices);
    if (trap.sync() != 0) releasePointer();
    return !grabbed_.empty();
}

void X11WindowShape::releasePointer() {
    if (grabbed_.empty()) return;
    if (Display* d = applicationDisplay()) {
        for (const int device : grabbed_) XIUngrabDevice(d, device, CurrentTime);
        XFlush(d);
    }
    grabbed_.clear();
}

}  // namespace Platform::Linux
