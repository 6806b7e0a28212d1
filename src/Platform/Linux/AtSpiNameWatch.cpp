#include "Platform/Linux/AtSpiNameWatch.h"

#include "Platform/Linux/DBusRefs.h"

namespace Platform::Linux {

std::unique_ptr<AtSpiNameWatch> AtSpiNameWatch::open(const QByteArray& address, const QByteArray& name) {
    if (address.isEmpty()) return nullptr;
    auto watch = std::unique_ptr<AtSpiNameWatch>(new AtSpiNameWatch);
    watch->connection_ = openPrivateConnection(address.constData(), true);
    if (!watch->connection_) return nullptr;
    const QByteArray rule = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                            "member='NameOwnerChanged',arg0='" + name + "'";
    DBusError failure;
    dbus_error_init(&failure);
    dbus_bus_add_match(watch->connection_, rule.constData(), &failure);
    const bool watched = !dbus_error_is_set(&failure);
    dbus_error_free(&failure);
    return watched ? std::move(watch) : nullptr;
}

AtSpiNameWatch::~AtSpiNameWatch() {
    if (!connection_) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

std::uint64_t AtSpiNameWatch::changes() {
    std::lock_guard guard(lock_);
    if (!dbus_connection_get_is_connected(connection_)) return ++changes_;
    dbus_connection_read_write(connection_, 0);
    while (DBusMessagePtr message{dbus_connection_pop_message(connection_)})
        if (dbus_message_is_signal(message.get(), "org.freedesktop.DBus", "NameOwnerChanged")) ++changes_;
    return changes_;
}

}  // namespace Platform::Linux
