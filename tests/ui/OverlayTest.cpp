// The overlay controller offscreen: the pointer flight, the banner, screen marks, their expiry and the
// panels' life.

#include "OverlayFixture.h"

#include <QMouseEvent>

#include <cmath>

namespace ui {
namespace {

QPointF tipOf(CanvasView& canvas) { return QPointF(canvas.pointer()->pos()) + canvas.pointer()->tip(); }

// A child of the canvas that is none of the known views: the arrival ring.
QWidget* ring(CanvasView& canvas) {
    for (QWidget* child : canvas.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (dynamic_cast<PointerView*>(child) || dynamic_cast<Drawing*>(child) || dynamic_cast<GlassNote*>(child))
            continue;
        if (!child->isHidden()) return child;
    }
    return nullptr;
}

TEST_F(OverlayTest, PointerTipFlipsNearTheRightAndBottomEdges) {
    struct Case {
        QPointF local;
        QPointF tip;
    };
    // A 1280 x 800 canvas: the arrow flips left past x = 1134 and up past y = 716.
    const Case cases[] = {
        {{100, 100}, {35, 22}},  {{1134, 100}, {35, 22}},  {{1135, 100}, {170, 22}},
        {{100, 716}, {35, 22}},  {{100, 717}, {35, 65}},   {{1270, 790}, {170, 65}},
    };
    CanvasView canvas(QRect(0, 0, 1280, 800));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.local.x() << "," << c.local.y());
        canvas.placePointer(c.local, Tool::click_element, true);
        EXPECT_EQ(canvas.pointer()->tip(), c.tip);
        EXPECT_EQ(QPointF(canvas.pointer()->pos()), c.local - c.tip);
        EXPECT_EQ(canvas.pointer()->size(), QSize(220, 110));
    }
}

TEST_F(OverlayTest, BeginPutsThePointerAtTheMainScreensCentreWithoutLabel) {
    screens = {{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}, {QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 768)}};
    make().begin();
    ASSERT_EQ(overlay->canvases().size(), 2u);
    EXPECT_TRUE(canvas(0).primary);
    EXPECT_FALSE(canvas(1).primary);
    EXPECT_EQ(canvas(1).offset, QPointF(1280, 0));
    EXPECT_EQ(canvas(0).bottomInset, 40);
    EXPECT_EQ(overlay->cursor(), QPointF(640, 400));
    EXPECT_EQ(tipOf(canvas(0)), QPointF(640, 400));
    EXPECT_FALSE(canvas(0).pointer()->arrived());
    EXPECT_TRUE(canvas(0).pointer()->isVisibleTo(&canvas(0)));
    EXPECT_FALSE(canvas(1).pointer()->isVisibleTo(&canvas(1)));
    EXPECT_TRUE(overlay->running());
}

