#include "Core/Task.h"

#include "Platform/Clock.h"
#include "Platform/Services.h"


namespace {
thread_local std::stop_token currentToken;
}

std::stop_token currentStopToken() { return currentToken; }

bool isCancelled() { return currentToken.stop_requested(); }

void checkCancellation() {
    if (isCancelled()) throw Cancelled();
}

TaskScope::TaskScope(std::stop_token token) : previous_(std::exchange(currentToken, std::move(token))) {}

TaskScope::~TaskScope() { currentToken = std::move(previous_); }

double tick() { return Platform::services().clock->uptime(); }

void pause(int ms) {
    checkCancellation();
    if (!Platform::services().clock->sleep(ms, currentToken)) throw Cancelled();
    checkCancellation();
}

// The nudge keeps a whole number of milliseconds whole despite the binary fraction of a tick() reading.
qint64 elapsedMS(double since, double until) { return static_cast<qint64>((until - since) * 1000.0 + 1e-6); }

namespace detail {

Race awaitFirst(double seconds, const std::stop_token& parent, const std::function<bool()>& finished,
                std::mutex& mutex, std::condition_variable_any& changed) {
    std::unique_lock lock(mutex);
    // The wait returns early when the parent stops; finished() is tested first so a result that is already
    // there wins over a cancellation that comes after it.
    Platform::waitContinuous(seconds, lock, changed, parent, finished);
    if (finished()) return Race::finished;
    if (parent.stop_requested()) return Race::cancelled;
    return Race::timedOut;
}

}  // namespace detail
