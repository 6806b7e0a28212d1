#include "Platform/Linux/AtSpiSilence.h"

namespace Platform::Linux {

void AtSpiSilence::unanswered(const QByteArray& bus) {
    std::lock_guard guard(lock_);
    // The first probe is due at once: a slow answer must not pass for silence.
    lastProbe_.try_emplace(bus, Clock::time_point());
}

void AtSpiSilence::answered(const QByteArray& bus) {
    std::lock_guard guard(lock_);
    lastProbe_.erase(bus);
}

bool AtSpiSilence::silent(const QByteArray& bus) const {
    std::lock_guard guard(lock_);
    return lastProbe_.count(bus) > 0;
}

bool AtSpiSilence::probeDue(const QByteArray& bus) {
    std::lock_guard guard(lock_);
    const auto known = lastProbe_.find(bus);
    if (known == lastProbe_.end() || Clock::now() - known->second < probeInterval) return false;
    known->second = Clock::now();
    return true;
}

}  // namespace Platform::Linux
