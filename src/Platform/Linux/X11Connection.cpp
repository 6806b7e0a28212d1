#include "Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <vector>

namespace Platform::Linux {

namespace {

// The traps in force; each records the first error of its own connection's requests from `from` on. Traps
// may nest.
struct Trap {
    Display* display;
    unsigned long from;
    int* error;
};
std::mutex errorsMutex;
std::vector<Trap>& traps() {
    static std::vector<Trap> active;
    return active;
}

int recordError(Display* display, XErrorEvent* event) {
    std::lock_guard lock(errorsMutex);
    for (const Trap& trap : traps())
        if (trap.display == display && event->serial >= trap.from && *trap.error == 0) *trap.error = event->error_code;
    return 0;
}

void addTrap(Display* display, int* error) {
    std::lock_guard lock(errorsMutex);
    traps().push_back({display, NextRequest(display), error});
}

void removeTrap(int* error) {
    std::lock_guard lock(errorsMutex);
    std::erase_if(traps(), [error](const Trap& trap) { return trap.error == error; });
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
    if (display) XCloseDisplay(display);
}

void XFreeDeleter::operator()(void* data) const {
    if (data) XFree(data);
}

void installErrorHandler() {
    // Another library (Qt's xcb plugin) may have replaced the handler since; putting ours back is harmless.
    XSetErrorHandler(recordError);
}

DisplayHandle openDisplay() {
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    installErrorHandler();
    return DisplayHandle(XOpenDisplay(nullptr));
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    installErrorHandler();
    XSync(display_, False);
    addTrap(display_, &error_);
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    removeTrap(&error_);
}

int ErrorTrap::sync() {
    XSync(display_, False);
    std::lock_guard lock(errorsMutex);
    return error_;
}

ReplyTrap::ReplyTrap(Display* display) : display_(display) {
    installErrorHandler();
    addTrap(display_, &error_);
}

ReplyTrap::~ReplyTrap() { removeTrap(&error_); }

int ReplyTrap::error() const {
    std::lock_guard lock(errorsMutex);
    return error_;
}

X11Connection::X11Connection(DisplayHandle display) : display_(std::move(display)) {
    root_ = DefaultRootWindow(display_.get());
}

XAtom X11Connection::atom(const char* name) const { return XInternAtom(display(), name, False); }

std::vector<unsigned long> X11Connection::cardinals(XWindow window, const char* property, XAtom type) const {
    const ReplyTrap trap(display());
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display(), window, atom(property), 0, 1 << 16, False, type,
                                          &actualType, &format, &count, &remaining, &raw);
    XPointer<unsigned char> data(raw);
    if (trap.error() != 0 || status != Success || !data || actualType != type || format != 32) return {};
    // Xlib hands 32-bit items out as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data.get());
    return std::vector<unsigned long>(items, items + count);
}

std::optional<unsigned long> X11Connection::cardinal(XWindow window, const char* property, XAtom type) const {
    const auto items = cardinals(window, property, type);
    if (items.empty()) return std::nullopt;
    return items.front();
}

std::optional<QString> X11Connection::text(XWindow window, const char* property) const {
    const ReplyTrap trap(display());
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display(), window, atom(property), 0, 1 << 16, False,
                                          AnyPropertyType, &actualType, &format, &count, &remaining, &raw);
    XPointer<unsigned char> data(raw);
    if (trap.error() != 0 || status != Success || !data || format != 8) return std::nullopt;
    const auto* chars = reinterpret_cast<const char*>(data.get());
    if (actualType == atom("UTF8_STRING")) return QString::fromUtf8(chars, static_cast<qsizetype>(count));
    if (actualType == XA_STRING) return QString::fromLatin1(chars, static_cast<qsizetype>(count));
    return std::nullopt;
}

std::optional<XWindow> X11Connection::activeWindow() const {
    const auto window = cardinal(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!window || *window == 0) return std::nullopt;
    return *window;
}

std::optional<std::int32_t> X11Connection::windowPid(XWindow window) const {
    const auto pid = cardinal(window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid || *pid == 0 || *pid > 0x7fffffff) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

std::optional<std::pair<QString, QString>> X11Connection::windowClass(XWindow window) const {
    const ReplyTrap trap(display());
    XClassHint hint{};
    const Status status = XGetClassHint(display(), window, &hint);
    XPointer<char> instance(hint.res_name), klass(hint.res_class);
    if (trap.error() != 0 || status == 0) return std::nullopt;
    return std::pair{QString::fromLocal8Bit(instance ? instance.get() : ""),
                     QString::fromLocal8Bit(klass ? klass.get() : "")};
}

std::optional<QRect> X11Connection::frame(XWindow window) const {
    const ReplyTrap trap(display());
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(display(), window, &attributes) ||
        !XTranslateCoordinates(display(), window, root_, 0, 0, &x, &y, &child) || trap.error() != 0)
        return std::nullopt;
    QRect rect(x, y, attributes.width, attributes.height);
    // Both give left, right, top, bottom.
    const auto shadow = cardinals(window, "_GTK_FRAME_EXTENTS", XA_CARDINAL);
    if (shadow.size() == 4) {
        const QRect inner = rect.adjusted(int(shadow[0]), int(shadow[2]), -int(shadow[1]), -int(shadow[3]));
        if (inner.isValid()) rect = inner;
    }
    const auto decoration = cardinals(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (decoration.size() == 4)
        rect.adjust(-int(decoration[0]), -int(decoration[2]), int(decoration[1]), int(decoration[3]));
    return rect;
}

bool X11Connection::viewable(XWindow window) const {
    const ReplyTrap trap(display());
    XWindowAttributes attributes{};
    const bool read = XGetWindowAttributes(display(), window, &attributes);
    return trap.error() == 0 && read && attributes.map_state == IsViewable;
}

}  // namespace Platform::Linux
