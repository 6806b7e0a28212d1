// Reads of a real application while another thread runs the process's default GLib context, as Qt's
// event loop does on the program's main thread: libatspi meets each application over a direct connection
// of its own, which nothing but the backend may serve while the backend waits on it for a reply.

#include "AtSpiDesktop.h"
#include "AtSpiSuite.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace AtSpiTest;

namespace {

// Runs the default GLib context on a thread of its own while it lives, whenever no other thread holds it.
class DefaultContextLoop {
public:
    DefaultContextLoop()
        : thread_([this] {
              GMainContext* context = g_main_context_default();
              while (!stopping_) {
                  if (!g_main_context_acquire(context)) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      continue;
                  }
                  g_main_context_iteration(context, TRUE);
                  g_main_context_release(context);
              }
          }) {}
    ~DefaultContextLoop() {
        stopping_ = true;
        g_main_context_wakeup(g_main_context_default());
        thread_.join();
    }
    DefaultContextLoop(const DefaultContextLoop&) = delete;
    DefaultContextLoop& operator=(const DefaultContextLoop&) = delete;

private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class AtSpiMainContext : public SharedBackend<::testing::Test> {};

}  // namespace

// The editor starts after the backend, so libatspi opens its connection to it while the test runs. Every
// read of its window answers, and none comes near the backend's call timeout of seconds, which a read whose
// reply the other thread took waits out.
TEST_F(AtSpiMainContext, ReadsOfAnApplicationAnswerWhileTheDefaultContextRunsElsewhere) {
    App editor(*ax, QStringLiteral("mousepad"), {});
    ASSERT_TRUE(editor.ready());
    const DefaultContextLoop loop;

    // Each read has a small chance to lose its reply: reads for a few seconds, a few thousand of them.
    int reads = 0, unanswered = 0;
    std::chrono::steady_clock::duration longest{};
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
         std::chrono::steady_clock::now() < end; ++reads) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<AXValue> window = ax->copy(editor.application(), QStringLiteral("AXFocusedWindow"));
        const std::optional<QString> title = text(*ax, editor.window(), QStringLiteral("AXTitle"));
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        const AXUIElementRef* found = window ? std::get_if<AXUIElementRef>(&*window) : nullptr;
        unanswered += !found || !(*found == editor.window()) || !title || title->isEmpty();
    }
    EXPECT_GT(reads, 100);
    EXPECT_EQ(unanswered, 0) << "of " << reads;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 700);
}
