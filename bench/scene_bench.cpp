// Cost of the texts derived from a full snapshot (650 nodes) and of one target lookup in it.

#include "Core/Scene.h"
#include "Platform/Sim/SimDesktop.h"

#include <benchmark/benchmark.h>

namespace {

struct FullScene {
    std::vector<std::shared_ptr<Sim::Element>> elements;
    SceneState state{.pid = 42, .bundle = "org.example.Mail", .name = "Mail", .title = "Inbox"};

    FullScene() {
        static const char* roles[] = {"AXButton", "AXStaticText", "AXLink", "AXCell", "AXTextField", "AXRow"};
        for (int i = 0; i < 650; ++i) {
            const QString role = roles[i % 6];
            elements.push_back(Sim::element(role));
            Node node;
            node.ref = elements.back()->ref();
            node.role = role;
            node.title = QStringLiteral("邮件 %1 · Message subject line").arg(i);
            node.label = node.title;
            node.description = QStringLiteral("Row %1").arg(i);
            node.identifier = i % 3 == 0 ? QStringLiteral("item-%1").arg(i) : QString();
            node.domIdentifier = i % 5 == 0 ? QStringLiteral("dom-%1").arg(i) : QString();
            node.rect = QRectF(10.5 + i % 40, 20.25 * (i / 40), 240.7, 18.3);
            node.depth = 1 + i % 12;
            node.focus = i == 300;
            state.nodes.push_back(std::move(node));
        }
    }
};

const FullScene& scene() {
    static const FullScene s;
    return s;
}

void observation(benchmark::State& st) {
    const SceneState& s = scene().state;
    for (auto _ : st) benchmark::DoNotOptimize(s.observation());
}
BENCHMARK(observation);

void digest(benchmark::State& st) {
    const SceneState& s = scene().state;
    for (auto _ : st) benchmark::DoNotOptimize(s.digest());
}
BENCHMARK(digest);

// A name that only the last node contains: every node is ranked by name.
void locateByName(benchmark::State& st) {
    const SceneState& s = scene().state;
    for (auto _ : st) benchmark::DoNotOptimize(&s.locate(QStringLiteral("邮件 649 ·")));
}
BENCHMARK(locateByName);

void locateByDOMIdentifier(benchmark::State& st) {
    const SceneState& s = scene().state;
    for (auto _ : st) benchmark::DoNotOptimize(&s.locate(QStringLiteral("AXDOMIdentifier=dom-645"), false, true));
}
BENCHMARK(locateByDOMIdentifier);

}  // namespace

BENCHMARK_MAIN();