TEST_F(OverlayTest, FlightTakesItsDurationAndArrivesWithTheLabel) {
    struct Case {
        double distance;
        double seconds;  // flight plus the pause after arrival
    };
    const Case cases[] = {{0, 0.17 + 0.11}, {100, 100.0 / 3600 + 0.17 + 0.11}, {1188, 0.5 + 0.11}, {2000, 0.5 + 0.11}};
    screens = {{QRect(0, 0, 4000, 1000), QRect(0, 0, 4000, 1000)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        make().begin();
        const QPointF aim = *overlay->cursor() - QPointF(c.distance, 0);
        const Shown shown = showAndWait(VisualEvent::pointer(aim, Tool::type_text));
        ASSERT_TRUE(shown.done);
        EXPECT_EQ(shown.result, "ok");
        EXPECT_GE(shown.seconds, c.seconds - 0.005);
        EXPECT_LE(shown.seconds, c.seconds + 0.12);
        EXPECT_EQ(overlay->cursor(), aim);
        EXPECT_NEAR(tipOf(canvas()).x(), aim.x(), 1);
        EXPECT_NEAR(tipOf(canvas()).y(), aim.y(), 1);
        EXPECT_TRUE(canvas().pointer()->arrived());
        EXPECT_EQ(canvas().pointer()->action(), Tool::type_text);
        overlay->reset();
    }
}

TEST_F(OverlayTest, FlightBowsUpOnHorizontalMovesAndRightOnDownwardOnes) {
    struct Case {
        QPointF move;
        QPointF bow;  // the furthest the curve strays from the straight line, at its middle
    };
    // 600 points: k·d = min(0.17 · 600, 100) = 100, so the control point lies 100 off and the curve 50.
    const Case cases[] = {{{500, 0}, {0, -42.5}}, {{-600, 0}, {0, -50}}, {{0, 300}, {25.5, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.move.x() << "," << c.move.y());
        make().begin();
        const QPointF start = *overlay->cursor();
        std::vector<QPointF> seen;
        auto shown = std::make_shared<std::string>();
        overlay->show(VisualEvent::pointer(start + c.move, Tool::move_mouse),
                      [shown](std::exception_ptr e) { *shown = outcome(e); });
        spinUntil([&] {
            seen.push_back(tipOf(canvas()));
            return !shown->empty();
        }, 2000);
        ASSERT_EQ(*shown, "ok");
        ASSERT_GT(seen.size(), 10u);
        double furthest = 0;
        QPointF at;
        for (const QPointF& p : seen) {
            const QPointF off = p - start;
            // the distance from the straight line through start and target
            const double away = (c.move.x() * off.y() - c.move.y() * off.x()) / std::hypot(c.move.x(), c.move.y());
            if (std::abs(away) > std::abs(furthest)) furthest = away, at = off;
        }
        const QPointF bowAt = at - (QPointF::dotProduct(at, c.move) / QPointF::dotProduct(c.move, c.move)) * c.move;
        EXPECT_NEAR(bowAt.x(), c.bow.x(), 2.5);
        EXPECT_NEAR(bowAt.y(), c.bow.y(), 2.5);
        EXPECT_FALSE(ring(canvas())) << "move_mouse plays no ring";
        overlay->reset();
    }
}

TEST_F(OverlayTest, ClicksAndTypingPlayThePulseRingAtTheTarget) {
    make().begin();
    const QPointF target(300, 200);
    ASSERT_EQ(showAndWait(VisualEvent::pointer(target, Tool::click_coordinate)).result, "ok");
    QWidget* pulse = ring(canvas());
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->geometry(), QRect(268, 168, 64, 64));
    EXPECT_TRUE(spinUntil([&] { return !ring(canvas()); }, 1000)) << "the ring removes itself after 0.45 s";
}

TEST_F(OverlayTest, ReduceMotionJumpsShowsTheLabelAtOnceWithoutRingAndReturnsAfter60ms) {
    appearance.setReduceMotion(true);
    make().begin();
    const QPointF target(1000, 600);
    auto shown = std::make_shared<Shown>();
    QElapsedTimer timer;
    timer.start();
    overlay->show(VisualEvent::pointer(target, Tool::click_element), [&, shown](std::exception_ptr e) {
        shown->done = true;
        shown->result = outcome(e);
        shown->seconds = double(timer.nsecsElapsed()) / 1e9;
    });
    EXPECT_EQ(tipOf(canvas()), target) << "a single frame, before show returns";
    EXPECT_TRUE(canvas().pointer()->arrived());
    EXPECT_FALSE(ring(canvas()));
    spinUntil([&] { return shown->done; }, 1000);
    EXPECT_EQ(shown->result, "ok");
    EXPECT_GE(shown->seconds, 0.06);
    EXPECT_LE(shown->seconds, 0.1);
    EXPECT_FALSE(ring(canvas()));
}

TEST_F(OverlayTest, ResetDuringAFlightEndsItCancelledAndMovesNoPointerFurther) {
    make().begin();
    auto shown = std::make_shared<std::string>();
    overlay->show(VisualEvent::pointer(QPointF(1200, 700), Tool::click_element),
                  [shown](std::exception_ptr e) { *shown = outcome(e); });
    spinFor(100);
    ASSERT_TRUE(shown->empty());
    overlay->reset();
    overlay->begin();  // a new run's pointer, which the old flight must leave alone
    spinUntil([&] { return !shown->empty(); }, 1000);
    EXPECT_EQ(*shown, "cancelled");
    spinFor(100);
    EXPECT_EQ(tipOf(canvas()), QPointF(640, 400));
    EXPECT_EQ(overlay->cursor(), QPointF(640, 400));
}

TEST_F(OverlayTest, ResetAfterArrivalEndsTheFlightCancelledAfterItsPause) {
    make().begin();
    auto shown = std::make_shared<std::string>();
    overlay->show(VisualEvent::pointer(QPointF(660, 400), Tool::move_mouse),
                  [shown](std::exception_ptr e) { *shown = outcome(e); });
    spinUntil([&] { return canvas().pointer()->arrived(); }, 1000);
    overlay->reset();
    spinUntil([&] { return !shown->empty(); }, 1000);
    EXPECT_EQ(*shown, "cancelled");
}

TEST_F(OverlayTest, EveryEventBeforeBeginOrAfterResetIsCancelled) {
    make();
    const VisualEvent events[] = {VisualEvent::status("执行中", ""), VisualEvent::pointer(QPointF(5, 5), Tool::scroll),
                                  VisualEvent::mark(markCall({})), VisualEvent::clear()};
    for (int round = 0; round < 2; ++round) {
        for (const VisualEvent& event : events) {
            SCOPED_TRACE(round);
            const Shown shown = showAndWait(event, 100);
            EXPECT_TRUE(shown.done);
            EXPECT_EQ(shown.result, "cancelled");
        }
        overlay->begin();
        overlay->reset();
    }
    EXPECT_TRUE(overlay->canvases().empty());
}

TEST_F(OverlayTest, StatusShowsTheBannerAboveTheBottomPanelUnlessCompact) {
    make().begin();
    ASSERT_EQ(showAndWait(VisualEvent::pointer(QPointF(640, 400), Tool::click_element)).result, "ok");
    ASSERT_TRUE(canvas().pointer()->arrived());
    ASSERT_EQ(showAndWait(VisualEvent::status("执行中", "第一步\n打开计算器")).result, "ok");
    GlassNote* banner = canvas().banner();
    ASSERT_TRUE(banner);
    // 510 wide, centred; its lower edge 18 points above the 40-point bottom panel.
    EXPECT_EQ(banner->geometry(), QRect(385, 800 - 40 - 86, 510, 68));
    EXPECT_EQ(banner->heading().text, QStringLiteral("执行中"));
    EXPECT_EQ(banner->sub().text, QStringLiteral("第一步 打开计算器"));
    EXPECT_FALSE(canvas().pointer()->arrived()) << "a status clears the action label";

    ASSERT_EQ(showAndWait(VisualEvent::pointer(QPointF(700, 400), Tool::click_element)).result, "ok");
    overlay->setCompactStatus(true);
    ASSERT_EQ(showAndWait(VisualEvent::status("正在检查", "")).result, "ok");
    EXPECT_EQ(canvas().banner(), banner);
    EXPECT_EQ(banner->heading().text, QStringLiteral("执行中"));
    EXPECT_EQ(banner->sub().text, QStringLiteral("第一步 打开计算器"));
    EXPECT_FALSE(canvas().pointer()->arrived());
}

TEST_F(OverlayTest, NoBannerWhileCompactFromTheStart) {
    make().begin();
    overlay->setCompactStatus(true);
    ASSERT_EQ(showAndWait(VisualEvent::status("执行中", "")).result, "ok");
    EXPECT_FALSE(canvas().banner());
}

TEST_F(OverlayTest, MarkRefusalsHaveTheirTwoMessages) {
    const std::string incomplete = "标记参数不完整", offOrFull = "标记不在屏幕内或已达数量上限";
    struct Case {
        std::map<QString, QString> args;
        std::string message;
    };
    const Case cases[] = {
        {{{"width", "0"}}, incomplete},
        {{{"width", "32001"}}, incomplete},
        {{{"height", "0"}}, incomplete},
        {{{"x", "1.5"}}, incomplete},
        {{{"x", " 10"}}, incomplete},
        {{{"y", ""}}, incomplete},
        {{{"x", "99999999999999999999"}}, incomplete},
        {{{"seconds", "soon"}}, incomplete},
        {{{"seconds", "inf"}}, incomplete},
        {{{"seconds", "nan"}}, incomplete},
        {{{"seconds", " 5"}}, incomplete},
        {{{"stroke", ""}}, incomplete},
        {{{"color", ""}}, incomplete},
        {{{"color", "#"}}, incomplete},
        {{{"color", "#GG0000"}}, incomplete},
        // Exactly the forms named: no line break after the digits, no group separators.
        {{{"x", "12\n"}}, incomplete},
        {{{"height", "100\n"}}, incomplete},
        {{{"color", "#ff0000\n"}}, incomplete},
        {{{"seconds", "1,000"}}, incomplete},
        {{{"stroke", "1,5"}}, incomplete},
        {{{"x", "1280"}}, offOrFull},
        {{{"x", "-200"}}, offOrFull},
        {{{"y", "5000"}}, offOrFull},
    };
    make().begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.args.begin()->first.toStdString() << "=" << c.args.begin()->second.toStdString());
        EXPECT_EQ(showAndWait(VisualEvent::mark(markCall(c.args))).result, c.message);
        EXPECT_EQ(overlay->liveMarks(), 0u);
        EXPECT_TRUE(canvas().marks().isEmpty());
    }
    // Accepted forms: signs, a colour without "#" in front is still read past its first character, a
    // mark with its edge on the screen.
    EXPECT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "-150"}, {"y", "+20"}, {"seconds", "1e1"}}))).result, "ok");
    EXPECT_EQ(showAndWait(VisualEvent::mark(markCall({{"color", "x00ff00"}}))).result, "ok");
    EXPECT_EQ(overlay->liveMarks(), 2u);
}

