#pragma once

// Owners of libdbus messages and pending calls.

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

}  // namespace Platform::Linux
