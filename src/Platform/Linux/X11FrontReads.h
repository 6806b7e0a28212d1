#pragma once

// The reads that say which window is in front, on an XCB connection of their own: each group of requests
// goes out at once and its replies come back together, so the reads cost two round trips where the same
// requests one after another cost six.

#include "Platform/Linux/X11Connection.h"

#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace Platform::Linux {

struct FrontWindow {
    // The client window holding the X input focus or containing the window that does, else its top-level
    // window; and that window's process.
    std::optional<XWindow> focused;
    std::optional<std::int32_t> focusedPid;
    // The window manager's active window, and whether it is mapped and viewable.
    std::optional<XWindow> active;
    bool activeViewable = false;
};

class X11FrontReads {
public:
    // Connects to the server of `x`, whose atoms and root window it uses.
    explicit X11FrontReads(const X11Connection& x);
    ~X11FrontReads();
    X11FrontReads(const X11FrontReads&) = delete;
    X11FrontReads& operator=(const X11FrontReads&) = delete;

    // nullopt when the connection is not usable (never opened, or broken since).
    std::optional<FrontWindow> read();

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    XWindow root_;
    XAtom clientList_;
    XAtom activeWindow_;
    XAtom wmPid_;
};

}  // namespace Platform::Linux