TEST_F(OverlayTest, TheEightyFirstLiveMarkIsRefused) {
    make().begin();
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", QString::number(i * 10)}}))).result, "ok") << i;
    EXPECT_EQ(overlay->liveMarks(), 80u);
    EXPECT_EQ(showAndWait(VisualEvent::mark(markCall({}))).result, "标记不在屏幕内或已达数量上限");
    EXPECT_EQ(canvas().marks().size(), 80);
    // Ink counts against the same limit and is dropped without a word.
    overlay->drawInk({QPointF(10, 10), QPointF(40, 40)}, Qt::blue, 4, 18);
    EXPECT_EQ(overlay->liveMarks(), 80u);
    ASSERT_EQ(showAndWait(VisualEvent::clear()).result, "ok");
    EXPECT_EQ(overlay->liveMarks(), 0u);
    EXPECT_TRUE(canvas().marks().isEmpty());
}

TEST_F(OverlayTest, ExpiryIsClampedAndFades) {
    struct Case {
        QString seconds;
        int lifetime;
    };
    const Case cases[] = {{"0.1", 400}, {"0", 400}, {"-3", 400}, {"2.5", 2500}, {"500", 120000}};
    make().begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds.toStdString());
        ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"seconds", c.seconds}}))).result, "ok");
        const QUuid id = canvas().marks().keys().constLast();
        EXPECT_EQ(overlay->lifetime(id), c.lifetime);
        overlay->show(VisualEvent::clear(), [](std::exception_ptr) {});
    }
    // 0.1 s: 50 ms, then a 350 ms fade, then gone.
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"seconds", "0.1"}}))).result, "ok");
    Drawing* drawing = canvas().marks().begin().value();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(spinUntil([&] { return drawing->opacity() < 1; }, 1000));
    EXPECT_LT(timer.elapsed(), 150);
    ASSERT_TRUE(spinUntil([&] { return overlay->liveMarks() == 0; }, 1000));
    EXPECT_GE(timer.elapsed(), 330);
    EXPECT_TRUE(canvas().marks().isEmpty());

    // Under Reduce Motion there is no fade.
    appearance.setReduceMotion(true);
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"seconds", "0.1"}}))).result, "ok");
    EXPECT_EQ(overlay->lifetime(canvas().marks().keys().constFirst()), 400);
    drawing = canvas().marks().begin().value();
    spinFor(300);
    EXPECT_EQ(drawing->opacity(), 1);
}

