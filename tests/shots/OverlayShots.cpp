// Puts the overlay on the headless desktop in each of its states and writes a picture of the screen for
// each: the pointer in flight and arrived with each label, the banner, each mark style with its label, ink,
// and the same without a compositing manager.
// Usage: shot_OverlayShots OUTPUT-FOLDER

#include "App/Overlay/CanvasView.h"
#include "App/Overlay/Overlay.h"
#include "App/Overlay/OverlayColors.h"
#include "Platform/Linux/X11WindowShape.h"
#include "Platform/Sim/SimAppearance.h"
#include "e2e/OverlayDesktop.h"

#include <QApplication>
#include <QDir>

#include <cmath>
#include <cstdio>

using namespace OverlayDesktop;

namespace {

QString folder;
int written = 0;

void shot(const QString& name, int settle = 120) {
    runFor(settle);
    const QString path = folder + QLatin1Char('/') + QStringLiteral("overlay-") + name + QStringLiteral(".png");
    if (screenImage().save(path)) {
        ++written;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    }
}

void showAndWait(Overlay& overlay, const VisualEvent& event) {
    bool done = false;
    overlay.show(event, [&done](std::exception_ptr) { done = true; });
    runUntil([&done] { return done; }, 3000);
}

Call mark(int x, int y, int w, int h, const QString& style, const QString& label, const QString& color) {
    return Call(Tool::mark_screen, {{"x", QString::number(x)}, {"y", QString::number(y)}, {"width", QString::number(w)},
                                    {"height", QString::number(h)}, {"seconds", "60"}, {"stroke", "3"},
                                    {"color", color}, {"style", style}, {"label", label}});
}

void marks(Overlay& overlay) {
    showAndWait(overlay, VisualEvent::mark(mark(260, 380, 160, 48, "rectangle", "第一个按钮", "#1E7DFA")));
    showAndWait(overlay, VisualEvent::mark(mark(440, 380, 160, 48, "ellipse", "ellipse 椭圆", "#E5484D")));
    showAndWait(overlay, VisualEvent::mark(mark(260, 220, 300, 30, "highlight", "highlight 高亮", "#F5A524")));
    showAndWait(overlay, VisualEvent::mark(mark(260, 300, 330, 34, "underline", "underline 下划线", "#30A46C")));
    showAndWait(overlay, VisualEvent::mark(mark(700, 470, 220, 140, "arrow", "arrow 箭头", "#8E4EC6")));
    showAndWait(overlay, VisualEvent::mark(mark(980, 220, 100, 40, "label", "只有标签", "#1E7DFA")));
}

void ink(Overlay& overlay) {
    std::vector<QPointF> points;
    for (int i = 0; i <= 200; ++i) {
        const double t = i / 200.0;
        points.emplace_back(700 + 360 * t, 300 + 60 * std::sin(t * 2 * M_PI) + 20 * std::sin(t * 9));
    }
    overlay.drawInk(points, OverlayColors::glacier(), 4, 60);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder);

    Platform::Linux::X11WindowShape shape(Platform::Linux::openDisplay());
    Sim::SimAppearance appearance;
    Backdrop backdrop;
    backdrop.show();
    runFor(300);

    {
        Compositor compositor(shape);
        if (!compositor.running()) std::fprintf(stderr, "xcompmgr did not start; pictures without compositing\n");
        Overlay overlay(appearance, &shape);
        overlay.begin();
        showAndWait(overlay, VisualEvent::status("执行中", "第 2 步 · 点击「第一个按钮」\n然后输入数字"));
        shot("banner");

        // In flight: halfway along a long move, the bow visible.
        bool landed = false;
        overlay.show(VisualEvent::pointer(QPointF(1500, 500), Tool::click_element), [&](std::exception_ptr) { landed = true; });
        runFor(120);
        shot("flight", 0);
        runUntil([&] { return landed; }, 3000);

        const std::pair<Tool, const char*> labels[] = {
            {Tool::click_element, "click"}, {Tool::find_element, "find"}, {Tool::type_text, "type"},
            {Tool::press_key, "key"},       {Tool::scroll, "scroll"},     {Tool::move_mouse, "move"},
        };
        for (const auto& [tool, name] : labels) {
            showAndWait(overlay, VisualEvent::pointer(QPointF(340, 404), tool));
            shot(QStringLiteral("arrived-") + QLatin1String(name));
        }
        // Near the bottom-right corner the arrow and its label flip.
        showAndWait(overlay, VisualEvent::pointer(QPointF(1880, 1050), Tool::click_coordinate));
        shot("arrived-corner");

        marks(overlay);
        showAndWait(overlay, VisualEvent::pointer(QPointF(520, 404), Tool::click_element));
        shot("marks");
        showAndWait(overlay, VisualEvent::clear());
        ink(overlay);
        shot("ink");
        overlay.reset();
    }
    {
        // Without a compositor the windows are cut to what they draw.
        runFor(300);
        Overlay overlay(appearance, &shape);
        overlay.begin();
        showAndWait(overlay, VisualEvent::status("执行中", "没有合成管理器"));
        marks(overlay);
        ink(overlay);
        showAndWait(overlay, VisualEvent::pointer(QPointF(520, 404), Tool::click_element));
        shot("no-compositor");
        overlay.reset();
    }
    return written > 0 ? 0 : 1;
}
