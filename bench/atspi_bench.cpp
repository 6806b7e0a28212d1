// Snapshot reads of real application windows, in one run: the snapshot walk inside a snapshot scope (the
// tree fetched in bulk first), the same walk on the backend's live read path, a straightforward walk that
// reads every attribute it needs with one synchronous accessibility call each, and a second snapshot of
// the unchanged window. Needs a desktop session with the accessibility bus (scripts/desktop-session.sh);
// without one it says so and exits cleanly.

#include "e2e/AtSpiDesktop.h"

#include "Platform/Linux/AtSpiCache.h"
#include "Platform/Linux/AtSpiElement.h"
#include "Platform/Linux/AtSpiPrefetch.h"
#include "Platform/Linux/AtSpiRoles.h"

#include <atspi/atspi-constants.h>
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

using namespace AtSpiTest;
namespace AtSpiRoles = Platform::Linux::AtSpiRoles;

namespace {

// The attributes the snapshot walk reads: role and children of every element, the rest for the roles
// it records; at most 650 elements, 650 children each, 36 levels.
const QStringList recordedAttributes = {
    QStringLiteral("AXSubrole"),     QStringLiteral("AXTitle"),      QStringLiteral("AXDescription"),
    QStringLiteral("AXPlaceholderValue"), QStringLiteral("AXDOMIdentifier"), QStringLiteral("AXIdentifier"),
    QStringLiteral("AXPosition"),    QStringLiteral("AXSize"),       QStringLiteral("AXFocused"),
    QStringLiteral("AXEnabled")};

struct Walk {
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

// The way a peer would read the same window without any of our machinery: one synchronous D-Bus call per
// attribute, straight to the application (its own socket when it offers one, as libatspi does). Role and
// children for every element; name, description, states, object attributes and extents for the elements
// whose role the walk records.
class HonestWalk {
public:
    HonestWalk(const QByteArray& bus, const QByteArray& busAddress) {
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
    ~HonestWalk() {
        if (connection_) g_object_unref(connection_);
    }
    HonestWalk(const HonestWalk&) = delete;
    HonestWalk& operator=(const HonestWalk&) = delete;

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

    // Roles that map onto a recorded role (text and combo boxes for some of their states).
    static bool mayRecord(int role) {
        if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_COMBO_BOX) return true;
        AtSpiRoles::Facts facts;
        facts.role = role;
        facts.parentRole = ATSPI_ROLE_MENU_BAR;
        return AtSpiRoles::recorded(AtSpiRoles::role(facts));
    }

