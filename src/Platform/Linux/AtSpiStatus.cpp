#include "Platform/Linux/AtSpiStatus.h"

#include "Platform/Linux/DBusRefs.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

namespace Platform::Linux {

namespace {

constexpr const char* launcher = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// The IsEnabled entry of a PropertiesChanged signal of org.a11y.Status; nullopt when it has none.
std::optional<bool> announced(DBusMessage* signal) {
    DBusMessageIter iter, array, entry, value;
    if (!dbus_message_has_signature(signal, "sa{sv}as") || !dbus_message_iter_init(signal, &iter)) return std::nullopt;
    const char* interface = nullptr;
    dbus_message_iter_get_basic(&iter, &interface);
    if (std::strcmp(interface, statusInterface) != 0) return std::nullopt;
    dbus_message_iter_next(&iter);
    dbus_message_iter_recurse(&iter, &array);
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&array)) {
        dbus_message_iter_recurse(&array, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (std::strcmp(key, "IsEnabled") != 0) continue;
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) return std::nullopt;
        dbus_bool_t enabled = FALSE;
        dbus_message_iter_get_basic(&value, &enabled);
        return enabled != FALSE;
    }
    return std::nullopt;
}

}  // namespace

AtSpiStatus::~AtSpiStatus() { close(); }

void AtSpiStatus::close() {
    if (!connection_) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
    enabled_.reset();
}

bool AtSpiStatus::open() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) return false;
    connection_ = openPrivateConnection(address.constData(), true);
    if (!connection_) return false;
    // Heard before the first read, so no change falls between the two; a new launcher starts afresh.
    DBusError failure;
    dbus_error_init(&failure);
    dbus_bus_add_match(connection_,
                       "type='signal',sender='org.a11y.Bus',path='/org/a11y/bus',"
                       "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='org.a11y.Status'",
                       &failure);
    if (!dbus_error_is_set(&failure))
        dbus_bus_add_match(connection_,
                           "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.a11y.Bus'",
                           &failure);
    const bool watched = !dbus_error_is_set(&failure);
    dbus_error_free(&failure);
    if (!watched) close();
    return watched;
}

std::optional<bool> AtSpiStatus::ask() {
    DBusMessagePtr call(dbus_message_new_method_call(launcher, launcherPath, propertiesInterface, "Get"));
    if (!call) return std::nullopt;
    const char* interface = statusInterface;
    const char* property = "IsEnabled";
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                  DBUS_TYPE_INVALID))
        return std::nullopt;
    DBusError failure;
    dbus_error_init(&failure);
    DBusMessagePtr reply(dbus_connection_send_with_reply_and_block(connection_, call.get(), 3000, &failure));
    dbus_error_free(&failure);
    DBusMessageIter iter, value;
    if (!reply || !dbus_message_has_signature(reply.get(), "v") || !dbus_message_iter_init(reply.get(), &iter))
        return std::nullopt;
    dbus_message_iter_recurse(&iter, &value);
    if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) return std::nullopt;
    dbus_bool_t enabled = FALSE;
    dbus_message_iter_get_basic(&value, &enabled);
    return enabled != FALSE;
}

void AtSpiStatus::hear() {
    dbus_connection_read_write(connection_, 0);
    while (DBusMessagePtr message{dbus_connection_pop_message(connection_)}) {
        if (dbus_message_is_signal(message.get(), "org.freedesktop.DBus", "NameOwnerChanged")) {
            enabled_.reset();
        } else if (dbus_message_is_signal(message.get(), propertiesInterface, "PropertiesChanged")) {
            if (const std::optional<bool> now = announced(message.get())) enabled_ = now;
        }
    }
}

bool AtSpiStatus::enabled() {
    std::lock_guard guard(lock_);
    if (connection_ && !dbus_connection_get_is_connected(connection_)) close();
    if (!connection_ && !open()) return false;
    hear();
    if (!enabled_) enabled_ = ask();
    // An unanswered question is asked again next time.
    const bool enabled = enabled_.value_or(false);
    if (!dbus_connection_get_is_connected(connection_)) close();
    return enabled;
}

}  // namespace Platform::Linux
