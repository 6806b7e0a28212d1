#pragma once

// Owners of libdbus messages and pending calls, and the private connections they travel on.

#include <dbus/dbus.h>

#include <memory>

namespace Platform::Linux {

struct DBusMessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
struct DBusPendingUnref {
    void operator()(DBusPendingCall* pending) const { dbus_pending_call_unref(pending); }
};
using DBusMessagePtr = std::unique_ptr<DBusMessage, DBusMessageUnref>;
using DBusPendingPtr = std::unique_ptr<DBusPendingCall, DBusPendingUnref>;

// A private connection to `address` whose closing does not end the process, registered with the bus daemon
// when `onBus` (an application's own peer socket has none); null when either step fails. The caller closes
// and unrefs it.
inline DBusConnection* openPrivateConnection(const char* address, bool onBus) {
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection* connection = dbus_connection_open_private(address, &failure);
    if (connection) {
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        if (onBus && !dbus_bus_register(connection, &failure)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    }
    dbus_error_free(&failure);
    return connection;
}

}  // namespace Platform::Linux
