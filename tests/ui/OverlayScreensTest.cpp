// The overlay's coordinates on real screen layouts: global points are X pixels while Qt lays the canvases
// out in logical coordinates (scaled screens, screens of different scales, the seam between two screens),
// and manual annotation leaves the program's other windows their clicks.

#include "OverlayFixture.h"

#include <QCursor>
#include <QMouseEvent>

namespace ui {
namespace {

QPointF tipOf(CanvasView& canvas) { return QPointF(canvas.pointer()->pos()) + canvas.pointer()->tip(); }

// A screen of 1920 x 1080 X pixels that Qt scales by 2 (960 x 540 logical), a 40-pixel panel at its bottom.
const OverlayScreen scaled{QRect(0, 0, 960, 540), QRect(0, 0, 960, 520), 2};

TEST_F(OverlayTest, OnAScaledScreenTheCursorPointerRingMarksAndInkAreXPixels) {
    screens = {scaled};
    make().begin();
    EXPECT_EQ(canvas().geometry(), QRect(0, 0, 960, 540));
    EXPECT_EQ(canvas().globalFrame(), QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(canvas().bottomInset, 20) << "in the canvas's own units";
    EXPECT_EQ(overlay->cursor(), QPointF(960, 540));
    EXPECT_EQ(tipOf(canvas()), QPointF(480, 270));

    ASSERT_EQ(showAndWait(VisualEvent::pointer(QPointF(1500, 900), Tool::click_coordinate)).result, "ok");
    EXPECT_EQ(overlay->cursor(), QPointF(1500, 900));
    EXPECT_NEAR(tipOf(canvas()).x(), 750, 0.5);
    EXPECT_NEAR(tipOf(canvas()).y(), 450, 0.5);
    QWidget* ring = nullptr;
    for (QWidget* child : canvas().findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->size() == QSize(64, 64) && !child->isHidden()) ring = child;
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->geometry().center(), QPoint(749, 449)) << "centred on the target";

    // A mark in the bottom-right quarter lies on the screen.
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "1500"}, {"y", "850"}}))).result, "ok");
    Drawing* mark = canvas().marks().begin().value();
    EXPECT_EQ(mark->shape().translated(mark->pos()), QRectF(750, 425, 100, 50));
    EXPECT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "1920"}}))).result, "标记不在屏幕内或已达数量上限");
    ASSERT_EQ(showAndWait(VisualEvent::clear()).result, "ok");

    overlay->drawInk({QPointF(200, 200), QPointF(400, 300)}, Qt::red, 4, 18);
    ASSERT_EQ(canvas().marks().size(), 1);
    // The path's box (100, 100)-(200, 150) in canvas units, widened by the 18-unit margin.
    EXPECT_EQ(canvas().marks().begin().value()->geometry(), QRect(82, 82, 136, 86));
}

TEST_F(OverlayTest, AStrokeOnAScaledScreenBecomesInkAtItsXPixels) {
    screens = {scaled};
    make().setManualAnnotate(true);
    std::vector<std::vector<QPointF>> strokes;
    auto deliver = canvas().onStroke;
    canvas().onStroke = [&, deliver](const std::vector<QPointF>& points) {
        strokes.push_back(points);
        deliver(points);
    };
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas(), &event);
    };
    send(QEvent::MouseButtonPress, QPointF(100, 50), Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(150, 75), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(200, 100), Qt::NoButton);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0], (std::vector<QPointF>{QPointF(200, 100), QPointF(300, 150), QPointF(400, 200)}));
    ASSERT_EQ(canvas().marks().size(), 1);
    // Drawn back where the hand went: the path from (100, 50) to (200, 100), margin 18.
    EXPECT_EQ(canvas().marks().begin().value()->geometry(), QRect(82, 32, 136, 86));
}

TEST_F(OverlayTest, ScreensOfDifferentScalesEachConvertTheirOwnPart) {
    // The main screen unscaled; on its right a 1920 x 1080 one that Qt scales by 2, its top-left kept in
    // device pixels.
    screens = {{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), 1}, {QRect(1280, 0, 960, 540), QRect(1280, 0, 960, 540), 2}};
    make().begin();
    ASSERT_EQ(overlay->canvases().size(), 2u);
    EXPECT_EQ(canvas(1).globalFrame(), QRectF(1280, 0, 1920, 1080));
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "1200"}, {"y", "300"}}))).result, "ok");
    Drawing* left = canvas(0).marks().begin().value();
    Drawing* right = canvas(1).marks().begin().value();
    EXPECT_EQ(left->shape().translated(left->pos()), QRectF(1200, 300, 200, 100));
    EXPECT_EQ(right->shape().translated(right->pos()), QRectF(-40, 150, 100, 50));
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "3000"}, {"y", "1000"}}))).result, "ok")
        << "the right screen reaches x 3199 and y 1079";
    EXPECT_EQ(canvas(1).marks().size(), 2);
}

