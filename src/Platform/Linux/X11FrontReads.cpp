#include "Platform/Linux/X11FrontReads.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Platform::Linux {

namespace {

// A reply, freed with free() as XCB asks; null when the request failed.
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// Takes a reply and frees the error the same call gave. `error` by reference: read only once the reply
// call that fills it has run, whatever order the arguments are evaluated in.
template <class T>
XcbReply<T> taken(T* reply, xcb_generic_error_t*& error) {
    std::free(error);
    return XcbReply<T>(reply, &std::free);
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, XWindow window, XAtom property, XAtom type, uint32_t length) {
    return xcb_get_property(c, 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(property),
                            static_cast<xcb_atom_t>(type), 0, length);
}

// The 32-bit items of a property of `type`; empty when it is missing, of another type or the read failed.
std::vector<uint32_t> itemsOf(xcb_connection_t* c, xcb_get_property_cookie_t cookie, XAtom type) {
    xcb_generic_error_t* error = nullptr;
    const auto reply = taken(xcb_get_property_reply(c, cookie, &error), error);
    if (!reply || reply->type != type || reply->format != 32) return {};
    const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(items, items + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<std::int32_t> pidOf(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    const std::vector<uint32_t> items = itemsOf(c, cookie, XCB_ATOM_CARDINAL);
    if (items.empty() || items.front() == 0 || items.front() > 0x7fffffff) return std::nullopt;
    return static_cast<std::int32_t>(items.front());
}

// The parent of `window`; nullopt when the window is gone.
std::optional<XWindow> parentOf(xcb_connection_t* c, xcb_query_tree_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    const auto reply = taken(xcb_query_tree_reply(c, cookie, &error), error);
    if (!reply) return std::nullopt;
    return reply->parent;
}

}  // namespace

void X11FrontReads::Disconnect::operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }

X11FrontReads::X11FrontReads(const X11Connection& x)
    : root_(x.root()),
      clientList_(x.atom("_NET_CLIENT_LIST")),
      activeWindow_(x.atom("_NET_ACTIVE_WINDOW")),
      wmPid_(x.atom("_NET_WM_PID")) {
    // XCB hands out a connection object even when connecting failed; read() tells it by its error state.
    connection_.reset(xcb_connect(DisplayString(x.display()), nullptr));
}

X11FrontReads::~X11FrontReads() = default;

std::optional<FrontWindow> X11FrontReads::read() {
    xcb_connection_t* c = connection_.get();
    if (!c || xcb_connection_has_error(c)) return std::nullopt;
    // The server sends some events to every client (a keymap change to all of them); nothing here reads
    // them, so they would pile up.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    const auto clientsAsked = askProperty(c, root_, clientList_, XCB_ATOM_WINDOW, 1 << 16);
    const auto focusAsked = xcb_get_input_focus(c);
    const auto activeAsked = askProperty(c, root_, activeWindow_, XCB_ATOM_WINDOW, 1);

    const std::vector<uint32_t> clients = itemsOf(c, clientsAsked, XCB_ATOM_WINDOW);
    xcb_generic_error_t* error = nullptr;
    const auto focusReply = taken(xcb_get_input_focus_reply(c, focusAsked, &error), error);
    const std::vector<uint32_t> activeItems = itemsOf(c, activeAsked, XCB_ATOM_WINDOW);
    if (xcb_connection_has_error(c)) return std::nullopt;

    FrontWindow front;
    if (!activeItems.empty() && activeItems.front() != 0) front.active = activeItems.front();
    const auto isClient = [&](XWindow w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };
    // The focus may sit on a child of the client window: up to the client, or else to the top level. The
    // first step up goes out with the active window's reads.
    XWindow w = focusReply ? focusReply->focus : XCB_NONE;
    const bool walk = w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != root_;
    const bool climbs = walk && !isClient(w);
    xcb_query_tree_cookie_t treeAsked{};
    if (climbs) treeAsked = xcb_query_tree(c, static_cast<xcb_window_t>(w));
    xcb_get_property_cookie_t activePidAsked{};
    xcb_get_window_attributes_cookie_t attributesAsked{};
    if (front.active) {
        activePidAsked = askProperty(c, *front.active, wmPid_, XCB_ATOM_CARDINAL, 1);
        attributesAsked = xcb_get_window_attributes(c, static_cast<xcb_window_t>(*front.active));
    }

    if (walk && !climbs) front.focused = w;
    if (climbs) {
        std::optional<XWindow> parent = parentOf(c, treeAsked);
        for (;;) {
            if (!parent) break;
            if (*parent == root_) front.focused = w;
            w = *parent;
            if (w == XCB_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == root_) break;
            if (isClient(w)) {
                front.focused = w;
                break;
            }
            parent = parentOf(c, xcb_query_tree(c, static_cast<xcb_window_t>(w)));
        }
    }
    if (front.active) {
        const std::optional<std::int32_t> activePid = pidOf(c, activePidAsked);
        error = nullptr;
        const auto attributes = taken(xcb_get_window_attributes_reply(c, attributesAsked, &error), error);
        front.activeViewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (front.focused == front.active) front.focusedPid = activePid;
    }
    if (front.focused && front.focused != front.active)
        front.focusedPid = pidOf(c, askProperty(c, *front.focused, wmPid_, XCB_ATOM_CARDINAL, 1));
    if (xcb_connection_has_error(c)) return std::nullopt;
    return front;
}

}  // namespace Platform::Linux
