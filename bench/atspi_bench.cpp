// Snapshots of real application windows, all in one run. What a step pays: the engine's own
// `PerceptionEngine::snapshot(true)` of the front window, everything included, first (the kept trees
// forgotten, a new engine as each command has), repeated on the unchanged window, and on a window freshly
// started that nobody walked yet. Beside it the honest way: a plain libatspi walk that reads what the
// engine reads, one call per attribute, with libatspi as it comes and (last, see PlainWalk) with libatspi
// holding nothing of the application. Second rows: the same walk as one synchronous
// D-Bus call per attribute (without the texts), and the backend's walk inside a snapshot scope without the
// texts. Needs a desktop session with the accessibility bus (scripts/desktop-session.sh); without one it
// says so and exits cleanly.

#include "e2e/AtSpiDesktop.h"
#include "e2e/ChromiumPage.h"

#include "Core/Attribute.h"
#include "Core/InputArbiter.h"
#include "Core/PerceptionEngine.h"
#include "Platform/Linux/AtSpiCache.h"
#include "Platform/Linux/AtSpiChannel.h"
#include "Platform/Linux/AtSpiElement.h"
#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiRuntime.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Applications.h"
#include "Platform/Services.h"

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace AtSpiTest;
namespace AtSpiRoles = Platform::Linux::AtSpiRoles;
using BenchClock = std::chrono::steady_clock;
using Platform::Linux::GRef;

namespace {

double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Roles that map onto a recorded role (text and combo boxes for some of their states).
bool mayRecord(int role) {
    if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_COMBO_BOX) return true;
    AtSpiRoles::Facts facts;
    facts.role = role;
    facts.parentRole = ATSPI_ROLE_MENU_BAR;
    return AtSpiRoles::recorded(AtSpiRoles::role(facts));
}

// The plain libatspi walk: role and children of every element; name, description, states, object
// attributes, identifier, extents and the text of text elements for the elements whose role the walk
// records (what the engine reads), one libatspi call each. As it comes, libatspi answers some of them from
// what it holds of the application; `live` turns that off for the walked application, so that every read
// is the application's answer of now. Setting that cache mask changes what libatspi caches for every
// application of the process from then on (the rows after it would read from that cache, and a page
// loading in a browser started later never showed its content): the live rows run last. It runs under
// the backend's libatspi lock, as every libatspi call of this process does.
class PlainWalk {
public:
    int visited = 0;
    int recorded = 0;

    // Finds the window `path` of the application `bus`; false when it is not there.
    bool find(const QByteArray& bus, const QByteArray& path) {
        GRef<AtspiAccessible> root = GRef<AtspiAccessible>::adopt(atspi_get_desktop(0));
        const int apps = atspi_accessible_get_child_count(root.get(), nullptr);
        for (int i = 0; i < apps && !window_; ++i) {
            GRef<AtspiAccessible> app =
                GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(root.get(), i, nullptr));
            if (!app || Platform::Linux::busOf(app.get()) != bus) continue;
            const QString toolkit = Platform::Linux::takeString(atspi_accessible_get_toolkit_name(app.get(), nullptr));
            const QString version = Platform::Linux::takeString(atspi_accessible_get_toolkit_version(app.get(), nullptr));
            // GTK 4 answers screen coordinates with a warning written for each call.
            if (toolkit == QLatin1String("GTK") && version.startsWith(u'4')) coordinates_ = ATSPI_COORD_TYPE_WINDOW;
            const int count = atspi_accessible_get_child_count(app.get(), nullptr);
            for (int j = 0; j < count && !window_; ++j) {
                GRef<AtspiAccessible> child =
                    GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(app.get(), j, nullptr));
                if (child && Platform::Linux::pathOf(child.get()) == path) window_ = std::move(child);
            }
            application_ = std::move(app);
        }
        return window_.get() != nullptr;
    }

    void run(bool live) {
        visited = recorded = 0;
        if (!live) {
            visit(window_.get(), 0);
            return;
        }
        AtspiApplication* app = ATSPI_OBJECT(application_.get())->app;
        const AtspiCache kept = app->cache;
        atspi_accessible_set_cache_mask(application_.get(), ATSPI_CACHE_NONE);
        visit(window_.get(), 0);
        app->cache = kept;
    }

