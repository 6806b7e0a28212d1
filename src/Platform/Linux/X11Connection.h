#pragma once

// One owned Xlib connection with the property reads the backend shares. Each service opens its own
// connection and serialises its use with its own lock; X errors never end the process.

#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Xlib's macros (Status, Bool, None, ...) clash with ordinary names, so headers name its types without it.
struct _XDisplay;
typedef struct _XDisplay Display;

namespace Platform::Linux {

using XWindow = unsigned long;
using XAtom = unsigned long;

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Frees memory Xlib handed out (XFree).
struct XFreeDeleter {
    void operator()(void* data) const;
};
template <class T>
using XPointer = std::unique_ptr<T, XFreeDeleter>;

// Opens the display named by DISPLAY; nullptr when there is none.
DisplayHandle openDisplay();

// Collects the X errors of one connection between its construction and sync(), instead of Xlib's default
// handler that ends the process.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to process every request so far; the first error code since construction, or 0.
    int sync();

private:
    Display* display_;
    int error_ = 0;
};

// Collects the X errors of the requests one connection makes from its construction on, without a round
// trip of its own: for requests that wait for their reply, since Xlib has read every error up to a reply by
// the time the request returns. A property read costs its one round trip this way.
class ReplyTrap {
public:
    explicit ReplyTrap(Display* display);
    ~ReplyTrap();
    ReplyTrap(const ReplyTrap&) = delete;
    ReplyTrap& operator=(const ReplyTrap&) = delete;

    // The first error code of the requests since construction that Xlib has read, or 0.
    int error() const;

private:
    Display* display_;
    int error_ = 0;
};

// Makes sure X errors on any connection are recorded rather than fatal. Idempotent.
void installErrorHandler();

class X11Connection {
public:
    explicit X11Connection(DisplayHandle display);
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_.get(); }
    XWindow root() const { return root_; }
    XAtom atom(const char* name) const;

    // A property of 32-bit items (CARDINAL, WINDOW, ATOM); empty when absent or of another type.
    std::vector<unsigned long> cardinals(XWindow window, const char* property, XAtom type) const;
    std::optional<unsigned long> cardinal(XWindow window, const char* property, XAtom type) const;
    // A text property (UTF8_STRING, else STRING as Latin-1).
    std::optional<QString> text(XWindow window, const char* property) const;

    std::optional<XWindow> activeWindow() const;
    std::optional<std::int32_t> windowPid(XWindow window) const;
    // WM_CLASS: instance and class names.
    std::optional<std::pair<QString, QString>> windowClass(XWindow window) const;
    // The window as the user sees it, in root coordinates: with the window manager's decoration
    // (_NET_FRAME_EXTENTS), as toolkits report a window's extents to accessibility, and without the
    // invisible shadow a client-side-decorated window declares (_GTK_FRAME_EXTENTS). nullopt when the
    // window is gone.
    std::optional<QRect> frame(XWindow window) const;
    bool viewable(XWindow window) const;

private:
    DisplayHandle display_;
    XWindow root_ = 0;
};

}  // namespace Platform::Linux
