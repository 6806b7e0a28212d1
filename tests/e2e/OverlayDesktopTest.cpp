// The overlay on the headless desktop, once with a compositing manager and once without: clicks pass
// through it to gnome-calculator, manual annotation takes them and leaves ink, the pointer and the banner
// show where they belong, the windows are cut to what they draw when nothing composites, and two screens
// get a window each.

#include "App/HUD/ApprovalPanel.h"
#include "App/Overlay/CanvasView.h"
#include "App/Overlay/Overlay.h"
#include "App/Overlay/OverlayColors.h"
#include "AtSpiDesktop.h"
#include "LinuxSession.h"
#include "OverlayDesktop.h"
#include "Platform/Linux/X11WindowHints.h"
#include "Platform/Linux/X11WindowShape.h"
#include "Platform/Sim/SimAppearance.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QPushButton>

#include <cmath>
#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace AtSpiTest;
using namespace OverlayDesktop;

namespace {

// Input as a person's mouse gives it: XTest motion and button events on a connection of the test's own.
class Mouse {
public:
    Mouse() : x_(Platform::Linux::openDisplay()) {}
    void move(QPointF at) {
        XTestFakeMotionEvent(x_.display(), -1, int(std::lround(at.x())), int(std::lround(at.y())), CurrentTime);
        XFlush(x_.display());
    }
    void button(bool down) {
        XTestFakeButtonEvent(x_.display(), 1, down, CurrentTime);
        XFlush(x_.display());
    }
    void click(QPointF at) {
        move(at);
        runFor(40);
        button(true);
        runFor(40);
        button(false);
        runFor(40);
    }
    // Presses at `from`, moves in small steps to `to` with the event loop turning, releases.
    void drag(QPointF from, QPointF to) {
        move(from);
        runFor(40);
        button(true);
        for (int i = 1; i <= 40; ++i) {
            move(from + (to - from) * (i / 40.0));
            runFor(8);
        }
        runFor(40);
        button(false);
        runFor(60);
    }

private:
    Platform::Linux::X11Connection x_;
};

struct Rgb {
    int r, g, b;
};
Rgb pixel(const QImage& image, QPointF at) {
    const QColor c = image.pixelColor(int(at.x()), int(at.y()));
    return {c.red(), c.green(), c.blue()};
}
int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }
Rgb rgb(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

class OverlayDesktopTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        e2e::qtApp();
        shape = std::make_unique<Platform::Linux::X11WindowShape>(Platform::Linux::openDisplay());
        if (GetParam()) {
            compositor = std::make_unique<Compositor>(*shape);
            ASSERT_TRUE(compositor->running()) << "xcompmgr did not take the compositing selection";
        } else {
            ASSERT_FALSE(shape->compositing()) << "a compositing manager is already running";
        }
        backdrop = std::make_unique<Backdrop>();
        backdrop->show();
        runFor(300);
        overlay = std::make_unique<Overlay>(appearance, shape.get());
    }
    void TearDown() override {
        overlay.reset();
        calculator.reset();
        backdrop.reset();
        compositor.reset();
        runFor(100);
    }

    void show(const VisualEvent& event) {
        bool done = false;
        overlay->show(event, [&done](std::exception_ptr) { done = true; });
        ASSERT_TRUE(runUntil([&done] { return done; }, 3000));
    }

    // Starts gnome-calculator and finds its keypad.
    void startCalculator() {
        ax = std::make_unique<AtSpiAccessibility>();
        const QString missing = missingDesktop(*ax);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        calculator = std::make_unique<App>(*ax, QStringLiteral("gnome-calculator"), QStringList{});
        ASSERT_TRUE(calculator->ready()) << "gnome-calculator did not appear";
        runFor(500);
    }
    QPointF key(const QString& label) {
        for (const Found& found : withRole(walk(*ax, calculator->window()), QStringLiteral("AXButton")))
            if (found.title == label || found.title.startsWith(label + QLatin1Char(' ')))
                if (const auto box = frame(*ax, found.ref)) return box->center();
        ADD_FAILURE() << "no key " << label.toStdString();
        return {};
    }
    QString shown() {
        for (const Found& found : withRole(walk(*ax, calculator->window()), QStringLiteral("AXTextArea")))
            if (ax->settable(found.ref, QStringLiteral("AXValue")).value_or(false))
                return text(*ax, found.ref, QStringLiteral("AXValue")).value_or(QString()).trimmed();
        return QStringLiteral("<no display>");
    }
    bool showsEventually(const QString& value) {
        return runUntil([&] { return shown() == value; }, 4000);
    }

    Sim::SimAppearance appearance;
    std::unique_ptr<Platform::Linux::X11WindowShape> shape;
    std::unique_ptr<Compositor> compositor;
    std::unique_ptr<Backdrop> backdrop;
    std::unique_ptr<Overlay> overlay;
    std::unique_ptr<AtSpiAccessibility> ax;
    std::unique_ptr<App> calculator;
    Mouse mouse;
};