TEST_F(OverlayTest, LabelNoteGoesAboveTheMarkOrBelowItNearTheTop) {
    struct Case {
        QString y, style;
        int noteY;
    };
    const Case cases[] = {{"300", "rectangle", 260}, {"46", "rectangle", 46 + 100 + 6}, {"47", "ellipse", 7},
                          {"40", "arrow", 146},    {"300", "label", 300},            {"790", "label", 760}};
    make().begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y.toStdString() << " " << c.style.toStdString());
        ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"y", c.y}, {"style", c.style}, {"label", "结果"}}))).result, "ok");
        Drawing* drawing = canvas().marks().begin().value();
        ASSERT_TRUE(drawing->note());
        const QRect note = drawing->note()->geometry().translated(drawing->pos());
        EXPECT_EQ(note.y(), c.noteY);
        EXPECT_EQ(note.x(), 100);
        EXPECT_EQ(note.height(), 32);
        EXPECT_EQ(drawing->note()->heading().text, QStringLiteral("结果"));
        EXPECT_FALSE(drawing->note()->sub().visible);
        EXPECT_EQ(drawing->note()->accentColor(), QColor(255, 0, 0));
        overlay->show(VisualEvent::clear(), [](std::exception_ptr) {});
    }
    // The note stays 6 points inside the right edge and is at most 340 wide.
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "1250"}, {"width", "20"},
                                                      {"label", QString(60, QChar(u'长'))}}))).result, "ok");
    Drawing* drawing = canvas().marks().begin().value();
    const QRect note = drawing->note()->geometry().translated(drawing->pos());
    EXPECT_EQ(note.width(), 340);
    EXPECT_EQ(note.right() + 1, 1280 - 6);
}

