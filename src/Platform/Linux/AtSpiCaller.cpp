#include "Platform/Linux/AtSpiCaller.h"

namespace Platform::Linux {

struct AtSpiCaller::Job {
    std::function<void()> work;
    bool began = false;
    bool done = false;
    bool abandoned = false;
};

AtSpiCaller::AtSpiCaller() : thread_([this] { serve(); }) {}

AtSpiCaller::~AtSpiCaller() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        for (const std::shared_ptr<Job>& job : queue_) job->done = true;
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

AtSpiCaller::Ending AtSpiCaller::run(std::function<void()> work, const std::stop_token& stop,
                                     std::chrono::steady_clock::time_point deadline) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return Ending::done;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::unique_lock guard(lock_);
    if (stopping_) return Ending::stopped;
    queue_.push_back(job);
    changed_.notify_all();
    if (changed_.wait_until(guard, stop, deadline, [&] { return job->done; })) return Ending::done;
    job->abandoned = true;
    if (stop.stop_requested()) return Ending::stopped;
    return job->began ? Ending::overdue : Ending::queued;
}

void AtSpiCaller::serve() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            if (job->abandoned) continue;
            job->began = true;
        }
        job->work();
        {
            std::lock_guard guard(lock_);
            job->done = true;
        }
        changed_.notify_all();
    }
}

}  // namespace Platform::Linux
