#pragma once

// D-Bus calls that are all in flight together on one private libdbus connection.

#include "Platform/Linux/DBusRefs.h"

#include <glib.h>

#include <QByteArray>

#include <chrono>
#include <functional>
#include <stop_token>
#include <vector>

namespace Platform::Linux {

inline constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

// D-Bus calls that are all in flight together on one connection of this thread alone. Every call of the
// batch shares one deadline and one stop token: wait() returns once every reply is in, the deadline
// passed or a stop was asked for, so an application that stops answering costs the deadline once, not
// a timeout per call. Everything happens on the calling thread, with no hand-over to another one per
// message.
class AtSpiBatch {
public:
    using Clock = std::chrono::steady_clock;

    AtSpiBatch(DBusConnection* connection, const QByteArray& destination, Clock::time_point deadline,
               std::stop_token stop)
        : connection_(connection), destination_(destination), deadline_(deadline), stop_(std::move(stop)) {}
    AtSpiBatch(const AtSpiBatch&) = delete;
    AtSpiBatch& operator=(const AtSpiBatch&) = delete;
    ~AtSpiBatch() { wait(); }

    // Reads the reply straight from the message: converting each one to a GVariant would cost more than
    // the call itself.
    using Reply = std::function<void(DBusMessage*)>;

    // `parameters` is floating or null; `done` runs only for a successful reply with `signature` (any
    // signature when null). Nothing is sent once the batch has ended.
    void call(const QByteArray& path, const char* interface, const char* method, GVariant* parameters,
              const char* signature, Reply done);
    void wait();

    // The deadline passed (or the connection closed) with replies missing.
    bool unanswered() const { return unanswered_; }
    bool stopped() const { return stopped_; }
    bool ended() const { return unanswered_ || stopped_; }

private:
    struct Call {
        DBusPendingPtr pending;
        const char* signature;
        Reply done;
    };

    int remainingMs() const;

    DBusConnection* connection_;
    QByteArray destination_;
    Clock::time_point deadline_;
    std::stop_token stop_;
    bool unanswered_ = false;
    bool stopped_ = false;
    std::vector<Call> calls_;
};

}  // namespace Platform::Linux