private:
    void visit(AtspiAccessible* element, int depth) {
        if (visited >= 650 || depth >= 36) return;
        ++visited;
        const AtspiRole role = atspi_accessible_get_role(element, nullptr);
        if (mayRecord(static_cast<int>(role))) {
            ++recorded;
            g_free(atspi_accessible_get_name(element, nullptr));
            g_free(atspi_accessible_get_description(element, nullptr));
            g_free(atspi_accessible_get_accessible_id(element, nullptr));
            if (AtspiStateSet* states = atspi_accessible_get_state_set(element)) g_object_unref(states);
            if (GHashTable* attributes = atspi_accessible_get_attributes(element, nullptr)) g_hash_table_unref(attributes);
            if (AtspiComponent* component = atspi_accessible_get_component_iface(element)) {
                g_free(atspi_component_get_extents(component, coordinates_, nullptr));
                g_object_unref(component);
            }
            if (AtspiText* text = atspi_accessible_get_text_iface(element)) {
                g_free(atspi_text_get_text(text, 0, -1, nullptr));
                g_object_unref(text);
            }
        }
        const int count = std::min(atspi_accessible_get_child_count(element, nullptr), 650);
        for (int i = 0; i < count; ++i) {
            GRef<AtspiAccessible> child =
                GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(element, i, nullptr));
            if (child) visit(child.get(), depth + 1);
        }
    }

    GRef<AtspiAccessible> application_;
    GRef<AtspiAccessible> window_;
    AtspiCoordType coordinates_ = ATSPI_COORD_TYPE_SCREEN;
};

// The attributes the backend's walk inside a scope reads beyond role and children, for the roles it
// records: the engine's reads but the texts.
const QStringList recordedAttributes = {
    QStringLiteral("AXSubrole"),     QStringLiteral("AXTitle"),      QStringLiteral("AXDescription"),
    QStringLiteral("AXPlaceholderValue"), QStringLiteral("AXDOMIdentifier"), QStringLiteral("AXIdentifier"),
    QStringLiteral("AXPosition"),    QStringLiteral("AXSize"),       QStringLiteral("AXFocused"),
    QStringLiteral("AXEnabled")};

struct ScopeWalk {
    AtSpiAccessibility* ax = nullptr;
    int visited = 0;
    int recorded = 0;

    void visit(const AXUIElementRef& element, int depth) {
        if (visited >= 650 || depth >= 36) return;
        ++visited;
        const QString role = text(*ax, element, QStringLiteral("AXRole")).value_or(QString());
        if (AtSpiRoles::recorded(role)) {
            ++recorded;
            for (const QString& attribute : recordedAttributes) benchmark::DoNotOptimize(ax->copy(element, attribute));
        }
        std::vector<AXUIElementRef> kids = children(*ax, element);
        if (kids.size() > 650) kids.resize(650);
        for (const AXUIElementRef& child : kids) visit(child, depth + 1);
    }
};