TEST_F(OverlayTest, APointOnTheSeamOfTwoScreensShowsThePointerOnBoth) {
    screens = {{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}, {QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 768)}};
    appearance.setReduceMotion(true);
    make().begin();
    struct Case {
        QPointF target;
        bool left, right;
    };
    const Case cases[] = {{{1279, 400}, true, false}, {{1280, 400}, true, true}, {{1281, 400}, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.x());
        ASSERT_EQ(showAndWait(VisualEvent::pointer(c.target, Tool::click_element)).result, "ok");
        EXPECT_EQ(canvas(0).pointer()->isVisibleTo(&canvas(0)), c.left);
        EXPECT_EQ(canvas(1).pointer()->isVisibleTo(&canvas(1)), c.right);
        if (c.left) EXPECT_EQ(tipOf(canvas(0)), c.target);
        if (c.right) EXPECT_EQ(tipOf(canvas(1)), c.target - QPointF(1280, 0));
    }
}

// The program's own window during manual annotation, a plain top-level widget offscreen.
class OwnWindowTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        bar = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        bar->setGeometry(100, 50, 300, 60);
        bar->show();
    }
    void TearDown() override {
        bar.reset();
        OverlayTest::TearDown();
    }
    void press(QPointF local) {
        QMouseEvent event(QEvent::MouseButtonPress, local, local, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas(), &event);
    }
    std::unique_ptr<QWidget> bar;
};

TEST_F(OwnWindowTest, AnnotationLeavesTheProgramsOtherWindowsThePointer) {
    struct Case {
        bool composited;
        OverlayScreen screen;
        QRegion input;  // where the canvas takes the pointer, in device pixels
    };
    const Case cases[] = {
        {true, {QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}, QRegion(0, 0, 1280, 800) - QRegion(100, 50, 300, 60)},
        {false, {QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}, QRegion(0, 0, 1280, 800) - QRegion(100, 50, 300, 60)},
        {true, scaled, QRegion(0, 0, 1920, 1080) - QRegion(200, 100, 600, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.composited << " " << c.screen.scale);
        screens = {c.screen};
        RecordingShape shape;
        shape.composited = c.composited;
        make(&shape).setManualAnnotate(true);
        const std::uintptr_t window = canvas().winId();
        EXPECT_EQ(canvas().ownWindows(), QRegion(100, 50, 300, 60));
        EXPECT_EQ(shape.inputs[window], c.input);
        // Without a compositor the canvas takes the pointer beside what it draws, our windows excepted.
        EXPECT_EQ(shape.pointerTaker, c.composited ? std::uintptr_t(0) : window);
        press(QPointF(150, 80));
        EXPECT_FALSE(canvas().activeStroke()) << "a stroke started on our own window";
        press(QPointF(600, 400));
        EXPECT_TRUE(canvas().activeStroke());

        overlay->setManualAnnotate(false);
        EXPECT_TRUE(shape.inputs[window].isEmpty());
        EXPECT_EQ(shape.pointerTaker, std::uintptr_t(0));
        overlay.reset();
    }
}

TEST_F(OwnWindowTest, TheClearedAreaFollowsTheWindowAndLeavesOutWindowsThatTakeNoClicks) {
    RecordingShape shape;
    make(&shape).setManualAnnotate(true);
    const std::uintptr_t window = canvas().winId();
    bar->move(500, 300);
    ASSERT_TRUE(spinUntil([&] { return canvas().ownWindows() == QRegion(500, 300, 300, 60); }, 1000))
        << canvas().ownWindows().boundingRect().x();
    EXPECT_EQ(shape.inputs[window], QRegion(0, 0, 1280, 800) - QRegion(500, 300, 300, 60));

    QWidget picture(nullptr, Qt::WindowTransparentForInput);
    picture.setGeometry(0, 0, 1280, 800);
    picture.show();
    bar->hide();
    ASSERT_TRUE(spinUntil([&] { return canvas().ownWindows().isEmpty(); }, 1000));
    EXPECT_EQ(shape.inputs[window], QRegion(0, 0, 1280, 800));
    overlay.reset();  // before the shape it holds
}

TEST_F(OwnWindowTest, WithoutCompositingThePointerIsTakenBackWhenOurPopupCloses) {
    RecordingShape shape;
    make(&shape).setManualAnnotate(true);
    const std::uintptr_t window = canvas().winId();
    ASSERT_EQ(shape.pointerTaker, window);
    QWidget popup(nullptr, Qt::Popup);
    popup.setGeometry(120, 110, 200, 150);
    popup.show();
    shape.pointerTaker = 0;  // the popup holds the pointer while it is open
    ASSERT_TRUE(spinUntil([&] { return canvas().ownWindows().contains(QPoint(150, 200)); }, 1000));
    EXPECT_EQ(shape.pointerTaker, std::uintptr_t(0)) << "taken from the open popup";
    popup.hide();
    EXPECT_TRUE(spinUntil([&] { return shape.pointerTaker == window; }, 1000)) << "not taken back";
    overlay.reset();  // before the shape it holds
}

}  // namespace
}  // namespace ui
