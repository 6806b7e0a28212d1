#include "Platform/Linux/AtSpiWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>
#include <vector>

namespace Platform::Linux {

struct AtSpiWindows::Display {
    ::Display* x = nullptr;
    Atom clientList = None, activeWindow = None, wmPid = None, wmName = None, utf8 = None;
    ~Display() {
        if (x) XCloseDisplay(x);
    }
};

namespace {

// Errors on our own connection (a window that vanished between two requests) are expected and ignored;
// other connections keep whatever handler was installed before.
std::mutex handlerLock;
::Display* quietDisplay = nullptr;
XErrorHandler previousHandler = nullptr;

int ignoreOwnErrors(::Display* display, XErrorEvent* event) {
    if (display == quietDisplay) return 0;
    return previousHandler ? previousHandler(display, event) : 0;
}

struct XFreeDeleter {
    void operator()(unsigned char* data) const {
        if (data) XFree(data);
    }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

// Reads a 32-bit-format property as longs (Xlib hands format-32 data back as longs).
std::vector<unsigned long> cardinals(::Display* x, Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(x, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &raw) !=
        Success)
        return {};
    XData data(raw);
    if (!raw || format != 32 || actual != type) return {};
    const auto* values = reinterpret_cast<const unsigned long*>(raw);
    return std::vector<unsigned long>(values, values + count);
}

QString utf8Property(::Display* x, Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(x, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &raw) !=
        Success)
        return {};
    XData data(raw);
    if (!raw || format != 8) return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(raw), static_cast<int>(count));
}

}  // namespace

AtSpiWindows::AtSpiWindows() : display_(std::make_unique<Display>()) {
    // Before any display is opened, so that every connection of the process may be used from any thread.
    XInitThreads();
    display_->x = XOpenDisplay(nullptr);
    if (!display_->x) return;
    {
        std::lock_guard guard(handlerLock);
        quietDisplay = display_->x;
        XErrorHandler before = XSetErrorHandler(ignoreOwnErrors);
        if (before != ignoreOwnErrors) previousHandler = before;
    }
    ::Display* x = display_->x;
    display_->clientList = XInternAtom(x, "_NET_CLIENT_LIST", False);
    display_->activeWindow = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    display_->wmPid = XInternAtom(x, "_NET_WM_PID", False);
    display_->wmName = XInternAtom(x, "_NET_WM_NAME", False);
    display_->utf8 = XInternAtom(x, "UTF8_STRING", False);
}

AtSpiWindows::~AtSpiWindows() = default;

bool AtSpiWindows::available() const { return display_->x != nullptr; }

std::optional<QPoint> AtSpiWindows::origin(std::int32_t pid, const QString& title) {
    std::lock_guard guard(lock_);
    ::Display* x = display_->x;
    if (!x) return std::nullopt;
    const Window root = DefaultRootWindow(x);
    std::vector<Window> candidates;
    Window titled = None;
    for (unsigned long window : cardinals(x, root, display_->clientList, XA_WINDOW)) {
        const std::vector<unsigned long> owner = cardinals(x, window, display_->wmPid, XA_CARDINAL);
        if (owner.empty() || static_cast<std::int32_t>(owner.front()) != pid) continue;
        candidates.push_back(window);
        if (titled == None && !title.isEmpty() && utf8Property(x, window, display_->wmName, display_->utf8) == title)
            titled = window;
    }
    const Window window = titled != None ? titled : candidates.size() == 1 ? candidates.front() : None;
    if (window == None) return std::nullopt;
    int rx = 0, ry = 0;
    Window child = None;
    if (!XTranslateCoordinates(x, window, root, 0, 0, &rx, &ry, &child)) return std::nullopt;
    return QPoint(rx, ry);
}

std::optional<std::int32_t> AtSpiWindows::activePid() {
    std::lock_guard guard(lock_);
    ::Display* x = display_->x;
    if (!x) return std::nullopt;
    const std::vector<unsigned long> active = cardinals(x, DefaultRootWindow(x), display_->activeWindow, XA_WINDOW);
    if (active.empty() || active.front() == None) return std::nullopt;
    const std::vector<unsigned long> owner = cardinals(x, active.front(), display_->wmPid, XA_CARDINAL);
    if (owner.empty()) return std::nullopt;
    return static_cast<std::int32_t>(owner.front());
}

}  // namespace Platform::Linux
