#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stop_token>

namespace Platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds since boot.
    virtual double uptime() = 0;
    // Sleeps `ms` milliseconds; returns false when `token` asked to stop before the time was up.
    virtual bool sleep(int ms, std::stop_token token) = 0;
};

// The steady system clock; its sleeps run on the continuous clock.
Clock& systemClock();

// Seconds on the continuous clock, which keeps counting while the machine is suspended.
double continuousSeconds();

// Waits on `changed` until `done` holds, `token` stops or `seconds` pass on the continuous clock, and
// returns done(). The condition variable's own clock stands still during a suspend, so the wait runs in
// slices of at most a second, each measured afresh.
template <class Lock, class Predicate>
bool waitContinuous(double seconds, Lock& lock, std::condition_variable_any& changed, const std::stop_token& token,
                    Predicate done) {
    const double deadline = continuousSeconds() + seconds;
    while (!done() && !token.stop_requested()) {
        const double left = deadline - continuousSeconds();
        if (left <= 0) break;
        changed.wait_for(lock, token,
                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(std::min(left, 1.0))),
                         done);
    }
    return done();
}

}  // namespace Platform