TEST_F(OverlayTest, MarkFrameKeepsItsMarginsClippedToTheScreen) {
    make().begin();
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "500"}, {"y", "300"}}))).result, "ok");
    Drawing* middle = canvas().marks().begin().value();
    EXPECT_EQ(middle->geometry(), QRect(140, 220, 920, 260));
    EXPECT_EQ(middle->shape(), QRectF(360, 80, 200, 100));
    EXPECT_EQ(middle->color(), QColor(255, 0, 0));
    EXPECT_EQ(middle->stroke(), 3);
    overlay->show(VisualEvent::clear(), [](std::exception_ptr) {});
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "10"}, {"y", "20"}, {"stroke", "99"}}))).result, "ok");
    Drawing* corner = canvas().marks().begin().value();
    EXPECT_EQ(corner->geometry(), QRect(0, 0, 570, 200));
    EXPECT_EQ(corner->shape(), QRectF(10, 20, 200, 100));
    EXPECT_EQ(corner->stroke(), 20);
}

TEST_F(OverlayTest, MarkAcrossTwoScreensIsDrawnOnBothWithItsLabelOnTheFirst) {
    screens = {{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}, {QRect(1280, -100, 1024, 768), QRect(1280, -100, 1024, 768)}};
    make().begin();
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "1200"}, {"y", "300"}, {"label", "这里"}}))).result, "ok");
    ASSERT_EQ(canvas(0).marks().size(), 1);
    ASSERT_EQ(canvas(1).marks().size(), 1);
    EXPECT_EQ(canvas(0).marks().keys(), canvas(1).marks().keys());
    Drawing* left = canvas(0).marks().begin().value();
    Drawing* right = canvas(1).marks().begin().value();
    EXPECT_EQ(canvas(1).offset, QPointF(1280, -100));
    EXPECT_EQ(right->geometry(), QRect(0, 320, 480, 260));
    EXPECT_EQ(right->shape().translated(right->pos()), QRectF(-80, 400, 200, 100));
    EXPECT_EQ(left->shape().translated(left->pos()), QRectF(1200, 300, 200, 100));
    EXPECT_TRUE(left->note());
    EXPECT_FALSE(right->note());
    EXPECT_EQ(overlay->liveMarks(), 1u);
    // A mark on the second screen alone.
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "2000"}, {"y", "-50"}}))).result, "ok");
    EXPECT_EQ(canvas(0).marks().size(), 1);
    EXPECT_EQ(canvas(1).marks().size(), 2);
}

