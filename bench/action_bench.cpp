// The executor's own cost per step on the in-memory desktop, whose clock makes every wait free: what is
// left is the re-checks, the snapshots of the verification passes, the lookups and the posting.

#include "Core/ActionEngine.h"
#include "Core/InputArbiter.h"
#include "Core/PerceptionEngine.h"
#include "Platform/Sim/SimDesktop.h"

#include <benchmark/benchmark.h>

namespace {

// One window with a form of 120 recorded elements.
struct Desk {
    Sim::SimDesktop desk;
    Platform::ScopedServices scope{desk.services()};
    PerceptionEngine perception;
    ActionEngine engine{perception, desk.services()};
    std::shared_ptr<Sim::Element> window, button, field;

    Desk() {
        auto& app = desk.addApp(100, QStringLiteral("com.example.forms"), QStringLiteral("Forms"));
        window = desk.addWindow(app, QStringLiteral("Order"), QRectF(0, 0, 1200, 900));
        for (int i = 0; i < 120; ++i) {
            auto e = Sim::element(i % 2 ? QStringLiteral("AXStaticText") : QStringLiteral("AXCheckBox"),
                                  {{QStringLiteral("AXTitle"), QStringLiteral("Option %1").arg(i)}});
            e->setFrame(QRectF(10, 10 + 6 * i, 200, 5));
            window->add(e);
        }
        button = window->add(Sim::element(QStringLiteral("AXButton"), {{QStringLiteral("AXTitle"), QStringLiteral("Apply")}}));
        button->setFrame(QRectF(400, 800, 100, 30));
        field = window->add(Sim::element(QStringLiteral("AXTextField"), {{QStringLiteral("AXTitle"), QStringLiteral("Note")}}));
        field->setFrame(QRectF(400, 750, 300, 30));
        field->settable.insert(QStringLiteral("AXSelectedTextRange"));
        desk.setFrontmost(100);
    }
};

void frontRecheck(benchmark::State& st) {
    Desk d;
    const SceneState s = d.perception.snapshot(true);
    for (auto _ : st) d.engine.front(s);
}
BENCHMARK(frontRecheck);

// AXPress, and the change shows on the first verification pass.
void clickElement(benchmark::State& st) {
    Desk d;
    int presses = 0;
    d.button->onPress = [&](Sim::Element&) {
        d.window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Order %1").arg(++presses);
    };
    const Call call(Tool::click_element, {{QStringLiteral("target"), QStringLiteral("Apply")}});
    for (auto _ : st) {
        st.PauseTiming();
        const SceneState s = d.perception.snapshot(true);
        st.ResumeTiming();
        benchmark::DoNotOptimize(d.engine.perform(call, s));
    }
}
BENCHMARK(clickElement);

// The keyboard path: click, caret, three chunks, read-back.
void typeAppend(benchmark::State& st) {
    Desk d;
    const Call call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("Note")},
                                      {QStringLiteral("text"), QString(45, QLatin1Char('x'))}});
    for (auto _ : st) {
        st.PauseTiming();
        d.field->attributes[QStringLiteral("AXValue")] = QStringLiteral("abc");
        d.desk.clearPosted();
        const SceneState s = d.perception.snapshot(true);
        st.ResumeTiming();
        benchmark::DoNotOptimize(d.engine.perform(call, s));
    }
}
BENCHMARK(typeAppend);

}  // namespace

BENCHMARK_MAIN();
