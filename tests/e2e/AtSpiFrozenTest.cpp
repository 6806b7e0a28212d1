// An application that freezes (SIGSTOP) in the middle of a snapshot's bulk fetch: the fetch ends within
// the 3-second messaging timeout for all its calls together, and a stop ends it at once. One that freezes
// as a press reaches it: the press counts as made. What a snapshot kept needs neither a frozen application
// nor a frozen registry.

// libatspi's GLib headers use Qt's keyword macros as names: they come first.
#include <atspi/atspi.h>

#include "CoreDesktop.h"

#include "Core/Attribute.h"
#include "Core/Task.h"
#include "Platform/Linux/AtSpiChannel.h"
#include "Platform/Services.h"
#include "support/Printing.h"

#include <QFile>

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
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

// Whether the process has stopped (its state in /proc is T).
bool stopped(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] == 'T';
}

// The process of the accessibility bus's registry; 0 when the bus cannot tell.
pid_t registryPid() {
    using namespace Platform::Linux;
    const GRef<GDBusConnection> bus = connectAccessibilityBus(accessibilityBusAddress());
    if (!bus) return 0;
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", "org.a11y.atspi.Registry"),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr));
    if (!reply) return 0;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
}

struct Target {
    QString id;
    QString button;  // a button click_element presses
};

const QString calculatorId = QStringLiteral("org.gnome.Calculator");

class FrozenDesktop : public e2e::CoreDesktop {
protected:
    pid_t launch(const QString& id) {
        auto& workspace = *Platform::services().workspace;
        const auto location = workspace.urlForApplication(id);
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

class AtSpiFrozen : public FrozenDesktop, public ::testing::WithParamInterface<Target> {
protected:
    pid_t launch() { return FrozenDesktop::launch(GetParam().id); }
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

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A whole snapshot, and a click_element with its verification, of an application that freezes a moment into
// them: each costs about one messaging timeout, however many reads find the application silent. (Bounds
// leave room for a loaded machine; a read that waited its own timeout each time took 9 to 12 s.)
TEST_P(AtSpiFrozen, ASnapshotAndAClickOfAFrozenApplicationEachCostAboutOneTimeout) {
    const pid_t pid = launch();
    ASSERT_GT(pid, 0);
    const Call click(Tool::click_element, {{QStringLiteral("target"), GetParam().button}});
    for (const int delay : delaysMs) {
        SCOPED_TRACE(std::to_string(delay) + " ms in");
        {
            Clock::time_point start;
            {
                Freeze freeze(pid, delay);
                start = Clock::now();
                perception.snapshot(true);
                const double took = secondsSince(start);
                std::cout << "[measure] frozen snapshot, " << delay << " ms in: " << took << " s\n";
                EXPECT_LT(took, 5.0);
            }
            ASSERT_TRUE(readable(pid));
        }
        {
            const SceneState scene = perception.snapshot(true);
            Freeze freeze(pid, delay);
            const auto start = Clock::now();
            const QString result = resultOf([&] { return engine->perform(click, scene); });
            const double took = secondsSince(start);
            std::cout << "[measure] frozen click, " << delay << " ms in: " << took << " s -> " << result.toStdString() << "\n";
            EXPECT_LT(took, 5.0);
        }
        ASSERT_TRUE(readable(pid));
    }
}

// A stop while a snapshot or a click waits on a frozen application ends it within a fraction of a second.
TEST_P(AtSpiFrozen, AStopEndsASnapshotOrAClickOfAFrozenApplicationAtOnce) {
    const pid_t pid = launch();
    ASSERT_GT(pid, 0);
    const Call click(Tool::click_element, {{QStringLiteral("target"), GetParam().button}});
    for (const bool clicking : {false, true}) {
        SCOPED_TRACE(clicking ? "click_element" : "snapshot");
        const SceneState scene = perception.snapshot(true);
        std::stop_source stop;
        Clock::time_point asked;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            asked = Clock::now();
            stop.request_stop();
        });
        Clock::time_point ended;
        {
            Freeze freeze(pid, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            TaskScope task(stop.get_token());
            if (clicking) resultOf([&] { return engine->perform(click, scene); });
            else perception.snapshot(true);
            ended = Clock::now();
            stopper.join();
        }
        const double late = std::chrono::duration<double>(ended - asked).count();
        std::cout << "[measure] stopped " << (clicking ? "click" : "snapshot") << " ended " << late << " s after the stop\n";
        EXPECT_LT(late, 1.0);
        ASSERT_TRUE(readable(pid));
    }
}

// A snapshot engine goes at once after a stop ended its snapshot of a frozen application, although the
// backend's call into the application is still waiting for an answer.
TEST_P(AtSpiFrozen, AnEngineWhoseSnapshotWasStoppedGoesAtOnce) {
    const pid_t pid = launch();
    ASSERT_GT(pid, 0);
    for (const int delay : delaysMs) {
        SCOPED_TRACE(std::to_string(delay) + " ms into the snapshot");
        auto engine = std::make_unique<PerceptionEngine>();
        ASSERT_EQ(engine->snapshot(true).pid, pid);  // it watches the application
        std::stop_source stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay + 300));
            stop.request_stop();
        });
        double took = 0;
        {
            Freeze freeze(pid, delay);
            {
                TaskScope task(stop.get_token());
                engine->snapshot(true);
            }
            stopper.join();
            const auto start = Clock::now();
            engine.reset();
            took = secondsSince(start);
        }
        std::cout << "[measure] engine gone " << took * 1000 << " ms after its stopped snapshot\n";
        EXPECT_LT(took, 0.1);
        ASSERT_TRUE(readable(pid));
    }
}