TEST_F(OverlayTest, TheLastExpiryAfterTheBannerTearsThePanelsDown) {
    make().begin();
    ASSERT_EQ(showAndWait(VisualEvent::status("执行中", "")).result, "ok");
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"seconds", "3"}}))).result, "ok");
    overlay->end(true);
    EXPECT_FALSE(canvas().pointer()->isVisibleTo(&canvas()));
    EXPECT_TRUE(canvas().banner());
    spinFor(2450);
    ASSERT_EQ(overlay->canvases().size(), 1u) << "a live mark keeps the panels up";
    EXPECT_FALSE(canvas().banner());
    EXPECT_FALSE(overlay->running());
    EXPECT_TRUE(spinUntil([&] { return overlay->canvases().empty(); }, 1000));
}

TEST_F(OverlayTest, AfterASuccessfulRunWithoutMarksTheBannerLeavesWithThePanels) {
    make().begin();
    ASSERT_EQ(showAndWait(VisualEvent::status("已完成", "")).result, "ok");
    overlay->end(true);
    spinFor(2200);
    EXPECT_EQ(overlay->canvases().size(), 1u);
    EXPECT_TRUE(spinUntil([&] { return overlay->canvases().empty(); }, 400));
    overlay->begin();
    overlay->end(false);
    EXPECT_TRUE(overlay->canvases().empty());
}

TEST_F(OverlayTest, ManualAnnotationKeepsThePanelsUpAfterTheLastExpiry) {
    make().begin();
    overlay->setManualAnnotate(true);
    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"seconds", "0.4"}}))).result, "ok");
    overlay->end(true);
    spinFor(2500);
    EXPECT_EQ(overlay->liveMarks(), 0u);
    EXPECT_EQ(overlay->canvases().size(), 1u);
    EXPECT_TRUE(canvas().manual());
    overlay->setManualAnnotate(false);
    EXPECT_TRUE(overlay->canvases().empty());
}

TEST_F(OverlayTest, BeginClearsEarlierMarksButKeepsManualAnnotation) {
    make().setManualAnnotate(true);
    ASSERT_EQ(overlay->canvases().size(), 1u);
    overlay->drawInk({QPointF(10, 10), QPointF(50, 60)}, Qt::blue, 4, 18);
    EXPECT_EQ(overlay->liveMarks(), 1u);
    overlay->begin();
    EXPECT_EQ(overlay->liveMarks(), 0u);
    EXPECT_TRUE(overlay->manualAnnotate());
    EXPECT_TRUE(canvas().manual());
}

class StrokeTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        make().setManualAnnotate(true);
        CanvasView& c = canvas();
        auto deliver = c.onStroke;
        c.onStroke = [this, deliver](const std::vector<QPointF>& points) {
            strokes.push_back(points);
            deliver(points);
        };
    }
    // `button` is the one pressed or released; `buttons` those held after the event.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton,
               Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent event(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas(), &event);
    }
    std::vector<std::vector<QPointF>> strokes;
};

