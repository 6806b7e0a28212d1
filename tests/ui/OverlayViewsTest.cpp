// The overlay's views on pixels: each mark style, the pointer with and without its label, the glass note,
// and the smoothed ink path.

#include "App/Overlay/InkPath.h"
#include "OverlayFixture.h"

#include <QWindow>

#include <cmath>

namespace ui {
namespace {

// The colour of a pixel without premultiplication, and its alpha, as 0...255.
struct Pixel {
    int r, g, b, a;
};
Pixel at(const QImage& image, QPointF p) {
    const QColor c = image.pixelColor(int(p.x()), int(p.y()));
    return {c.red(), c.green(), c.blue(), c.alpha()};
}
bool opaqueRed(Pixel p) { return p.a == 255 && p.r > 230 && p.g < 30 && p.b < 30; }
bool clear(Pixel p) { return p.a == 0; }

class DrawingTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    QImage draw(const QString& style, qreal stroke = 6) {
        Drawing drawing(QRect(0, 0, 300, 200));
        drawing.setShape(QRectF(40, 40, 200, 100));
        drawing.setStyle(style);
        drawing.setColor(QColor(255, 0, 0));
        drawing.setStroke(stroke);
        return rendered(drawing);
    }
};

TEST_F(DrawingTest, RectangleIsARoundedOutlineWithAFaintFillAndAWhiteInnerLine) {
    const QImage image = draw("rectangle");
    EXPECT_TRUE(opaqueRed(at(image, {42, 90}))) << "the colour line, 6 wide";
    EXPECT_TRUE(opaqueRed(at(image, {38, 90})));
    const Pixel centre = at(image, {40, 90});
    EXPECT_EQ(centre.a, 255);
    EXPECT_GT(centre.g, 40) << "the thin white line inside the colour";
    const Pixel inside = at(image, {140, 90});
    EXPECT_NEAR(inside.a, 0.06 * 255, 2);
    EXPECT_GT(inside.r, 200);
    const Pixel halo = at(image, {36, 90});
    EXPECT_GT(halo.a, 140);
    EXPECT_GT(halo.g, 150) << "the white halo just outside";
    const Pixel glow = at(image, {31, 90});
    EXPECT_GT(glow.a, 5);
    EXPECT_GT(glow.r, glow.g + 40) << "the halo's shadow glows in the mark's colour";
    EXPECT_TRUE(clear(at(image, {10, 90})));
    // Corners are rounded with a radius of 15: the colour follows the arc, clear of the white line.
    EXPECT_TRUE(opaqueRed(at(image, {43, 43})));
    EXPECT_TRUE(at(image, {40, 40}).a < 200) << "the sharp corner stays open";
}

TEST_F(DrawingTest, HighlightIsFilledAtAQuarterWithAThinLine) {
    const QImage image = draw("highlight");
    const Pixel inside = at(image, {140, 90});
    EXPECT_NEAR(inside.a, 0.28 * 255, 2);
    EXPECT_GT(inside.r, 230);
    // The line is one point wide at alpha 0.55 over the white halo, not six.
    const Pixel edge = at(image, {40, 90});
    EXPECT_GT(edge.a, 200);
    EXPECT_GT(edge.g, 60) << "the 0.55 colour lets the halo show";
    const Pixel off = at(image, {43, 90});
    EXPECT_LT(off.a, 0.28 * 255 + 30) << "three points in there is only fill";
}

TEST_F(DrawingTest, EllipseUnderlineAndArrowFollowTheirCurves) {
    {
        SCOPED_TRACE("ellipse");
        const QImage image = draw("ellipse");
        EXPECT_TRUE(opaqueRed(at(image, {140, 41})));
        EXPECT_TRUE(opaqueRed(at(image, {41, 90})));
        EXPECT_TRUE(clear(at(image, {140, 90}))) << "no fill";
        EXPECT_TRUE(clear(at(image, {50, 50})) || at(image, {50, 50}).a < 40) << "the corner stays open";
    }
    {
        SCOPED_TRACE("underline");
        const QImage image = draw("underline");
        EXPECT_TRUE(opaqueRed(at(image, {140, 137}))) << "3 points up at the middle";
        EXPECT_TRUE(opaqueRed(at(image, {45, 139.5})));
        EXPECT_TRUE(clear(at(image, {140, 60})));
    }
    {
        SCOPED_TRACE("arrow");
        const QImage image = draw("arrow");
        const QPointF control(40 + 0.8 * 200, 40 + 0.09 * 100), end(240, 140);
        const QPointF middle = 0.25 * QPointF(40, 40) + 0.5 * control + 0.25 * end;
        EXPECT_TRUE(opaqueRed(at(image, middle)));
        EXPECT_TRUE(opaqueRed(at(image, {41, 40.5})));
        const qreal a = std::atan2(end.y() - control.y(), end.x() - control.x());
        const qreal head = std::min(6 * 1.8 + 12, std::hypot(200.0, 100.0) * 0.4);
        for (qreal turn : {-0.48, 0.48}) {
            const QPointF barb(end.x() - head * std::cos(a + turn), end.y() - head * std::sin(a + turn));
            EXPECT_TRUE(opaqueRed(at(image, (end + barb) / 2))) << turn;
            EXPECT_TRUE(opaqueRed(at(image, barb + (end - barb) * 0.1))) << turn;
        }
        EXPECT_TRUE(clear(at(image, {60, 130})));
    }
}

TEST_F(DrawingTest, LabelAndUnknownStylesDrawNothing) {
    for (const char* style : {"label", "circle", ""}) {
        SCOPED_TRACE(style);
        const QImage image = draw(style);
        bool anything = false;
        for (int y = 0; y < image.height() && !anything; ++y)
            for (int x = 0; x < image.width() && !anything; ++x) anything = image.pixelColor(x, y).alpha() != 0;
        EXPECT_FALSE(anything);
    }
}

TEST_F(DrawingTest, InkIgnoresShapeAndStyleAndGlowsWider) {
    Drawing ink(QRect(0, 0, 300, 200));
    ink.setStyle("rectangle");
    ink.setShape(QRectF(40, 40, 200, 100));
    ink.setColor(QColor(255, 0, 0));
    ink.setStroke(4);
    ink.setInk(InkPath::make({QPointF(40, 100), QPointF(140, 100), QPointF(240, 100)}));
    const QImage image = rendered(ink);
    EXPECT_TRUE(opaqueRed(at(image, {140, 100})));
    EXPECT_TRUE(clear(at(image, {40, 40}))) << "no rectangle";
    Drawing shape(QRect(0, 0, 300, 200));
    shape.setStyle("underline");
    shape.setShape(QRectF(40, 0, 200, 100));
    shape.setColor(QColor(255, 0, 0));
    shape.setStroke(4);
    const QImage line = rendered(shape);
    // Ten points off the line the ink's blur of 10 still glows where a shape's blur of 7 has faded (the
    // underline runs at y = 97 in the middle).
    EXPECT_GT(at(image, {140, 90}).a, at(line, {140, 87}).a + 3);
}

TEST_F(DrawingTest, FadingDimsTheMarkAndItsNote) {
    Drawing drawing(QRect(0, 0, 300, 200));
    drawing.setShape(QRectF(40, 40, 200, 100));
    drawing.setStyle("ellipse");
    drawing.setColor(QColor(255, 0, 0));
    auto* note = new GlassNote(QRect(40, 150, 120, 32));
    drawing.addNote(note);
    note->update("结果", std::nullopt, QColor(255, 0, 0));
    const int solid = at(rendered(drawing), {100, 166}).a;
    drawing.setOpacity(0.5);
    const QImage image = rendered(drawing);
    EXPECT_NEAR(at(image, {140, 40}).a, 128, 6);
    EXPECT_NEAR(at(image, {100, 166}).a, solid / 2, 6);
}

TEST(PointerViewTest, LabelsByAction) {
    app();
    const std::pair<Tool, const char*> cases[] = {
        {Tool::find_element, "定位控件"}, {Tool::click_element, "点击"}, {Tool::click_coordinate, "点击"},
        {Tool::type_text, "输入文字"},    {Tool::press_key, "快捷键"},  {Tool::scroll, "滚动"},
        {Tool::move_mouse, "移动指针"},  {Tool::open_app, "移动指针"},
    };
    for (const auto& [tool, label] : cases) EXPECT_EQ(PointerView::label(tool), QString::fromUtf8(label)) << rawValue(tool).toStdString();
}

TEST(PointerViewTest, ArrowAtTheTipAndTheLabelBoxOnlyWhenArrived) {
    app();
    struct Case {
        QPointF tip;
        QPointF box;
    };
    for (const Case& c : {Case{{35, 22}, {58, 54}}, Case{{170, 65}, {84, 34}}}) {
        SCOPED_TRACE(testing::Message() << c.tip.x());
        PointerView pointer;
        pointer.setTip(c.tip);
        pointer.setAction(Tool::click_coordinate);
        QImage image = rendered(pointer);
        const Pixel body = at(image, c.tip + QPointF(3, 4));
        EXPECT_EQ(body.a, 255);
        EXPECT_LT(body.r, 40) << "filled black";
        const Pixel rim = at(image, c.tip + QPointF(-2.3, 0.5));
        EXPECT_GT(rim.r, 150) << "outlined white";
        const Pixel shade = at(image, c.tip + QPointF(4, 15));
        EXPECT_GT(shade.a, 10) << "the shadow falls below";
        EXPECT_LT(shade.r, 60);
        EXPECT_TRUE(clear(at(image, c.box + QPointF(6, 12))));
        EXPECT_TRUE(pointer.labelBox().isEmpty());

        pointer.setArrived(true);
        image = rendered(pointer);
        const QRectF box = pointer.labelBox();
        EXPECT_EQ(box.topLeft(), c.box);
        EXPECT_EQ(box.height(), 25);
        const Pixel fill = at(image, c.box + QPointF(6, 12));
        EXPECT_NEAR(fill.a, 0.94 * 255, 2);
        EXPECT_NEAR(fill.r, 0.03 * 255, 3);
        EXPECT_NEAR(fill.g, 0.10 * 255, 3);
        EXPECT_NEAR(fill.b, 0.21 * 255, 3);
        int white = 0;
        for (int y = int(box.top()) + 5; y < int(box.top()) + 20; ++y)
            for (int x = int(box.left()) + 11; x < int(box.right()) - 11; ++x) white += at(image, QPointF(x, y)).r > 200;
        EXPECT_GT(white, 10) << "the label's white text";
        EXPECT_TRUE(clear(at(image, box.topRight() + QPointF(3, 12))));
    }
}

TEST(GlassNoteTest, LaysOutTwoLinesOrACentredHeading) {
    app();
    GlassNote note(QRect(0, 0, 300, 68));
    note.update("执行中", QString("第一步\n打开\r\n计算器"), OverlayColors::glacier());
    EXPECT_EQ(note.accentFrame(), QRect(16, 20, 3, 28));
    EXPECT_EQ(note.heading().frame, QRect(25, 13, 259, 18));
    EXPECT_TRUE(note.sub().visible);
    EXPECT_EQ(note.sub().text, QStringLiteral("第一步 打开 计算器"));
    EXPECT_EQ(note.sub().frame, QRect(25, 37, 259, 19));
    QImage image = rendered(note);
    const Pixel accent = at(image, {17, 34});
    EXPECT_EQ(QColor(accent.r, accent.g, accent.b).rgb(), OverlayColors::glacier().rgb());
    EXPECT_EQ(accent.a, 255);
    const Pixel glass = at(image, {150, 4});
    EXPECT_GT(glass.a, 200);
    EXPECT_GT(glass.r, 230);
    EXPECT_TRUE(clear(at(image, {0, 0}))) << "rounded with a radius of 17";
    auto dark = [&image](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) n += at(image, QPointF(x, y)).r < 100;
        return n;
    };
    EXPECT_GT(dark(note.heading().frame), 10);
    EXPECT_GT(dark(note.sub().frame), 10);

