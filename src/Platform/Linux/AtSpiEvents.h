#pragma once

// The accessibility events of the applications whose trees are kept between snapshots, heard on a private
// connection to the accessibility bus. A call to an application over the same connection is answered only
// after every event the application sent before it, so waiting for that answer hears every change made
// until then.

#include <dbus/dbus.h>

#include <QByteArray>
#include <QRect>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Platform::Linux {

// One signal an application sent: the element it is about and what it says.
struct AtSpiEvent {
    QByteArray sender;
    QByteArray path;
    QByteArray interface;
    QByteArray member;
    // The first argument when it is a string: the changed property or state, "add" or "remove".
    QByteArray detail;
    // For an element the application's cache gained, the element's parent.
    QByteArray parent;
};

class AtSpiEvents {
public:
    using Clock = std::chrono::steady_clock;

    // Connects to the accessibility bus at `address` and registers with its registry for every event that
    // tells of a change (toolkits send only the events someone registered for). nullptr when either fails.
    static std::unique_ptr<AtSpiEvents> open(const QByteArray& address);
    ~AtSpiEvents();
    AtSpiEvents(const AtSpiEvents&) = delete;
    AtSpiEvents& operator=(const AtSpiEvents&) = delete;

    const QByteArray& address() const { return address_; }
    bool connected() const;
    // Hears every signal of the application `name` from now on; false when the bus refused.
    bool watch(const QByteArray& name);
    std::size_t watched() const { return watched_.size(); }

    enum class Sync { answered, unanswered, stopped };
    // Asks `name` for the extents of `window` and waits for the answer until `deadline` or a stop. Every
    // signal heard before the answer, of any watched application, goes to `heard` in order.
    Sync sync(const QByteArray& name, const QByteArray& window, std::uint32_t coordinates, Clock::time_point deadline,
              const std::stop_token& stop, std::optional<QRect>& extents,
              const std::function<void(const AtSpiEvent&)>& heard);

private:
    AtSpiEvents() = default;
    static DBusHandlerResult filter(DBusConnection* connection, DBusMessage* message, void* data);

    DBusConnection* connection_ = nullptr;
    QByteArray address_;
    QSet<QByteArray> watched_;
    std::vector<AtSpiEvent> heard_;
};

}  // namespace Platform::Linux