TEST_F(StrokeTest, ADragOf3000KeptPointsGivesTwoJoinedInkMarks) {
    mouse(QEvent::MouseButtonPress, QPointF(10, 10));
    for (int i = 1; i < 3000; ++i) {
        // 1.5 points apart, kept; and a point 1 point on, dropped
        const QPointF p(10 + (i % 600) * 1.5, 10 + (i / 600) * 20);
        mouse(QEvent::MouseMove, p);
        if (i % 600 != 599) mouse(QEvent::MouseMove, p + QPointF(0.5, 0));
        if (i == 2999) mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
    }
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].size(), 2048u);
    EXPECT_EQ(strokes[1].size(), 953u);
    EXPECT_EQ(strokes[0].back(), strokes[1].front());
    EXPECT_EQ(overlay->liveMarks(), 2u);
    EXPECT_FALSE(canvas().activeStroke());
    for (const QUuid& id : canvas().marks().keys()) {
        EXPECT_EQ(overlay->lifetime(id), 18000);
        EXPECT_EQ(canvas().marks().value(id)->stroke(), 4);
        EXPECT_EQ(canvas().marks().value(id)->color(), OverlayColors::glacier());
    }
}

TEST_F(StrokeTest, AClickWithoutMovementLeavesADot) {
    canvas().offset = QPointF(0, 0);
    mouse(QEvent::MouseButtonPress, QPointF(200, 100));
    EXPECT_TRUE(canvas().activeStroke());
    mouse(QEvent::MouseButtonRelease, QPointF(200, 100), Qt::NoButton);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0], std::vector<QPointF>{QPointF(200, 100)});
    ASSERT_EQ(canvas().marks().size(), 1);
    Drawing* dot = canvas().marks().begin().value();
    // The dot's path, a 0.1-point line, with the 18-point margin around it.
    EXPECT_EQ(dot->geometry(), QRect(182, 82, 37, 36));
    const QImage image = rendered(*dot);
    EXPECT_EQ(image.pixelColor(18, 18).rgb(), OverlayColors::glacier().rgb());
}

TEST_F(StrokeTest, OnlyTheLeftButtonDraws) {
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton, Qt::BackButton}) {
        SCOPED_TRACE(button);
        mouse(QEvent::MouseButtonPress, QPointF(100, 100), button, button);
        EXPECT_FALSE(canvas().activeStroke());
        mouse(QEvent::MouseMove, QPointF(160, 140), button);
        mouse(QEvent::MouseButtonRelease, QPointF(160, 140), Qt::NoButton, button);
    }
    EXPECT_TRUE(strokes.empty());
    EXPECT_EQ(overlay->liveMarks(), 0u);

    // Another button pressed and let go during a left drag neither ends the stroke nor starts one.
    mouse(QEvent::MouseButtonPress, QPointF(10, 10));
    mouse(QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton | Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseMove, QPointF(30, 30), Qt::LeftButton | Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, QPointF(40, 40), Qt::LeftButton, Qt::RightButton);
    EXPECT_TRUE(strokes.empty());
    mouse(QEvent::MouseButtonRelease, QPointF(50, 50), Qt::NoButton);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0], (std::vector<QPointF>{QPointF(10, 10), QPointF(30, 30), QPointF(50, 50)}));
}

TEST_F(StrokeTest, TurningAnnotationOffMidStrokeKeepsTheStrokeAsInk) {
    mouse(QEvent::MouseButtonPress, QPointF(10, 10));
    mouse(QEvent::MouseMove, QPointF(60, 60));
    overlay->setManualAnnotate(false);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].size(), 2u);
    EXPECT_EQ(overlay->liveMarks(), 1u);
    ASSERT_EQ(overlay->canvases().size(), 1u) << "the ink keeps the panels up";
    EXPECT_FALSE(canvas().manual());
    // Outside manual mode the canvas ignores the mouse even when an event reaches it.
    mouse(QEvent::MouseButtonPress, QPointF(100, 100));
    EXPECT_FALSE(canvas().activeStroke());
    EXPECT_EQ(canvas().cursor().shape(), Qt::ArrowCursor);
}