// The same reads as one synchronous D-Bus call per attribute, straight to the application (its own socket
// when it offers one, as libatspi does), without the texts and identifiers.
class DBusWalk {
public:
    DBusWalk(const QByteArray& bus, const QByteArray& busAddress) {
        GError* error = nullptr;
        GDBusConnection* any = g_dbus_connection_new_for_address_sync(
            busAddress.constData(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        if (!any) return;
        GVariant* reply = g_dbus_connection_call_sync(any, bus.constData(), "/org/a11y/atspi/accessible/root",
                                                      "org.a11y.atspi.Application", "GetApplicationBusAddress",
                                                      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000,
                                                      nullptr, &error);
        g_clear_error(&error);
        const gchar* own = nullptr;
        if (reply) g_variant_get(reply, "(&s)", &own);
        if (own && *own) {
            connection_ = g_dbus_connection_new_for_address_sync(
                own, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, &error);
            g_clear_error(&error);
        }
        if (reply) g_variant_unref(reply);
        if (connection_) {
            g_object_unref(any);
        } else {
            connection_ = any;
            destination_ = bus;
        }
    }
    ~DBusWalk() {
        if (connection_) g_object_unref(connection_);
    }
    DBusWalk(const DBusWalk&) = delete;
    DBusWalk& operator=(const DBusWalk&) = delete;

    bool ok() const { return connection_ != nullptr; }
    int visited = 0;
    int recorded = 0;
    int calls = 0;

    void run(const QByteArray& window) {
        visited = recorded = calls = 0;
        visit(window, 0);
    }

private:
    GVariant* call(const QByteArray& path, const char* interface, const char* method, GVariant* parameters,
                   const char* type) {
        ++calls;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, destination_.isEmpty() ? nullptr : destination_.constData(), path.constData(), interface,
            method, parameters, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
        g_clear_error(&error);
        return reply;
    }
    void drop(GVariant* reply) {
        benchmark::DoNotOptimize(reply);
        if (reply) g_variant_unref(reply);
    }

    void visit(const QByteArray& path, int depth) {
        if (visited >= 650 || depth >= 36) return;
        ++visited;
        constexpr const char* accessible = "org.a11y.atspi.Accessible";
        GVariant* roleReply = call(path, accessible, "GetRole", nullptr, "(u)");
        guint32 role = 0;
        if (roleReply) g_variant_get(roleReply, "(u)", &role);
        drop(roleReply);
        if (mayRecord(static_cast<int>(role))) {
            ++recorded;
            for (const char* property : {"Name", "Description"})
                drop(call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", accessible, property),
                          "(v)"));
            drop(call(path, accessible, "GetState", nullptr, "(au)"));
            drop(call(path, accessible, "GetAttributes", nullptr, "(a{ss})"));
            drop(call(path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN),
                      "((iiii))"));
        }
        GVariant* childrenReply = call(path, accessible, "GetChildren", nullptr, "(a(so))");
        if (!childrenReply) return;
        std::vector<QByteArray> kids;
        GVariantIter* iter = nullptr;
        g_variant_get(childrenReply, "(a(so))", &iter);
        const gchar* name = nullptr;
        const gchar* child = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &name, &child) && kids.size() < 650) kids.emplace_back(child);
        g_variant_iter_free(iter);
        g_variant_unref(childrenReply);
        for (const QByteArray& kid : kids) visit(kid, depth + 1);
    }

    GDBusConnection* connection_ = nullptr;
    QByteArray destination_;
};

// One application of the table; `start` starts another instance of it (for the fresh-window rows), which
// ends when the last handle on it goes.
struct Target {
    std::string name;
    std::function<std::shared_ptr<App>()> start;
    std::shared_ptr<App> app;
};

AtSpiAccessibility* ax = nullptr;
Platform::Linux::LinuxDesktop* desktop = nullptr;
std::vector<Target>* targets = nullptr;

// The backend the engine reads through.
Platform::Linux::AtSpiAccessibility& engineBackend() {
    return dynamic_cast<Platform::Linux::AtSpiAccessibility&>(*Platform::services().accessibility);
}

