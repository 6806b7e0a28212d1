// An application that freezes (SIGSTOP) in the middle of a snapshot's bulk fetch: the fetch ends within
// the 3-second messaging timeout for all its calls together, and a stop ends it at once.

#include "CoreDesktop.h"

#include "Core/Task.h"
#include "Platform/Services.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;


// Stops `pid` `delayMs` after it is made; the process goes on again when it goes, whatever happened.
class Freeze {
public:
    Freeze(pid_t pid, int delayMs) : pid_(pid) {
        thread_ = std::thread([this, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ::kill(pid_, SIGSTOP);
        });
    }
    ~Freeze() {
        thread_.join();
        ::kill(pid_, SIGCONT);
    }
    Freeze(const Freeze&) = delete;
    Freeze& operator=(const Freeze&) = delete;

private:
    pid_t pid_;
    std::thread thread_;
};

struct Target {
    QString id;
    QString button;  // a button click_element presses
};

class AtSpiFrozen : public e2e::CoreDesktop, public ::testing::WithParamInterface<Target> {
protected:
    pid_t launch() {
        auto& workspace = *Platform::services().workspace;
        const auto location = workspace.urlForApplication(GetParam().id);
        if (!location) return 0;
        const Platform::RunningApplication app = workspace.openApplication(*location);
        started.emplace(app.pid, SIGKILL);
        return readable(app.pid) ? app.pid : 0;
    }

    // Waits until a snapshot of `pid` shows nodes (again).
    bool readable(pid_t pid) {
        return e2e::waitFor([&] {
            const SceneState s = perception.snapshot(true);
            return s.pid == pid && !s.nodes.empty();
        }, 10000);
    }

    std::optional<e2e::Started> started;
};

// Where in the call the application stops: at once, and a few moments into it.
const int delaysMs[] = {0, 6, 15, 30};

// The bulk fetch of a window that freezes ends at one deadline for all its calls, and at once on a stop.
TEST_P(AtSpiFrozen, TheBulkFetchEndsAtItsDeadlineAndAtOnceOnAStop) {
    const pid_t pid = launch();
    ASSERT_GT(pid, 0);
    Platform::Accessibility& ax = *Platform::services().accessibility;
    const SceneState scene = perception.snapshot(true);
    ASSERT_TRUE(scene.window);
    for (const bool stopping : {false, true}) {
        for (const int delay : delaysMs) {
            SCOPED_TRACE((stopping ? "stopped, " : "") + std::to_string(delay) + " ms into the fetch");
            ax.setTimeout(*scene.window, 3.0);
            std::stop_source stop;
            Clock::time_point asked = Clock::time_point::max();
            std::thread stopper([&] {
                if (!stopping) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(delay + 100));
                asked = Clock::now();
                stop.request_stop();
            });
            const auto start = Clock::now();
            Clock::time_point ended;
            {
                Freeze freeze(pid, delay);
                TaskScope task(stop.get_token());
                const std::unique_ptr<Platform::SnapshotScope> fetched = ax.beginSnapshot(*scene.window);
                ended = Clock::now();
                stopper.join();
            }
            ax.setTimeout(*scene.window, 0);
            EXPECT_LT(std::chrono::duration<double>(ended - start).count(), 3.5);
            if (stopping && asked < ended) {
                EXPECT_LT(std::chrono::duration<double>(ended - asked).count(), 0.3);
            }
            ASSERT_TRUE(readable(pid));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Applications, AtSpiFrozen,
                         ::testing::Values(Target{QStringLiteral("org.gnome.Calculator"), QStringLiteral("5 5")},
                                           Target{QStringLiteral("org.xfce.mousepad"), QStringLiteral("File")}),
                         [](const auto& info) { return info.index == 0 ? "Calculator" : "Mousepad"; });

}  // namespace
