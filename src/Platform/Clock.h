#pragma once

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

// The steady system clock.
Clock& systemClock();

}  // namespace Platform
