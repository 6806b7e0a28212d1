#include "Platform/Linux/SessionBus.h"

namespace Platform::Linux {

GRef<GDBusConnection> sessionBus() {
    GErrorSlot error;
    GRef<GDBusConnection> bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    keepProcessOnClose(bus.get());
    return bus;
}

void keepProcessOnClose(GDBusConnection* connection) {
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
}

}  // namespace Platform::Linux
