#pragma once

// Counts the owner changes of one name on a bus (the accessibility registry's), heard on a private
// connection: a count that stayed the same says the owner did not change, with no call.

#include <dbus/dbus.h>

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Platform::Linux {

class AtSpiNameWatch {
public:
    // nullptr when the bus at `address` cannot be reached or refuses the watch.
    static std::unique_ptr<AtSpiNameWatch> open(const QByteArray& address, const QByteArray& name);
    ~AtSpiNameWatch();
    AtSpiNameWatch(const AtSpiNameWatch&) = delete;
    AtSpiNameWatch& operator=(const AtSpiNameWatch&) = delete;

    // How often the owner changed so far; once the connection is lost, a new count at every question.
    std::uint64_t changes();

private:
    AtSpiNameWatch() = default;

    std::mutex lock_;
    DBusConnection* connection_ = nullptr;
    std::uint64_t changes_ = 0;
};

}  // namespace Platform::Linux
