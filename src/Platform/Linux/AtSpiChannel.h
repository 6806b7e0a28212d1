#pragma once

// The connections of the bulk fetches: the accessibility bus, and one private libdbus connection per
// application.

#include "Platform/Linux/AtSpiGlib.h"

#include <dbus/dbus.h>

#include <QByteArray>

#include <memory>
#include <mutex>

namespace Platform::Linux {

// The accessibility bus's address; empty when none is reachable.
QByteArray accessibilityBusAddress();
// Opens a connection to the accessibility bus at `address`; nullptr when it cannot.
GRef<GDBusConnection> connectAccessibilityBus(const QByteArray& address);

// A private libdbus connection for the bulk fetches of one application: straight to the application's own
// socket where it offers one (no message bus in between), else to the accessibility bus.
class AtSpiChannel {
public:
    // `bus` answers the question for the application's socket; `busAddress` is the accessibility bus.
    static std::unique_ptr<AtSpiChannel> open(GDBusConnection* bus, const QByteArray& busAddress,
                                              const QByteArray& name);
    ~AtSpiChannel();
    AtSpiChannel(const AtSpiChannel&) = delete;
    AtSpiChannel& operator=(const AtSpiChannel&) = delete;

    bool connected() const;
    // Whether the application answers a call within `timeoutMs`.
    bool answers(int timeoutMs);

private:
    friend class AtSpiPrefetch;
    AtSpiChannel() = default;
    DBusConnection* connection_ = nullptr;
    QByteArray destination_;  // empty on the application's own socket
    std::mutex lock;
};

}  // namespace Platform::Linux
