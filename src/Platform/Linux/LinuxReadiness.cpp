#include "Platform/Linux/LinuxReadiness.h"

#include "Platform/Linux/X11Connection.h"

#include <QFileInfo>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

namespace Platform::Linux {

LinuxReadiness::LinuxReadiness(std::function<bool()> accessibilityOn, std::function<bool()> busLost)
    : accessibilityOn_(std::move(accessibilityOn)), busLost_(std::move(busLost)) {}

bool LinuxReadiness::accessibilityUsable() { return accessibilityOn_ && accessibilityOn_(); }

bool LinuxReadiness::sessionBusLost() { return busLost_ && busLost_(); }

bool LinuxReadiness::screenCaptureUsable() {
    installErrorHandler();
    DisplayHandle display = openDisplay();
    if (!display) return false;
    ErrorTrap trap(display.get());
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool ok = image && trap.sync() == 0;
    if (image) XDestroyImage(image);
    return ok;
}

bool LinuxReadiness::inputWatchUsable() {
    installErrorHandler();
    DisplayHandle display = openDisplay();
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) return false;
    int major = 2, minor = 0;
    if (XIQueryVersion(display.get(), &major, &minor) != Success) return false;
    const Window root = DefaultRootWindow(display.get());
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    ErrorTrap trap(display.get());
    XISelectEvents(display.get(), root, &mask, 1);
    const bool ok = trap.sync() == 0;
    // The watch is gone again before the probe returns (closing the connection would remove it as well).
    unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask empty{XIAllMasterDevices, int(sizeof none), none};
    XISelectEvents(display.get(), root, &empty, 1);
    trap.sync();
    return ok;
}

QString LinuxReadiness::programPath() {
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return target.isEmpty() ? QStringLiteral("/proc/self/exe") : target;
}

CodeSignature LinuxReadiness::codeSignature() { return {}; }

}  // namespace Platform::Linux