// The texts of a snapshot's elements are part of what it fetched: inside its scope each one is read back
// at once while the application is frozen.
TEST_P(AtSpiFrozen, AScopeAnswersItsElementsTextsWithoutTheApplication) {
    const pid_t pid = launch();
    ASSERT_GT(pid, 0);
    const SceneState scene = perception.snapshot(true);
    ASSERT_TRUE(scene.window);
    std::vector<std::pair<AXUIElementRef, std::optional<QString>>> texts;
    for (const Node& node : scene.nodes)
        if (SceneState::valueRoles().count(node.role))
            texts.emplace_back(node.ref, Attribute::get<QString>(node.ref, QStringLiteral("AXValue")));
    ASSERT_FALSE(texts.empty());
    Platform::Accessibility& ax = *Platform::services().accessibility;
    const std::unique_ptr<Platform::SnapshotScope> scope = ax.beginSnapshot(*scene.window);
    ASSERT_TRUE(scope);
    Freeze freeze(pid, 0);
    ASSERT_TRUE(e2e::waitFor([&] { return stopped(pid); }, 3000));
    const auto start = Clock::now();
    for (const auto& [element, value] : texts) EXPECT_EQ(Attribute::get<QString>(element, QStringLiteral("AXValue")), value);
    EXPECT_LT(secondsSince(start), 0.5) << texts.size() << " texts";
}

// An element of a snapshot is found again for a live read without the desktop's list of applications:
// every read answers while the registry is frozen.
TEST_P(AtSpiFrozen, ALiveReadOfASnapshotsElementNeedsNoRegistry) {
    const pid_t pid = launch();
    ASSERT_GT(pid, 0);
    const SceneState scene = perception.snapshot(true);
    ASSERT_GE(scene.nodes.size(), 5u);
    const pid_t registry = registryPid();
    ASSERT_GT(registry, 0);
    {
        Freeze freeze(registry, 0);
        ASSERT_TRUE(e2e::waitFor([&] { return stopped(registry); }, 3000));
        const auto start = Clock::now();
        for (std::size_t i = 0; i < std::min<std::size_t>(scene.nodes.size(), 12); ++i) {
            const Node& node = scene.nodes[i];
            EXPECT_EQ(Attribute::text(node.ref, QStringLiteral("AXRole")), node.role) << i;
            EXPECT_EQ(Attribute::text(node.ref, QStringLiteral("AXTitle")), node.title) << i;
        }
        EXPECT_LT(secondsSince(start), 1.0);
    }
    ASSERT_TRUE(readable(pid));
}

INSTANTIATE_TEST_SUITE_P(Applications, AtSpiFrozen,
                         ::testing::Values(Target{calculatorId, QStringLiteral("5 5")},
                                           Target{QStringLiteral("org.xfce.mousepad"), QStringLiteral("File")}),
                         [](const auto& info) { return info.index == 0 ? "Calculator" : "Mousepad"; });

}  // namespace

namespace {

// The process the next press request stops, and whether once the request is answered instead of as it goes out.
std::atomic<pid_t> stopOnPress{0};
std::atomic<bool> stopOnceAnswered{false};

// Goes on again when it goes.
struct Thaw {
    pid_t pid;
    ~Thaw() { ::kill(pid, SIGCONT); }
};

}  // namespace

// The backend's press requests come here first, so that a test can stop the application at the moment one
// goes out, as an application that freezes then would, and it stays queued until the application runs again.
extern "C" gboolean atspi_action_do_action(AtspiAction* action, gint index, GError** error) {
    using Real = gboolean (*)(AtspiAction*, gint, GError**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "atspi_action_do_action"));
    const pid_t pid = stopOnPress.exchange(0);
    if (pid && !stopOnceAnswered) ::kill(pid, SIGSTOP);
    const gboolean done = real(action, index, error);
    if (pid && stopOnceAnswered) ::kill(pid, SIGSTOP);
    return done;
}

namespace {

// The calculator stops as a press on one of its keys goes out through accessibility, or just after it was
// answered. The press lands, once, when the calculator runs again, and the step says it clicked and saw no
// change: never that it held the click back, which would have the model press again.
TEST_F(FrozenDesktop, APressTheApplicationStopsUnderIsReportedAsMade) {
    const pid_t pid = launch(calculatorId);
    ASSERT_GT(pid, 0);
    const auto fives = [&] {
        const std::optional<Node> display = textArea(perception.snapshot(true));
        return display ? Attribute::text(display->ref, QStringLiteral("AXValue")).count(u'5') : -1;
    };
    const Call click(Tool::click_element, {{QStringLiteral("target"), QStringLiteral("5 5")}});
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "stopped once the press was answered" : "stopped as the press went out");
        const SceneState scene = perception.snapshot(true);
        const qsizetype before = fives();
        ASSERT_GE(before, 0);
        stopOnceAnswered = answered;
        stopOnPress = pid;
        QString result;
        {
            const Thaw thaw{pid};
            result = resultOf([&] { return engine->perform(click, scene); });
        }
        EXPECT_EQ(stopOnPress.exchange(0), 0) << "no press went out";
        ASSERT_TRUE(readable(pid));
        EXPECT_TRUE(e2e::waitFor([&] { return fives() == before + 1; }, 3000)) << "the press never landed";
        EXPECT_FALSE(e2e::waitFor([&] { return fives() > before + 1; }, 1000)) << "a second press landed";
        EXPECT_EQ(result, QStringLiteral("Failure: 已点击，未观察到变化，停止以免重复"));
    }
}

}  // namespace
