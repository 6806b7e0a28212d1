#include "Platform/Services.h"

#include "Platform/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <time.h>

namespace Platform {

namespace {

class SystemClock final : public Clock {
public:
    double uptime() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    bool sleep(int ms, std::stop_token token) override {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        waitContinuous(ms / 1000.0, lock, wake, token, [] { return false; });
        return !token.stop_requested();
    }
};

Services& installed() {
    static Services current = [] {
        Services s;
        s.clock = &systemClock();
        return s;
    }();
    return current;
}

}  // namespace

double continuousSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

const Services& services() { return installed(); }

namespace {
std::atomic<std::uint64_t> installs{0};
}

std::uint64_t installation() { return installs.load(); }

void Services::requireDesktop(bool withScreens) const {
    std::string missing;
    for (const auto& [present, name] : {std::pair{accessibility != nullptr, "accessibility"},
                                        std::pair{workspace != nullptr, "workspace"},
                                        std::pair{!withScreens || screens != nullptr, "screens"}})
        if (!present) missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty()) throw std::invalid_argument("the desktop services are incomplete; missing: " + missing);
}

Services install(const Services& next) {
    if (next.accessibility || next.workspace) next.requireDesktop();
    Services previous = installed();
    ++installs;
    installed() = next;
    if (!installed().clock) installed().clock = &systemClock();
    return previous;
}

}  // namespace Platform