TEST_F(StrokeTest, ClearingMarksDiscardsTheStrokeInProgress) {
    mouse(QEvent::MouseButtonPress, QPointF(10, 10));
    mouse(QEvent::MouseMove, QPointF(60, 60));
    EXPECT_EQ(canvas().cursor().shape(), Qt::CrossCursor);
    ASSERT_EQ(showAndWait(VisualEvent::clear()).result, "ok");
    EXPECT_FALSE(canvas().activeStroke());
    EXPECT_TRUE(canvas().trail().empty());
    mouse(QEvent::MouseButtonRelease, QPointF(80, 80), Qt::NoButton);
    EXPECT_TRUE(strokes.empty());
    EXPECT_EQ(overlay->liveMarks(), 0u);
}

TEST_F(OverlayTest, InkAcrossTwoScreensIsClippedToEach) {
    screens = {{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}, {QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 768)}};
    make().begin();
    overlay->drawInk({QPointF(1200, 100), QPointF(1300, 150)}, Qt::red, 100, 18);
    ASSERT_EQ(canvas(0).marks().size(), 1);
    ASSERT_EQ(canvas(1).marks().size(), 1);
    // stroke clamped to 32: a margin of 46 around the path's box
    EXPECT_EQ(canvas(0).marks().begin().value()->geometry(), QRect(1154, 54, 126, 142));
    EXPECT_EQ(canvas(1).marks().begin().value()->geometry(), QRect(0, 54, 66, 142));
    EXPECT_EQ(canvas(1).marks().begin().value()->stroke(), 32);
    // Ink that cannot be shown is dropped.
    overlay->drawInk({QPointF(1, 1), QPointF(std::nan(""), 3)}, Qt::red, 4, 18);
    overlay->drawInk({}, Qt::red, 4, 18);
    overlay->drawInk({QPointF(1, 1)}, Qt::red, 4, INFINITY);
    EXPECT_EQ(overlay->liveMarks(), 1u);
    // Ink off every screen still lives out its time.
    overlay->drawInk({QPointF(-5000, -5000)}, Qt::red, 4, 18);
    EXPECT_EQ(overlay->liveMarks(), 2u);
}

TEST_F(OverlayTest, WithoutCompositingEachWindowIsCutToWhatItDraws) {
    RecordingShape shape;
    make(&shape).begin();
    QCoreApplication::processEvents();
    const std::uintptr_t window = canvas().winId();
    ASSERT_TRUE(shape.shapes.count(window));
    const QPointF tip = tipOf(canvas());
    EXPECT_TRUE(shape.shapes[window].contains(QPoint(int(tip.x()) + 3, int(tip.y()) + 3))) << "the arrow";
    EXPECT_FALSE(shape.shapes[window].contains(QPoint(100, 100)));
    EXPECT_LT(shape.shapes[window].boundingRect().width(), 40);

    ASSERT_EQ(showAndWait(VisualEvent::mark(markCall({{"x", "100"}, {"y", "100"}}))).result, "ok");
    ASSERT_EQ(showAndWait(VisualEvent::status("执行中", "第一步")).result, "ok");
    QCoreApplication::processEvents();
    const QRegion region = shape.shapes[window];
    EXPECT_TRUE(region.contains(QPoint(100, 150))) << "the mark's line";
    EXPECT_FALSE(region.contains(QPoint(200, 150))) << "inside the rectangle, filled at 0.06";
    EXPECT_FALSE(region.contains(QPoint(100, 30))) << "the far glow";
    EXPECT_TRUE(region.contains(QPoint(640, 800 - 40 - 50))) << "the banner";
    EXPECT_FALSE(region.contains(QPoint(1000, 500)));
}

}  // namespace
}  // namespace ui
