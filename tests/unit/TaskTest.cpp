#include "Core/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs `body` as a task whose token `source` controls.
template <class F>
void inTask(std::stop_source& source, F body) {
    TaskScope scope(source.get_token());
    body();
}

}  // namespace

TEST(Task, PauseInCancelledTaskThrowsAtOnce) {
    std::stop_source source;
    source.request_stop();
    const auto start = std::chrono::steady_clock::now();
    inTask(source, [] { EXPECT_THROW(pause(5000), Cancelled); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Task, PauseEndsEarlyWhenCancelledDuringTheSleep) {
    std::stop_source source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    inTask(source, [] { EXPECT_THROW(pause(5000), Cancelled); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Task, TickIsMonotonicWithSubMillisecondResolution) {
    const double a = tick();
    std::this_thread::sleep_for(2ms);
    const double b = tick();
    EXPECT_GT(b, a);
    EXPECT_GE(elapsedMS(a, b), 1);
    EXPECT_EQ(elapsedMS(1.0, 1.0019), 1);  // truncated, not rounded
    EXPECT_EQ(elapsedMS(1000.0, 1000.1), 100);  // 1000.1 - 1000.0 is a hair below 0.1 in binary
}

TEST(Bounded, ReturnsTheValueOfAFastOperation) {
    EXPECT_EQ(bounded(5, [] { return QStringLiteral("已完成"); }), QStringLiteral("已完成"));
}

TEST(Bounded, RethrowsTheOperationsError) {
    try {
        bounded(5, []() -> int { throw Failure(QStringLiteral("未找到目标元素")); });
        FAIL() << "no error";
    } catch (const Failure& f) {
        EXPECT_EQ(f.errorDescription(), QStringLiteral("未找到目标元素"));
    }
}

TEST(Bounded, TimesOutAndReturnsOnlyAfterTheLoserHasStopped) {
    std::atomic<bool> loserRunning = false;
    std::atomic<bool> loserSawCancel = false;
    try {
        bounded(0.1, [&] {
            loserRunning = true;
            try {
                pause(10000);
            } catch (const Cancelled&) {
                loserSawCancel = true;
                std::this_thread::sleep_for(100ms);  // slow to stop: bounded must still wait
                loserRunning = false;
                throw;
            }
        });
        FAIL() << "no time-out";
    } catch (const Failure& f) {
        EXPECT_EQ(f.errorDescription(), QStringLiteral("操作超时"));
    }
    EXPECT_TRUE(loserSawCancel);
    EXPECT_FALSE(loserRunning);
}

TEST(Bounded, ParentCancellationReachesTheOperation) {
    std::stop_source source;
    std::atomic<bool> childCancelled = false;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    inTask(source, [&] {
        EXPECT_THROW(bounded(30,
                             [&] {
                                 try {
                                     pause(10000);
                                 } catch (const Cancelled&) {
                                     childCancelled = true;
                                     throw;
                                 }
                             }),
                     Cancelled);
    });
    EXPECT_TRUE(childCancelled);
}

TEST(Bounded, NestedLimitsTheInnerOneFiresFirst) {
    EXPECT_THROW(bounded(10, [] { return bounded(0.05, [] { pause(5000); return 1; }); }), Failure);
}