TEST_P(OverlayDesktopTest, ClicksPassThroughToTheCalculatorUnlessAnnotating) {
    startCalculator();
    if (IsSkipped()) return;
    overlay->begin();
    show(VisualEvent::status("执行中", "点击计算器"));
    const QPointF seven = key(QStringLiteral("7"));
    // The pointer rests right on the key, with its label, and the click still reaches the key.
    show(VisualEvent::pointer(seven, Tool::click_element));
    runFor(200);
    mouse.click(seven);
    EXPECT_TRUE(showsEventually(QStringLiteral("7"))) << shown().toStdString();

    overlay->setManualAnnotate(true);
    runFor(300);
    const QPointF eight = key(QStringLiteral("8"));
    mouse.click(eight);
    runFor(300);
    EXPECT_EQ(shown(), QStringLiteral("7")) << "the overlay takes the click in manual annotation";
    EXPECT_EQ(overlay->liveMarks(), 1u) << "a click without movement leaves a dot of ink";

    // A drag over the desktop leaves a line of ink in glacier.
    const QPointF from(1300, 900), to(1700, 900);
    mouse.drag(from, to);
    runFor(400);
    EXPECT_EQ(overlay->liveMarks(), 2u);
    const QImage screen = screenImage();
    for (double t : {0.25, 0.5, 0.75}) {
        const Rgb seen = pixel(screen, from + (to - from) * t);
        EXPECT_LE(distance(seen, rgb(OverlayColors::glacier())), 12) << t << " " << describe(seen);
    }

    overlay->setManualAnnotate(false);
    runFor(300);
    mouse.click(eight);
    EXPECT_TRUE(showsEventually(QStringLiteral("78"))) << shown().toStdString();
}

// During a run with annotation on, the approval card keeps its clicks: "允许" answers and leaves no ink,
// while a click beside the card still draws. (The program itself ends annotation when a run starts, so
// the state is set here directly.)
TEST_P(OverlayDesktopTest, TheApprovalCardAnswersAClickDuringARunWithAnnotationOn) {
    // The window manager stacks a card without a bar in the layer of the lowest window of its program,
    // which the backdrop would be.
    backdrop->hide();
    Platform::Linux::X11WindowHints hints(Platform::Linux::openDisplay(), *shape);
    ApprovalPanel card(appearance, nullptr, std::chrono::seconds(1), &hints, shape.get());
    overlay->begin();
    overlay->setManualAnnotate(true);
    runFor(300);
    std::vector<bool> answers;
    card.present(QStringLiteral("点击“保存”"), 15, nullptr, [&](bool allowed) { answers.push_back(allowed); });
    QPushButton* allow = nullptr;
    for (QPushButton* button : card.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("允许")) allow = button;
    ASSERT_NE(allow, nullptr);
    const Platform::Linux::X11Connection x(Platform::Linux::openDisplay());
    ASSERT_TRUE(runUntil([&] { return allow->isVisible() && x.viewable(card.winId()); }, 5000)) << "the card did not show";
    runFor(300);
    mouse.click(allow->mapToGlobal(QPointF(allow->width() / 2.0, allow->height() / 2.0)));
    EXPECT_TRUE(runUntil([&] { return !answers.empty(); }, 3000)) << "the click on 允许 did not answer";
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(overlay->liveMarks(), 0u) << "the click on the card drew ink";
    mouse.click(QPointF(1500, 700));
    EXPECT_TRUE(runUntil([&] { return overlay->liveMarks() == 1; }, 3000)) << "annotation took no click beside the card";
}

TEST_P(OverlayDesktopTest, PointerBannerAndMarkShowWhereTheyBelongAndNothingElseChanges) {
    const QImage before = screenImage();
    overlay->begin();
    show(VisualEvent::status("执行中", "检查位置"));
    const QPointF target(500, 300);
    show(VisualEvent::pointer(target, Tool::click_element));
    show(VisualEvent::mark(Call(Tool::mark_screen, {{"x", "800"}, {"y", "500"}, {"width", "200"}, {"height", "100"},
                                                    {"seconds", "30"}, {"stroke", "4"}, {"color", "#E01010"},
                                                    {"style", "rectangle"}, {"label", "这里"}})));
    runFor(600);  // the pulse ring is gone
    const QImage after = screenImage();
    ASSERT_EQ(after.size(), QSize(1920, 1080));

    const Rgb arrow = pixel(after, target + QPointF(3, 4));
    EXPECT_LT(arrow.r + arrow.g + arrow.b, 150) << "the black arrow at the tip " << describe(arrow);
    // The label box starts 23 right and 32 below the tip.
    const Rgb box = pixel(after, target + QPointF(23 + 6, 32 + 12));
    EXPECT_LE(distance(box, rgb(OverlayColors::midnight())), 20) << describe(box);
    // The banner: 510 wide, centred, its lower edge 18 above the bottom.
    const Rgb accent = pixel(after, QPointF(705 + 17, 994 + 34));
    EXPECT_LE(distance(accent, rgb(OverlayColors::glacier())), 12) << describe(accent);
    const Rgb glass = pixel(after, QPointF(705 + 300, 994 + 4));
    EXPECT_GT(glass.r, pixel(before, QPointF(705 + 300, 994 + 4)).r + 15) << "the light card " << describe(glass);
    EXPECT_LE(distance(pixel(after, QPointF(705 + 300, 994 - 6)), pixel(before, QPointF(705 + 300, 994 - 6))), 2);
    // The mark's line in its colour.
    const Rgb line = pixel(after, QPointF(801, 550));
    EXPECT_GT(line.r, 180);
    EXPECT_LT(line.g, 60) << describe(line);

    // Everywhere away from what the overlay draws the desktop shows as it was: the windows are cut to their
    // drawing without a compositor and see-through with one, never black.
    for (const QPointF p : {QPointF(1500, 200), QPointF(100, 1000), QPointF(650, 300), QPointF(1800, 700)}) {
        const Rgb was = pixel(before, p), is = pixel(after, p);
        EXPECT_LE(distance(was, is), 2) << p.x() << "," << p.y() << " was " << describe(was) << " is " << describe(is);
        EXPECT_GT(is.r + is.g + is.b, 300);
    }
    // Inside the rectangle the faint fill tints the desktop with a compositor and is left out without one.
    const Rgb inside = pixel(after, QPointF(900, 550)), under = pixel(before, QPointF(900, 550));
    EXPECT_LE(distance(inside, under), GetParam() ? 20 : 2) << describe(inside) << " over " << describe(under);
}