// Brings the application's window to the front, as the user had it when giving a command.
bool toFront(std::int32_t pid) {
    Platform::Workspace& workspace = *Platform::services().workspace;
    return eventually([&] {
        const std::optional<Platform::RunningApplication> front = workspace.frontmost();
        if (front && front->pid == pid) return true;
        workspace.activate(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
    }, 10.0);
}

void counters(benchmark::State& state, int visited, int recorded) {
    state.counters["nodes"] = visited;
    state.counters["recorded"] = recorded;
}

void plainWalk(benchmark::State& state, const Target* target, bool live) {
    const auto* window = target->app->window().as<Platform::Linux::AtSpiElement>();
    std::lock_guard guard(Platform::Linux::atspiLock());
    PlainWalk walk;
    if (!walk.find(window->bus, window->path)) {
        state.SkipWithError("the window is not on the desktop");
        return;
    }
    for (auto _ : state) walk.run(live);
    counters(state, walk.visited, walk.recorded);
}

void dbusWalk(benchmark::State& state, const Target* target) {
    const auto* window = target->app->window().as<Platform::Linux::AtSpiElement>();
    DBusWalk walk(window->bus, Platform::Linux::accessibilityBusAddress());
    if (!walk.ok()) {
        state.SkipWithError("no connection to the application");
        return;
    }
    for (auto _ : state) walk.run(window->path);
    counters(state, walk.visited, walk.recorded);
    state.counters["calls"] = walk.calls;
}

// The backend's walk inside a scope, the tree fetched whole each time.
void scopeWalk(benchmark::State& state, const Target* target) {
    ScopeWalk last{ax};
    for (auto _ : state) {
        state.PauseTiming();
        ax->forgetKeptTrees();
        ScopeWalk walk{ax};
        state.ResumeTiming();
        std::unique_ptr<Platform::SnapshotScope> scope = ax->beginSnapshot(target->app->window());
        walk.visit(target->app->window(), 0);
        last = walk;
    }
    counters(state, last.visited, last.recorded);
}

void sceneCounters(benchmark::State& state, const SceneState& scene) {
    state.counters["nodes"] = static_cast<double>(scene.nodes.size());
}

// The first snapshot of a command: a new engine, and no tree kept from before.
void engineFirst(benchmark::State& state, const Target* target) {
    if (!toFront(target->app->pid())) {
        state.SkipWithError("the window did not come to the front");
        return;
    }
    SceneState scene;
    for (auto _ : state) {
        state.PauseTiming();
        engineBackend().forgetKeptTrees();
        auto engine = std::make_unique<PerceptionEngine>();
        state.ResumeTiming();
        scene = engine->snapshot(true);
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    sceneCounters(state, scene);
}

// A snapshot right after another of the same unchanged window, by the same engine.
void engineRepeat(benchmark::State& state, const Target* target) {
    if (!toFront(target->app->pid())) {
        state.SkipWithError("the window did not come to the front");
        return;
    }
    PerceptionEngine engine;
    SceneState scene = engine.snapshot(true);
    int reused = 0;
    for (auto _ : state) {
        scene = engine.snapshot(true);
        reused += engineBackend().lastSnapshotServed() == Platform::Linux::AtSpiServed::reused;
    }
    sceneCounters(state, scene);
    state.counters["reused"] =
        static_cast<double>(reused) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// The first snapshot of a window started a moment ago that nothing has walked yet.
void engineFresh(benchmark::State& state, const Target* target) {
    SceneState scene;
    for (auto _ : state) {
        const std::shared_ptr<App> app = target->start();
        if (!app || !app->ready()) {
            state.SkipWithError("the application did not come up");
            return;
        }
        if (!toFront(app->pid())) {
            state.SkipWithError("the application did not come to the front");
            return;
        }
        // Settled as a window is by the time a user gives a command in it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        PerceptionEngine engine;
        const auto began = BenchClock::now();
        scene = engine.snapshot(true);
        state.SetIterationTime(secondsSince(began));
    }
    sceneCounters(state, scene);
}

// The reads a snapshot makes before its walk, each timed on its own: the front application, the trust
// check, the application element, its focused window, the window's frame and its title.
void beforeWalk(benchmark::State& state, const Target* target) {
    if (!toFront(target->app->pid())) {
        state.SkipWithError("the window did not come to the front");
        return;
    }
    Platform::Workspace& workspace = *Platform::services().workspace;
    Platform::Accessibility& accessibility = *Platform::services().accessibility;
    std::map<std::string, double> parts;
    const auto timed = [&](const char* part, const auto& read) {
        const auto began = BenchClock::now();
        auto value = read();
        parts[part] += secondsSince(began);
        return value;
    };
    bool found = true;
    for (auto _ : state) {
        const auto front = timed("front", [&] { return workspace.frontmost(); });
        timed("trusted", [&] { return accessibility.trusted(); });
        const AXUIElementRef application = timed("application", [&] { return accessibility.application(front->pid); });
        const auto window = timed("window", [&] {
            return Attribute::get<AXUIElementRef>(application, QStringLiteral("AXFocusedWindow"));
        });
        found = found && window;
        if (!window) continue;
        timed("frame", [&] { return Attribute::frame(*window); });
        timed("title", [&] { return Attribute::text(*window, QStringLiteral("AXTitle")); });
    }
    if (!found) state.SkipWithError("the window was not found");
    const double count = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    for (const auto& [part, seconds] : parts) state.counters[part + "_us"] = seconds / count * 1e6;
}

// Keeps the per-snapshot times of this run, so the ratios are printed from the same run; with
// --benchmark_repetitions the table has each row's median repetition.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                seconds[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                              static_cast<double>(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }
    double of(const std::string& name) const {
        const auto it = seconds.find(name);
        if (it == seconds.end()) return 0.0;
        std::vector<double> values = it->second;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    }
};

// A folder of 400 files for the file chooser.
QString fileFolder(QTemporaryDir& dir) {
    const QString folder = dir.path() + QStringLiteral("/files");
    QDir().mkpath(folder);
    for (int i = 0; i < 400; ++i) {
        QFile file(folder + QStringLiteral("/file-%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        if (file.open(QIODevice::WriteOnly)) file.write("x\n");
    }
    return folder;
}

QStringList manyRows(int rows) {
    QStringList arguments = {QStringLiteral("--list"), QStringLiteral("--column=名称"), QStringLiteral("--column=Value")};
    for (int i = 0; i < rows; ++i) arguments << QStringLiteral("行 %1").arg(i) << QStringLiteral("value %1").arg(i);
    return arguments;
}

std::function<std::shared_ptr<App>()> program(const QString& name, const QStringList& arguments) {
    return [name, arguments] { return std::make_shared<App>(*ax, name, arguments); };
}

// Chromium on the loopback page; the handle keeps the page's server and profile as long as the browser.
std::shared_ptr<App> chromium() {
    auto page = std::make_shared<ChromiumPage>(*ax);
    if (!page->ready()) return nullptr;
    return std::shared_ptr<App>(page, &page->app());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The screens service reads Qt's screens.
    QApplication application(argc, argv);
    ax = new AtSpiAccessibility;
    const QString missing = missingDesktop(*ax);
    if (!missing.isEmpty()) {
        std::printf("atspi_bench skipped: %s (run it under scripts/desktop-session.sh)\n", qPrintable(missing));
        delete ax;
        return 0;
    }
    desktop = new Platform::Linux::LinuxDesktop(InputArbiter::eventTag);
    desktop->install();
    QTemporaryDir dir;
    const QString folder = fileFolder(dir);
    targets = new std::vector<Target>;
    targets->push_back({"gnome-calculator", program(QStringLiteral("gnome-calculator"), {}), nullptr});
    // Each instance a process of its own, not a window of the first.
    targets->push_back({"mousepad", program(QStringLiteral("mousepad"), {QStringLiteral("--disable-server")}), nullptr});
    targets->push_back({"zenity-list-320", program(QStringLiteral("zenity"), manyRows(320)), nullptr});
    targets->push_back({"file-chooser-400",
                        program(QStringLiteral("zenity"), {QStringLiteral("--file-selection"),
                                                           QStringLiteral("--filename=") + folder + QLatin1Char('/')}),
                        nullptr});
    targets->push_back({"chromium-page", chromium, nullptr});
    for (Target& target : *targets) {
        target.app = target.start();
        if (!target.app || !target.app->ready()) {
            std::printf("atspi_bench: %s did not appear in the accessibility tree; left out\n", target.name.c_str());
            continue;
        }
        // Let the application finish filling its window (the file chooser lists its folder after it shows).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Target* t = &target;
        benchmark::RegisterBenchmark(("plain/" + target.name).c_str(), plainWalk, t, false)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("dbus/" + target.name).c_str(), dbusWalk, t)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("scope/" + target.name).c_str(), scopeWalk, t)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("first/" + target.name).c_str(), engineFirst, t)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("repeat/" + target.name).c_str(), engineRepeat, t)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("before/" + target.name).c_str(), beforeWalk, t)
            ->Unit(benchmark::kMillisecond)->MinTime(0.5);
        benchmark::RegisterBenchmark(("fresh/" + target.name).c_str(), engineFresh, t)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
    }
    for (const Target& target : *targets)
        if (target.app && target.app->ready())
            benchmark::RegisterBenchmark(("live/" + target.name).c_str(), plainWalk, &target, true)
                ->Unit(benchmark::kMillisecond)->MinTime(1.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nengine = PerceptionEngine::snapshot(true); plain = a plain libatspi walk of the same reads, live = "
                "the same with libatspi holding nothing of the application\n");
    std::printf("%-18s %9s %9s %9s %9s %9s %9s %9s %11s %11s\n", "window", "plain", "live", "dbus", "scope", "first",
                "repeat", "fresh", "plain/first", "live/first");
    for (const Target& target : *targets) {
        const auto ms = [&](const char* row) { return reporter.of(std::string(row) + "/" + target.name) * 1e3; };
        if (ms("first") <= 0) continue;
        std::printf("%-18s %7.2fms %7.2fms %7.2fms %7.2fms %7.2fms %7.2fms %7.2fms %10.1fx %10.1fx\n",
                    target.name.c_str(), ms("plain"), ms("live"), ms("dbus"), ms("scope"), ms("first"), ms("repeat"),
                    ms("fresh"), ms("plain") / ms("first"), ms("live") / ms("first"));
    }
    delete targets;
    delete desktop;
    delete ax;
    benchmark::Shutdown();
    return 0;
}
