#include "Platform/Linux/AtSpiChannel.h"

#include "Platform/Linux/AtSpiBatch.h"
#include "Platform/Linux/DBusRefs.h"
#include "Platform/Linux/SessionBus.h"

namespace Platform::Linux {

QByteArray accessibilityBusAddress() {
    QByteArray address = qgetenv("AT_SPI_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    GRef<GDBusConnection> session = sessionBus();
    if (!session) return {};
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  3000, nullptr, error.out()));
    if (!reply) return {};
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return QByteArray(text);
}

GRef<GDBusConnection> connectAccessibilityBus(const QByteArray& address) {
    if (address.isEmpty()) return {};
    GErrorSlot error;
    return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
}

std::unique_ptr<AtSpiChannel> AtSpiChannel::open(GDBusConnection* bus, const QByteArray& busAddress,
                                                 const QByteArray& name) {
    // The application's own socket when it offers one (GTK 3's bridge does), else the accessibility bus.
    QByteArray address;
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, name.constData(), "/org/a11y/atspi/accessible/root",
                                                  "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                                                  nullptr, error.out()));
    if (reply) {
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        address = text;
    }
    const bool peer = !address.isEmpty();
    if (!peer) address = busAddress;
    if (address.isEmpty()) return nullptr;
    DBusConnection* connection = openPrivateConnection(address.constData(), !peer);
    if (!connection) return nullptr;
    auto channel = std::unique_ptr<AtSpiChannel>(new AtSpiChannel);
    channel->connection_ = connection;
    channel->destination_ = peer ? QByteArray() : name;
    return channel;
}

AtSpiChannel::~AtSpiChannel() {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

bool AtSpiChannel::connected() const { return dbus_connection_get_is_connected(connection_); }

bool AtSpiChannel::answers(int timeoutMs) {
    std::lock_guard guard(lock);
    bool answered = false;
    AtSpiBatch batch(connection_, destination_, AtSpiBatch::Clock::now() + std::chrono::milliseconds(timeoutMs), {});
    batch.call(QByteArrayLiteral("/org/a11y/atspi/accessible/root"), accessibleInterface, "GetRole", nullptr, "u",
               [&answered](DBusMessage*) { answered = true; });
    batch.wait();
    return answered;
}

}  // namespace Platform::Linux
