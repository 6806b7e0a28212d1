#pragma once

// Applications that stopped answering. Once a call to an application found no answer within its
// timeout, further calls to it fail at once instead of each waiting as long again, until a short probe
// (the first at once, then at most one a second) finds it answering.

#include <QByteArray>

#include <chrono>
#include <map>
#include <mutex>

namespace Platform::Linux {

class AtSpiSilence {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds probeInterval{1000};

    void unanswered(const QByteArray& bus);
    void answered(const QByteArray& bus);
    bool silent(const QByteArray& bus) const;
    // Whether `bus` is silent and no probe of it was made within the interval; counts as making one.
    bool probeDue(const QByteArray& bus);

private:
    mutable std::mutex lock_;
    std::map<QByteArray, Clock::time_point> lastProbe_;
};

}  // namespace Platform::Linux