INSTANTIATE_TEST_SUITE_P(Compositing, OverlayDesktopTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithCompositor" : "WithoutCompositor"; });

// The headless screen split into two monitors side by side.
class TwoScreenOverlayTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        // Before the application starts, so it sees both screens from the start.
        ASSERT_EQ(xrandr({"--setmonitor", "talvorin-left", "960/254x1080/286+0+0", "screen"}), 0);
        ASSERT_EQ(xrandr({"--setmonitor", "talvorin-right", "960/254x1080/286+960+0", "none"}), 0);
        split = true;
        e2e::qtApp();
        ASSERT_TRUE(runUntil([] { return QGuiApplication::screens().size() == 2; }, 3000))
            << QGuiApplication::screens().size() << " screens";
        shape = std::make_unique<Platform::Linux::X11WindowShape>(Platform::Linux::openDisplay());
        if (GetParam()) {
            compositor = std::make_unique<Compositor>(*shape);
            ASSERT_TRUE(compositor->running());
        }
        backdrop = std::make_unique<Backdrop>();
        backdrop->show();
        runFor(300);
    }
    void TearDown() override {
        compositor.reset();
        backdrop.reset();
        if (split) {
            xrandr({"--delmonitor", "talvorin-right"});
            xrandr({"--delmonitor", "talvorin-left"});
        }
    }
    static int xrandr(const QStringList& arguments) {
        return QProcess::execute(QStringLiteral("xrandr"), arguments);
    }

    bool split = false;
    Sim::SimAppearance appearance;
    std::unique_ptr<Platform::Linux::X11WindowShape> shape;
    std::unique_ptr<Compositor> compositor;
    std::unique_ptr<Backdrop> backdrop;
};

TEST_P(TwoScreenOverlayTest, EachScreenGetsAWindowAndAStraddlingMarkIsDrawnOnBoth) {
    Overlay overlay(appearance, shape.get());
    overlay.begin();
    ASSERT_EQ(overlay.canvases().size(), 2u);
    EXPECT_EQ(overlay.canvases()[0]->geometry(), QRect(0, 0, 960, 1080));
    EXPECT_EQ(overlay.canvases()[1]->geometry(), QRect(960, 0, 960, 1080));
    EXPECT_EQ(overlay.canvases()[1]->offset, QPointF(960, 0));
    // The pointer starts at the centre of the main screen.
    EXPECT_EQ(overlay.cursor(), QPointF(480, 540));

    bool done = false;
    overlay.show(VisualEvent::mark(Call(Tool::mark_screen, {{"x", "860"}, {"y", "400"}, {"width", "200"},
                                                            {"height", "120"}, {"seconds", "30"}, {"stroke", "4"},
                                                            {"color", "#E01010"}, {"style", "rectangle"},
                                                            {"label", "两块屏幕"}})),
                 [&done](std::exception_ptr error) { done = !error; });
    ASSERT_TRUE(done);
    EXPECT_EQ(overlay.canvases()[0]->marks().size(), 1);
    EXPECT_EQ(overlay.canvases()[1]->marks().size(), 1);
    runFor(400);
    const QImage screen = screenImage();
    for (const QPointF p : {QPointF(900, 401), QPointF(1020, 401), QPointF(861, 460), QPointF(1061, 460)}) {
        const Rgb seen = pixel(screen, p);
        EXPECT_GT(seen.r, 180) << p.x() << "," << p.y() << " " << describe(seen);
        EXPECT_LT(seen.g, 60) << p.x() << "," << p.y() << " " << describe(seen);
    }
    overlay.reset();
}

INSTANTIATE_TEST_SUITE_P(Compositing, TwoScreenOverlayTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithCompositor" : "WithoutCompositor"; });

}  // namespace
