#include "Platform/Linux/AtSpiEvents.h"
#include "Platform/Linux/AtSpiPrefetch.h"
#include "Platform/Linux/DBusRefs.h"

#include <algorithm>
#include <climits>

namespace Platform::Linux {

namespace {

// Every event that says an element, a children list, a frame or a window changed. Caret and selection
// moves within a text are left out: they change nothing a snapshot reads.
constexpr const char* eventTypes[] = {
    "object:children-changed", "object:property-change", "object:state-changed", "object:bounds-changed",
    "object:text-changed", "object:attributes-changed", "object:visible-data-changed", "object:model-changed",
    "object:row-inserted", "object:row-deleted", "object:row-reordered", "object:column-inserted",
    "object:column-deleted", "object:column-reordered", "object:selection-changed",
    "object:active-descendant-changed", "window:create", "window:destroy", "window:activate", "window:deactivate",
    "window:minimize", "window:maximize", "window:restore", "window:close", "window:move", "window:resize",
    "window:reparent", "window:shade", "window:unshade", "window:raise", "window:lower", "document:load-complete",
    "document:reload", "document:load-stopped", "document:content-changed", "document:attributes-changed",
    "document:page-changed",
};

using MessagePtr = DBusMessagePtr;
using PendingPtr = DBusPendingPtr;

QByteArray textOf(const char* text) { return text ? QByteArray(text) : QByteArray(); }

int remainingMs(AtSpiEvents::Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - AtSpiEvents::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX / 2));
}

}  // namespace

std::unique_ptr<AtSpiEvents> AtSpiEvents::open(const QByteArray& address) {
    if (address.isEmpty()) return nullptr;
    DBusConnection* connection = openPrivateConnection(address.constData(), true);
    if (!connection) return nullptr;
    auto events = std::unique_ptr<AtSpiEvents>(new AtSpiEvents);
    events->connection_ = connection;
    events->address_ = address;
    if (!dbus_connection_add_filter(connection, &AtSpiEvents::filter, events.get(), nullptr)) return nullptr;

    // All registrations in flight together; every one must be accepted.
    std::vector<PendingPtr> pending;
    for (const char* type : eventTypes) {
        MessagePtr call(dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                     "org.a11y.atspi.Registry", "RegisterEvent"));
        if (!call) return nullptr;
        DBusMessageIter iter, properties;
        const char* application = "";
        dbus_message_iter_init_append(call.get(), &iter);
        if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &type) ||
            !dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "s", &properties) ||
            !dbus_message_iter_close_container(&iter, &properties) ||
            !dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &application))
            return nullptr;
        DBusPendingCall* sent = nullptr;
        if (!dbus_connection_send_with_reply(connection, call.get(), &sent, 3000) || !sent) return nullptr;
        pending.emplace_back(sent);
    }
    for (const PendingPtr& call : pending) {
        dbus_pending_call_block(call.get());
        MessagePtr reply(dbus_pending_call_steal_reply(call.get()));
        if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
    }
    return events;
}

