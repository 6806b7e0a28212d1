// What one frame of the pointer's flight costs on a 1920 x 1080 canvas, offscreen: moving the pointer
// repaints only its own rectangle, against repainting the whole canvas as a plain full-window overlay would;
// each with no marks and with the 80 live marks the overlay allows. Also the cost of putting up 80 marks,
// and of working out a frame's window shape for a desktop without compositing.

#include "App/Overlay/CanvasView.h"
#include "App/Overlay/Overlay.h"
#include "App/Overlay/PointerView.h"
#include "Platform/Sim/SimAppearance.h"
#include "Platform/WindowShape.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// A desktop without compositing that takes shapes and keeps nothing.
class DiscardingShape final : public Platform::WindowShape {
public:
    bool compositing() override { return compositing_; }
    void shape(std::uintptr_t, const std::vector<QRect>&) override {}
    void limitInput(std::uintptr_t, const std::vector<QRect>&) override {}
    bool takePointer(std::uintptr_t) override { return true; }
    void releasePointer() override {}
    bool compositing_ = true;
};

Call mark(int i) {
    const int x = 40 + (i % 10) * 180, y = 60 + (i / 10) * 120;
    static const char* styles[] = {"rectangle", "ellipse", "highlight", "underline", "arrow"};
    return Call(Tool::mark_screen, {{"x", QString::number(x)}, {"y", QString::number(y)}, {"width", "140"},
                                    {"height", "70"}, {"seconds", "120"}, {"stroke", "3"}, {"color", "#E5484D"},
                                    {"style", styles[i % 5]}, {"label", i % 4 == 0 ? "标记" : ""}});
}

struct Scene {
    Sim::SimAppearance appearance;
    DiscardingShape shape;
    std::unique_ptr<Overlay> overlay;

    Scene(int marks, bool composited) {
        shape.compositing_ = composited;
        overlay = std::make_unique<Overlay>(appearance, &shape, [] {
            return std::vector<OverlayScreen>{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)}};
        });
        overlay->begin();
        for (int i = 0; i < marks; ++i) overlay->show(VisualEvent::mark(mark(i)), [](std::exception_ptr) {});
        QCoreApplication::processEvents();
    }
    CanvasView& canvas() { return *overlay->canvases().front(); }
};

// The pointer's point at frame i of a long flight across the screen.
QPointF along(std::int64_t i) {
    const double t = double(i % 240) / 240.0;
    return QPointF(200 + 1500 * t, 540 - 300 * std::sin(t * M_PI));
}

// Arguments: live marks, and 1 for a desktop without compositing, where each frame also recomputes the
// window's shape from what is drawn.
void BM_FlightFramePointerOnly(benchmark::State& state) {
    Scene scene(int(state.range(0)), state.range(1) == 0);
    std::int64_t i = 0;
    for (auto _ : state) {
        scene.canvas().placePointer(along(i++), Tool::click_element, false);
        QCoreApplication::processEvents();
    }
    state.SetLabel(std::to_string(state.range(0)) + " marks" + (state.range(1) ? ", shaped" : ""));
}
BENCHMARK(BM_FlightFramePointerOnly)->Args({0, 0})->Args({80, 0})->Args({0, 1})->Args({80, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_FlightFrameWholeScreen(benchmark::State& state) {
    Scene scene(int(state.range(0)), true);
    std::int64_t i = 0;
    for (auto _ : state) {
        scene.canvas().placePointer(along(i++), Tool::click_element, false);
        scene.canvas().update();
        QCoreApplication::processEvents();
    }
    state.SetLabel(std::to_string(state.range(0)) + " marks");
}
BENCHMARK(BM_FlightFrameWholeScreen)->Arg(0)->Arg(80)->Unit(benchmark::kMicrosecond);

void BM_PutUpEightyMarks(benchmark::State& state) {
    for (auto _ : state) {
        Scene scene(80, true);
        scene.canvas().repaint();
    }
}
BENCHMARK(BM_PutUpEightyMarks)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
