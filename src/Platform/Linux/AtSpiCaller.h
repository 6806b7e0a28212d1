#pragma once

// The thread that makes the backend's live libatspi calls. A call into libatspi cannot be interrupted, and
// one to an application that stopped answering holds its thread for the whole messaging timeout: made
// here, it holds this thread, and the thread that asked stops waiting as soon as its task is stopped.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace Platform::Linux {

class AtSpiCaller {
public:
    AtSpiCaller();
    // Waits for the job running, if any; jobs not begun are dropped.
    ~AtSpiCaller();
    AtSpiCaller(const AtSpiCaller&) = delete;
    AtSpiCaller& operator=(const AtSpiCaller&) = delete;

    enum class Ending {
        done,
        stopped,  // `stop` was requested first
        overdue,  // the job began and was still running at the deadline
        queued,   // the deadline passed before the job began
    };

    // Runs `job` on the thread and waits for it to end, for `stop` or for `deadline`, whichever comes first.
    // A job nobody waits for any more runs to its end unwatched, or not at all when it had not begun. A job
    // that runs another runs it at once.
    Ending run(std::function<void()> job, const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

private:
    struct Job;
    void serve();

    std::mutex lock_;
    std::condition_variable_any changed_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace Platform::Linux