AtSpiEvents::~AtSpiEvents() {
    if (!connection_) return;
    dbus_connection_remove_filter(connection_, &AtSpiEvents::filter, this);
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

bool AtSpiEvents::connected() const { return dbus_connection_get_is_connected(connection_); }

bool AtSpiEvents::watch(const QByteArray& name) {
    if (watched_.contains(name)) return true;
    const QByteArray rule = "type='signal',sender='" + name + "'";
    DBusError failure;
    dbus_error_init(&failure);
    dbus_bus_add_match(connection_, rule.constData(), &failure);
    const bool added = !dbus_error_is_set(&failure);
    dbus_error_free(&failure);
    if (added) watched_.insert(name);
    return added;
}

DBusHandlerResult AtSpiEvents::filter(DBusConnection*, DBusMessage* message, void* data) {
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    auto* events = static_cast<AtSpiEvents*>(data);
    AtSpiEvent event{textOf(dbus_message_get_sender(message)), textOf(dbus_message_get_path(message)),
                     textOf(dbus_message_get_interface(message)), textOf(dbus_message_get_member(message)), {}};
    DBusMessageIter iter;
    if (dbus_message_iter_init(message, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) {
        const char* detail = nullptr;
        dbus_message_iter_get_basic(&iter, &detail);
        event.detail = textOf(detail);
    }
    // AddAccessible carries the item as GetItems gives it: the element, its application, its parent, ...
    if (event.member == "AddAccessible" && dbus_message_iter_init(message, &iter) &&
        dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRUCT) {
        DBusMessageIter item, reference;
        dbus_message_iter_recurse(&iter, &item);
        for (int field = 0; field < 3 && dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRUCT; ++field) {
            dbus_message_iter_recurse(&item, &reference);
            dbus_message_iter_next(&reference);
            if (field != 1 && dbus_message_iter_get_arg_type(&reference) == DBUS_TYPE_OBJECT_PATH) {
                const char* path = nullptr;
                dbus_message_iter_get_basic(&reference, &path);
                (field == 0 ? event.path : event.parent) = textOf(path);
            }
            dbus_message_iter_next(&item);
        }
    }
    // RemoveAccessible names the element by its reference alone.
    if (event.member == "RemoveAccessible" && dbus_message_iter_init(message, &iter) &&
        dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRUCT) {
        DBusMessageIter reference;
        dbus_message_iter_recurse(&iter, &reference);
        dbus_message_iter_next(&reference);
        if (dbus_message_iter_get_arg_type(&reference) == DBUS_TYPE_OBJECT_PATH) {
            const char* removed = nullptr;
            dbus_message_iter_get_basic(&reference, &removed);
            event.path = textOf(removed);
        }
    }
    // The bus's own signals (the name it gave us) are no application's.
    if (!events->watched_.contains(event.sender)) return DBUS_HANDLER_RESULT_HANDLED;
    events->heard_.push_back(std::move(event));
    return DBUS_HANDLER_RESULT_HANDLED;
}

AtSpiEvents::Sync AtSpiEvents::sync(const QByteArray& name, const QByteArray& window, std::uint32_t coordinates,
                                    Clock::time_point deadline, const std::stop_token& stop,
                                    std::optional<QRect>& extents,
                                    const std::function<void(const AtSpiEvent&)>& heard) {
    extents.reset();
    MessagePtr call(dbus_message_new_method_call(name.constData(), window.constData(), "org.a11y.atspi.Component",
                                                 "GetExtents"));
    if (!call) return Sync::unanswered;
    dbus_message_set_auto_start(call.get(), FALSE);
    const dbus_uint32_t type = coordinates;
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &type, DBUS_TYPE_INVALID)) return Sync::unanswered;
    DBusPendingCall* sent = nullptr;
    if (!dbus_connection_send_with_reply(connection_, call.get(), &sent, remainingMs(deadline) + 1000) || !sent)
        return Sync::unanswered;
    PendingPtr pending(sent);
    Sync result = Sync::answered;
    while (!dbus_pending_call_get_completed(pending.get())) {
        if (stop.stop_requested()) {
            result = Sync::stopped;
            break;
        }
        const int left = remainingMs(deadline);
        if (left <= 0 || !dbus_connection_read_write_dispatch(connection_, std::min(left, 20))) {
            result = Sync::unanswered;
            break;
        }
    }
    // What was read before the answer came in order ahead of it; hand it all over.
    while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {}
    std::vector<AtSpiEvent> events;
    events.swap(heard_);
    for (const AtSpiEvent& event : events) heard(event);
    if (result != Sync::answered) {
        dbus_pending_call_cancel(pending.get());
        return result;
    }
    MessagePtr reply(dbus_pending_call_steal_reply(pending.get()));
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return Sync::answered;
    if (const std::optional<std::array<int, 4>> values = extentsReplied(reply.get()))
        extents = QRect((*values)[0], (*values)[1], (*values)[2], (*values)[3]);
    return Sync::answered;
}

}  // namespace Platform::Linux