    note.update("已完成", std::nullopt, QColor(255, 0, 0));
    EXPECT_EQ(note.accentFrame(), QRect(10, 20, 3, 28));
    EXPECT_EQ(note.heading().frame, QRect(19, 25, 271, 18));
    EXPECT_FALSE(note.sub().visible);
    image = rendered(note);
    EXPECT_EQ(dark(QRect(19, 43, 271, 19)), 0) << "no second line";
    EXPECT_GT(dark(note.heading().frame), 10);
    EXPECT_TRUE(opaqueRed(at(image, {11, 34})));
}

TEST(InkPathTest, CurvesThroughTheMidpoints) {
    EXPECT_TRUE(InkPath::make({}).isEmpty());
    const QPainterPath dot = InkPath::make({QPointF(5, 6)});
    ASSERT_EQ(dot.elementCount(), 2);
    EXPECT_EQ(QPointF(dot.elementAt(1)), QPointF(5.1, 6));
    const QPainterPath path = InkPath::make({QPointF(0, 0), QPointF(10, 0), QPointF(10, 10)});
    ASSERT_EQ(path.elementCount(), 8);  // move, two quadratic curves (as cubics), line
    EXPECT_EQ(QPointF(path.elementAt(3)), QPointF(5, 0));
    EXPECT_EQ(QPointF(path.elementAt(6)), QPointF(10, 5));
    EXPECT_EQ(QPointF(path.elementAt(7)), QPointF(10, 10));
}

TEST(CanvasViewTest, TakesTheMouseOnlyInManualMode) {
    app();
    CanvasView canvas(QRect(0, 0, 400, 300));
    canvas.show();
    ASSERT_TRUE(canvas.windowHandle());
    EXPECT_TRUE(canvas.windowHandle()->flags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(canvas.windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(canvas.pointer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    canvas.setManual(true);
    EXPECT_FALSE(canvas.windowHandle()->flags() & Qt::WindowTransparentForInput);
    EXPECT_EQ(canvas.cursor().shape(), Qt::CrossCursor);
    canvas.setManual(false);
    EXPECT_TRUE(canvas.windowHandle()->flags() & Qt::WindowTransparentForInput);
    EXPECT_NE(canvas.cursor().shape(), Qt::CrossCursor);
}

}  // namespace
}  // namespace ui
