#pragma once

// Cooperative tasks on threads: the current task's stop token, cancellation checks, cancellable sleeps, the
// uptime clock and time limits.

#include "Core/Failure.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

// The cancellation error: distinct from Failure, never shown as a sentence.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// The stop token of the task running on this thread; a thread that is not a task never stops.
std::stop_token currentStopToken();
bool isCancelled();
void checkCancellation();  // throws Cancelled

// Makes `token` the current task's token for the lifetime of the scope (on this thread).
class TaskScope {
public:
    explicit TaskScope(std::stop_token token);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    std::stop_token previous_;
};

// Monotonic uptime in seconds (the platform clock; a test may install a virtual one).
double tick();

// Sleeps `ms` milliseconds; throws Cancelled when the current task is cancelled before or during the sleep.
void pause(int ms);

// Whole milliseconds between two tick() readings, truncated.
qint64 elapsedMS(double since, double until);

namespace detail {
enum class Race { finished, timedOut, cancelled };
// Waits for the first of: `finished()` under `mutex`, cancellation of `parent`, or `seconds` of real time.
Race awaitFirst(double seconds, const std::stop_token& parent, const std::function<bool()>& finished,
                std::mutex& mutex, std::condition_variable_any& changed);
}  // namespace detail

// Runs `op` under a time limit on a child task. Returns its result or rethrows its error; raises Failure
// "操作超时" when the limit passes first and Cancelled when the calling task is cancelled first. Before it
// returns, the losing child is asked to stop and joined, so nothing it does outlives the call.
template <class Op>
auto bounded(double seconds, Op op) -> std::invoke_result_t<Op> {
    using T = std::invoke_result_t<Op>;
    using Slot = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
    std::mutex mutex;
    std::condition_variable_any changed;
    bool done = false;
    std::exception_ptr error;
    Slot value{};

    std::stop_source child;
    const std::stop_token parent = currentStopToken();
    std::stop_callback follow(parent, [&] { child.request_stop(); });

    std::jthread worker([&] {
        TaskScope scope(child.get_token());
        std::exception_ptr failed;
        Slot result{};
        try {
            if constexpr (std::is_void_v<T>) {
                op();
            } else {
                result.emplace(op());
            }
        } catch (...) {
            failed = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            error = failed;
            value = std::move(result);
            done = true;
        }
        changed.notify_all();
    });

    const detail::Race race = detail::awaitFirst(seconds, parent, [&] { return done; }, mutex, changed);
    child.request_stop();
    worker.join();

    switch (race) {
    case detail::Race::timedOut:
        throw Failure(QStringLiteral("操作超时"));
    case detail::Race::cancelled:
        throw Cancelled();
    case detail::Race::finished:
        break;
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}