    GDBusConnection* connection_ = nullptr;
    QByteArray destination_;
};

struct Target {
    std::string name;
    std::unique_ptr<App> app;
};

AtSpiAccessibility* ax = nullptr;
std::vector<Target>* targets = nullptr;

QStringList manyRows(int rows) {
    QStringList arguments = {QStringLiteral("--list"), QStringLiteral("--column=名称"), QStringLiteral("--column=Value")};
    for (int i = 0; i < rows; ++i) arguments << QStringLiteral("行 %1").arg(i) << QStringLiteral("value %1").arg(i);
    return arguments;
}

void counters(benchmark::State& state, int visited, int recorded) {
    state.counters["nodes"] = visited;
    state.counters["recorded"] = recorded;
}

// The walk on the live read path, or (`bulk`) a first snapshot: the tree fetched whole, nothing kept from
// an earlier one.
void snapshotWalk(benchmark::State& state, const Target* target, bool bulk) {
    Walk last{ax};
    for (auto _ : state) {
        Walk walk{ax};
        std::unique_ptr<Platform::SnapshotScope> scope;
        if (bulk) {
            state.PauseTiming();
            ax->forgetKeptTrees();
            state.ResumeTiming();
            scope = ax->beginSnapshot(target->app->window());
        }
        walk.visit(target->app->window(), 0);
        last = walk;
    }
    counters(state, last.visited, last.recorded);
}

// A snapshot right after another of the same unchanged window.
void repeatedSnapshot(benchmark::State& state, const Target* target) {
    {
        Walk first{ax};
        std::unique_ptr<Platform::SnapshotScope> scope = ax->beginSnapshot(target->app->window());
        first.visit(target->app->window(), 0);
    }
    Walk last{ax};
    int reused = 0;
    for (auto _ : state) {
        Walk walk{ax};
        std::unique_ptr<Platform::SnapshotScope> scope = ax->beginSnapshot(target->app->window());
        reused += ax->lastSnapshotServed() == Platform::Linux::AtSpiServed::reused;
        walk.visit(target->app->window(), 0);
        last = walk;
    }
    counters(state, last.visited, last.recorded);
    // The share of the snapshots served from the kept tree as it was.
    state.counters["reused"] = static_cast<double>(reused) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void honestWalk(benchmark::State& state, const Target* target) {
    const auto* window = target->app->window().as<Platform::Linux::AtSpiElement>();
    HonestWalk walk(window->bus, Platform::Linux::accessibilityBusAddress());
    if (!walk.ok()) {
        state.SkipWithError("no connection to the application");
        return;
    }
    for (auto _ : state) walk.run(window->path);
    counters(state, walk.visited, walk.recorded);
    state.counters["calls"] = walk.calls;
}

// Keeps the per-walk times of this run, so the ratios are printed from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    double of(const std::string& name) const {
        const auto it = seconds.find(name);
        return it == seconds.end() ? 0.0 : it->second;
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ax = new AtSpiAccessibility;
    const QString missing = missingDesktop(*ax);
    if (!missing.isEmpty()) {
        std::printf("atspi_bench skipped: %s (run it under scripts/desktop-session.sh)\n", qPrintable(missing));
        delete ax;
        return 0;
    }
    QTemporaryDir dir;
    const QString folder = fileFolder(dir);
    targets = new std::vector<Target>;
    targets->push_back({"gnome-calculator", std::make_unique<App>(*ax, QStringLiteral("gnome-calculator"), QStringList())});
    targets->push_back({"mousepad", std::make_unique<App>(*ax, QStringLiteral("mousepad"), QStringList())});
    targets->push_back({"zenity-list-320", std::make_unique<App>(*ax, QStringLiteral("zenity"), manyRows(320))});
    targets->push_back({"file-chooser-400",
                        std::make_unique<App>(*ax, QStringLiteral("zenity"),
                                              QStringList{QStringLiteral("--file-selection"),
                                                          QStringLiteral("--filename=") + folder + QLatin1Char('/')})});
    for (const Target& target : *targets) {
        if (!target.app->ready()) {
            std::printf("atspi_bench: %s did not appear in the accessibility tree; left out\n", target.name.c_str());
            continue;
        }
        // Let the application finish filling its window (the file chooser lists its folder after it shows).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        benchmark::RegisterBenchmark(("honest/" + target.name).c_str(), honestWalk, &target)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("live/" + target.name).c_str(), snapshotWalk, &target, false)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("snapshot/" + target.name).c_str(), snapshotWalk, &target, true)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("repeat/" + target.name).c_str(), repeatedSnapshot, &target)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-18s %9s %9s %9s %9s %14s %13s %15s\n", "window", "honest", "live", "snapshot", "repeat",
                "honest/snap", "live/snap", "snap/repeat");
    for (const Target& target : *targets) {
        const double honest = reporter.of("honest/" + target.name), live = reporter.of("live/" + target.name);
        const double snapshot = reporter.of("snapshot/" + target.name), repeat = reporter.of("repeat/" + target.name);
        if (snapshot <= 0) continue;
        std::printf("%-18s %7.2fms %7.2fms %7.2fms %7.2fms %13.1fx %12.1fx %14.1fx\n", target.name.c_str(),
                    honest * 1e3, live * 1e3, snapshot * 1e3, repeat * 1e3, honest / snapshot, live / snapshot,
                    repeat > 0 ? snapshot / repeat : 0.0);
    }
    delete targets;
    delete ax;
    benchmark::Shutdown();
    return 0;
}
