#include "Platform/Linux/X11WindowHints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace Platform::Linux {

namespace {

constexpr unsigned long everyDesktop = 0xFFFFFFFF;
constexpr long addState = 1;
constexpr long fromApplication = 1;

void ask(Display* d, XWindow root, XWindow window, XAtom type, long first, long second = 0, long third = 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    event.xclient.data.l[2] = third;
    event.xclient.data.l[3] = fromApplication;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

X11WindowHints::X11WindowHints(DisplayHandle display, WindowShape& shape) : shape_(shape), x_(std::move(display)) {}

void X11WindowHints::keepInView(std::uintptr_t window) {
    std::lock_guard lock(mutex_);
    Display* d = x_.display();
    if (!d || window == 0) return;
    const XAtom state = x_.atom("_NET_WM_STATE"), desktop = x_.atom("_NET_WM_DESKTOP");
    const XAtom marks[] = {x_.atom("_NET_WM_STATE_STICKY"), x_.atom("_NET_WM_STATE_SKIP_TASKBAR"),
                           x_.atom("_NET_WM_STATE_SKIP_PAGER"), x_.atom("_NET_WM_STATE_ABOVE")};
    ErrorTrap trap(d);  // the window may be gone
    if (x_.viewable(window)) {
        // A shown window's state belongs to the window manager: ask it.
        ask(d, x_.root(), window, state, addState, long(marks[0]), long(marks[1]));
        ask(d, x_.root(), window, state, addState, long(marks[2]), long(marks[3]));
        ask(d, x_.root(), window, desktop, long(everyDesktop));
    } else {
        // Kept beside what the toolkit has set; it adds its own to these when it shows the window.
        std::vector<unsigned long> atoms = x_.cardinals(window, "_NET_WM_STATE", XA_ATOM);
        for (XAtom mark : marks)
            if (std::find(atoms.begin(), atoms.end(), mark) == atoms.end()) atoms.push_back(mark);
        XChangeProperty(d, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
        XChangeProperty(d, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&everyDesktop), 1);
    }
    trap.sync();
}

}  // namespace Platform::Linux
