#pragma once

// Whether the accessibility bus says it is enabled (org.a11y.Status.IsEnabled), kept from a private
// connection to the session bus on which the bus launcher announces every change: read once, then brought
// up to date from the signals waiting on the connection, with no call. A connection that closed is opened
// again at the next question.

#include <dbus/dbus.h>

#include <mutex>
#include <optional>

namespace Platform::Linux {

class AtSpiStatus {
public:
    AtSpiStatus() = default;
    ~AtSpiStatus();
    AtSpiStatus(const AtSpiStatus&) = delete;
    AtSpiStatus& operator=(const AtSpiStatus&) = delete;

    // False also when the session bus or the launcher cannot be reached.
    bool enabled();

private:
    bool open();
    void close();
    // Applies the signals that arrived since the last question.
    void hear();
    std::optional<bool> ask();

    std::mutex lock_;
    DBusConnection* connection_ = nullptr;
    std::optional<bool> enabled_;
};

}  // namespace Platform::Linux
