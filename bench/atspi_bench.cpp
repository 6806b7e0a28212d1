// Snapshot reads of real application windows: the plain walk (one accessibility call per attribute)
// against the same walk inside a snapshot scope (the tree fetched in bulk first), in one run. Needs a
// desktop session with the accessibility bus (scripts/desktop-session.sh); without one it says so and
// exits cleanly.

#include "e2e/AtSpiDesktop.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <cstdio>
#include <map>
#include <string>

using namespace AtSpiTest;

namespace {

// The attributes the snapshot walk reads: role and children of every element, the rest for the roles
// it records; at most 650 elements, 650 children each, 36 levels.
const QStringList recordedRoles = {
    QStringLiteral("AXTextArea"),    QStringLiteral("AXTextField"),  QStringLiteral("AXComboBox"),
    QStringLiteral("AXSearchField"), QStringLiteral("AXButton"),     QStringLiteral("AXLink"),
    QStringLiteral("AXCheckBox"),    QStringLiteral("AXMenuButton"), QStringLiteral("AXPopUpButton"),
    QStringLiteral("AXRadioButton"), QStringLiteral("AXTabButton"),  QStringLiteral("AXMenuItem"),
    QStringLiteral("AXRow"),         QStringLiteral("AXCell"),       QStringLiteral("AXStaticText")};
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
        if (recordedRoles.contains(role)) {
            ++recorded;
            for (const QString& attribute : recordedAttributes) benchmark::DoNotOptimize(ax->copy(element, attribute));
        }
        std::vector<AXUIElementRef> kids = children(*ax, element);
        if (kids.size() > 650) kids.resize(650);
        for (const AXUIElementRef& child : kids) visit(child, depth + 1);
    }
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

void snapshotWalk(benchmark::State& state, const Target* target, bool bulk) {
    Walk last{ax};
    for (auto _ : state) {
        Walk walk{ax};
        std::unique_ptr<Platform::SnapshotScope> scope;
        if (bulk) scope = ax->beginSnapshot(target->app->window());
        walk.visit(target->app->window(), 0);
        last = walk;
    }
    state.counters["nodes"] = last.visited;
    state.counters["recorded"] = last.recorded;
    state.counters["us_per_node"] =
        benchmark::Counter(last.visited, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

// Keeps the per-walk times of this run, so the ratio is printed from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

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
    targets = new std::vector<Target>;
    targets->push_back({"gnome-calculator", std::make_unique<App>(*ax, QStringLiteral("gnome-calculator"), QStringList())});
    targets->push_back({"mousepad", std::make_unique<App>(*ax, QStringLiteral("mousepad"), QStringList())});
    targets->push_back({"zenity-list-320", std::make_unique<App>(*ax, QStringLiteral("zenity"), manyRows(320))});
    for (const Target& target : *targets) {
        if (!target.app->ready()) {
            std::printf("atspi_bench: %s did not appear in the accessibility tree; left out\n", target.name.c_str());
            continue;
        }
        benchmark::RegisterBenchmark(("plain/" + target.name).c_str(), snapshotWalk, &target, false)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("bulk/" + target.name).c_str(), snapshotWalk, &target, true)
            ->Unit(benchmark::kMillisecond)->MinTime(1.0);
        benchmark::RegisterBenchmark(("fetch-only/" + target.name).c_str(), [&target](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(ax->beginSnapshot(target.app->window()));
        })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Target& target : *targets) {
        const auto plain = reporter.seconds.find("plain/" + target.name);
        const auto bulk = reporter.seconds.find("bulk/" + target.name);
        if (plain == reporter.seconds.end() || bulk == reporter.seconds.end() || bulk->second <= 0) continue;
        std::printf("%-18s plain %8.2f ms  bulk %7.2f ms  bulk is %.1fx faster\n", target.name.c_str(),
                    plain->second * 1e3, bulk->second * 1e3, plain->second / bulk->second);
    }
    delete targets;
    delete ax;
    benchmark::Shutdown();
    return 0;
}
