#include "App/HUD/HUDContent.h"
#include "App/HUD/HUDGrip.h"
#include "App/HUD/HUDPanel.h"
#include "Platform/Sim/SimAppearance.h"
#include "ui/HudFixtures.h"
#include "ui/OverlayFixture.h"
#include "ui/UiApp.h"

#include <QAbstractButton>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <QtMath>

#include <cmath>
#include <limits>

using namespace HudTest;

namespace {

class HUDPanelTest : public ::testing::Test {
protected:
    HUDPanelTest() {
        uiApp();
        panel = std::make_unique<HUDPanel>(calls.actions(), calls.onInputChange(), appearance, &screens);
        spinFor(20);  // the view's first size report
    }

    HUDStateSnapshot snapshot(QString status = QStringLiteral("就绪"), bool running = false, bool listening = false,
                              bool manual = false, QStringList logs = {}, QString input = {}) {
        return HUDStateSnapshot(std::move(input), std::move(status), running, listening, manual, RunMode::drive,
                                std::move(logs));
    }

    void esc(QWidget* target) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
    }

    // The area the bar keeps inside: the available geometry inset by 5.
    static QRect area(const HUDScreens::Screen& screen) { return screen.available.adjusted(5, 5, -5, -5); }

    Sim::SimAppearance appearance;
    FakeScreens screens;
    Calls calls;
    std::unique_ptr<HUDPanel> panel;
};

}  // namespace

TEST_F(HUDPanelTest, SubmittedGoalReachesTheControllerAsTextThenModeThenStart) {
    panel->viewModel().setInput(QStringLiteral("  open the calculator "));
    panel->viewModel().setMode(RunMode::guide);
    calls.log.clear();
    panel->viewModel().submit();
    EXPECT_EQ(calls.log, (QStringList{QStringLiteral("input open the calculator"), QStringLiteral("setMode 仅引导"),
                                      QStringLiteral("submit")}));
}

TEST_F(HUDPanelTest, OneEscDoesExactlyOneOfStopEndAnnotationOrHide) {
    struct Case {
        const char* name;
        bool running;
        bool manual;
        QStringList calls;
        bool visibleAfter;
        bool manualAfter;
    };
    const std::vector<Case> cases{
        {"a run is stopped and the bar stays", true, true, {QStringLiteral("stop")}, true, true},
        {"annotation without a run only ends", false, true, {QStringLiteral("toggleManualAnnotate")}, true, false},
        {"otherwise the bar hides", false, false, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel->show();
        panel->update(snapshot(QStringLiteral("就绪"), c.running, false, c.manual));
        panel->content().field()->setFocus();
        calls.log.clear();
        esc(panel->content().field());
        EXPECT_EQ(calls.log, c.calls);
        EXPECT_EQ(panel->isVisible(), c.visibleAfter);
        EXPECT_EQ(panel->viewModel().manualAnnotate(), c.manualAfter);
    }
}

TEST_F(HUDPanelTest, EscWhileAnInputMethodComposesGoesToTheField) {
    panel->show();
    panel->update(snapshot(QStringLiteral("执行中"), false, false, true));
    QWidget* field = panel->content().field();
    field->setFocus();
    QInputMethodEvent compose(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(field, &compose);
    ASSERT_TRUE(panel->content().composing());
    calls.log.clear();
    esc(field);
    EXPECT_TRUE(calls.log.isEmpty());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->viewModel().manualAnnotate());

    // Once the input method has committed, Esc is the bar's again.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QCoreApplication::sendEvent(field, &commit);
    EXPECT_EQ(qobject_cast<QTextEdit*>(field)->toPlainText(), QStringLiteral("你"));
    EXPECT_EQ(panel->viewModel().input(), QStringLiteral("你"));
    esc(field);
    EXPECT_FALSE(panel->viewModel().manualAnnotate());
}

TEST_F(HUDPanelTest, UpdateCopiesTheSnapshot) {
    HUDViewModel& model = panel->viewModel();
    int changes = 0;
    QObject::connect(&model, &HUDViewModel::changed, [&] { ++changes; });
    panel->update(snapshot(QStringLiteral("就绪"), false, false, false, {}, QStringLiteral("goal")));
    EXPECT_EQ(model.input(), QStringLiteral("goal"));
    changes = 0;
    // An equal echo is not assigned; the other six fields are, equal or not.
    panel->update(snapshot(QStringLiteral("就绪"), false, false, false, {}, QStringLiteral("goal")));
    EXPECT_EQ(changes, 6);

    panel->update(snapshot(QStringLiteral("已完成"), false, true));
    EXPECT_EQ(model.status(), QStringLiteral("正在聆听"));
    EXPECT_TRUE(model.listening());
    panel->update(snapshot(QStringLiteral("已完成")));
    EXPECT_EQ(model.status(), QStringLiteral("已完成"));

    QStringList lines;
    for (int i = 1; i <= 61; ++i) lines << QString::number(i);
    panel->update(snapshot(QStringLiteral("执行中"), true, false, true, lines));
    EXPECT_EQ(model.logs().size(), 60);
    EXPECT_EQ(model.logs().front(), QStringLiteral("2"));
    EXPECT_EQ(model.logs().back(), QStringLiteral("61"));
    EXPECT_TRUE(model.running());
    EXPECT_TRUE(model.manualAnnotate());
}

TEST_F(HUDPanelTest, HidingEndsDictationAndAnnotation) {
    panel->show();
    panel->update(snapshot(QStringLiteral("就绪"), false, true, true));
    calls.log.clear();
    panel->hide();
    EXPECT_EQ(calls.log, (QStringList{QStringLiteral("toggleManualAnnotate"), QStringLiteral("toggleVoice")}));
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(HUDPanelTest, FirstShowHangsAtTheTopCentreOfThePointersScreen) {
    screens.layout.push_back({QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1000)});
    screens.at = QPoint(2500, 500);
    // A bar made now, while the pointer is on the second screen.
    panel = std::make_unique<HUDPanel>(calls.actions(), calls.onInputChange(), appearance, &screens);
    panel->show();
    panel->resize(QSizeF(536, 58));
    const QRect a = area(screens.layout[1]);
    ASSERT_TRUE(panel->anchor().has_value());
    EXPECT_EQ(*panel->anchor(), QPointF(a.left() + a.width() / 2.0, 5));
    EXPECT_EQ(panel->geometry(), QRect(1920 + 5 + (1270 - 536) / 2, 5, 536, 58));
}

TEST_F(HUDPanelTest, SizesAreRoundedUpAndBadSizesIgnored) {
    panel->resize(QSizeF(536.2, 57.6));
    EXPECT_EQ(panel->geometry().size(), QSize(537, 58));
    EXPECT_EQ(panel->preferred(), QSizeF(536.2, 57.6));
    EXPECT_EQ(panel->geometry().top(), 32 + 5);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const QSizeF bad : {QSizeF(0, 58), QSizeF(536, -1), QSizeF(nan, 58), QSizeF(536, inf)}) {
        panel->resize(bad);
        EXPECT_EQ(panel->preferred(), QSizeF(536.2, 57.6));
        EXPECT_EQ(panel->geometry().size(), QSize(537, 58));
    }
}

TEST_F(HUDPanelTest, TooWideAContentIsCutToTheArea) {
    panel->resize(QSizeF(2400, 70));
    const QRect a = area(screens.layout[0]);
    EXPECT_EQ(panel->geometry(), QRect(a.left(), a.top(), a.width(), 70));
    // The anchor stays at the centre, so the bar comes back there when it shrinks.
    panel->resize(QSizeF(500, 58));
    EXPECT_EQ(panel->geometry(), QRect(a.left() + (a.width() - 500) / 2, a.top(), 500, 58));
}

TEST_F(HUDPanelTest, ADropOffScreenSnapsBackAndLaterGrowthHangsFromTheNewAnchor) {
    panel->show();
    panel->resize(QSizeF(536, 58));
    auto* grip = panel->findChild<HUDGrip*>();
    ASSERT_NE(grip, nullptr);
    const QPointF start = grip->mapToGlobal(QPointF(7, 11));
    const QPointF offset = start - QPointF(panel->geometry().topLeft());
    mouse(grip, QEvent::MouseButtonPress, start);
    // Dropped with its top-left 100 px beyond the screen's right and bottom edges.
    const QPointF drop = QPointF(2020, 1180) + offset;
    mouse(grip, QEvent::MouseMove, drop);
    mouse(grip, QEvent::MouseButtonRelease, drop, Qt::NoButton);
    const QRect a = area(screens.layout[0]);
    ASSERT_TRUE(panel->anchor().has_value());
    EXPECT_EQ(*panel->anchor(), QPointF(2020 + 268, 1180));
    EXPECT_EQ(panel->geometry(), QRect(a.right() + 1 - 536, a.bottom() + 1 - 58, 536, 58));

    // Dragged to the middle, a taller content grows downward from there.
    const QPointF again = grip->mapToGlobal(QPointF(7, 11));
    mouse(grip, QEvent::MouseButtonPress, again);
    const QPointF middle = QPointF(600, 400) + (again - QPointF(panel->geometry().topLeft()));
    mouse(grip, QEvent::MouseMove, middle);
    mouse(grip, QEvent::MouseButtonRelease, middle, Qt::NoButton);
    panel->resize(QSizeF(536, 200));
    EXPECT_EQ(panel->geometry(), QRect(600, 400, 536, 200));
}

TEST_F(HUDPanelTest, AScreenChangeReplacesWithTheSameAnchorAndSize) {
    panel->resize(QSizeF(536.2, 57.6));
    const QPointF anchor = *panel->anchor();
    // The top panel grows to 100 px: the bar is pushed down inside the new area.
    screens.change({{QRect(0, 0, 1920, 1080), QRect(0, 100, 1920, 980)}});
    EXPECT_EQ(*panel->anchor(), anchor);
    EXPECT_EQ(panel->preferred(), QSizeF(536.2, 57.6));
    EXPECT_EQ(panel->geometry(), QRect(qRound(anchor.x() - 537 / 2.0), 105, 537, 58));
}

TEST_F(HUDPanelTest, AGripInAnotherWindowDoesNothing) {
    QWidget other;
    other.setGeometry(100, 100, 200, 100);
    auto* grip = new HUDGrip(&other);
    grip->setGeometry(0, 0, 14, 22);
    other.show();
    const QPoint before = other.pos();
    mouse(grip, QEvent::MouseButtonPress, grip->mapToGlobal(QPointF(5, 5)));
    mouse(grip, QEvent::MouseMove, QPointF(700, 700));
    mouse(grip, QEvent::MouseButtonRelease, QPointF(700, 700), Qt::NoButton);
    EXPECT_EQ(other.pos(), before);
}

TEST(HUDPanelHints, EachShowingMarksTheWindowAndTheShadowFollowsTheCompositor) {
    uiApp();
    Sim::SimAppearance appearance;
    FakeScreens screens;
    RecordedHints hints;
    HUDPanel panel(appearance, &screens, &hints);
    EXPECT_TRUE(hints.marked.empty());
    for (bool composited : {false, true, false}) {
        SCOPED_TRACE(composited);
        hints.composited = composited;
        const std::size_t before = hints.marked.size();
        panel.show();
        ASSERT_GT(hints.marked.size(), before);
        EXPECT_EQ(hints.marked.back(), panel.winId());
        EXPECT_EQ(panel.content().shadowed(), composited);
        // Just below the editor's card, in the padding: the shadow, or nothing.
        QWidget* editor = panel.content().field()->parentWidget();
        const QPoint below = editor->mapTo(&panel.content(), QPoint(editor->width() / 2, editor->height() + 2));
        const QImage image = panel.content().grab().toImage();
        EXPECT_EQ(image.pixelColor(below).alpha() > 0, composited);
        panel.hide();
    }
}

namespace {

// How a bar cut to `cut` (device pixels) shows what its view draws: the drawn pixels left outside the cut,
// the see-through ones kept inside it, and the pixels kept in all.
struct CutCount {
    int drawnOutside = 0;
    int clearInside = 0;
    int kept = 0;
};

CutCount countCut(HUDPanel& panel, const QRegion& cut) {
    const QImage image = ui::rendered(panel.content());
    const qreal ratio = panel.devicePixelRatioF();
    CutCount count;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            const bool inside = cut.contains(QPoint(qFloor((x + 0.5) * ratio), qFloor((y + 0.5) * ratio)));
            count.kept += inside;
            if (alpha >= 128 && !inside) ++count.drawnOutside;
            if (alpha == 0 && inside) ++count.clearInside;
        }
    return count;
}

}  // namespace

TEST_F(HUDPanelTest, WithoutACompositorTheWindowKeepsOnlyWhatItDrawsInEveryLayout) {
    ui::RecordingShape shape;
    RecordedHints flat, composited;
    composited.composited = true;
    HUDPanel plain(calls.actions(), calls.onInputChange(), appearance, &screens, &flat, &shape);
    HUDPanel shadowed(calls.actions(), calls.onInputChange(), appearance, &screens, &composited, &shape);
    const QStringList logs{QStringLiteral("打开计算器"), QStringLiteral("点击 7"), QStringLiteral("点击 ＝")};
    struct Layout {
        const char* name;
        std::function<void(HUDPanel&)> enter;
        QString shows;  // a control only this layout brings
    };
    const std::vector<Layout> layouts{
        {"idle", [&](HUDPanel& p) { p.update(snapshot()); }, QStringLiteral("语音输入")},
        {"idle with a goal typed, wide",
         [&](HUDPanel& p) {
             p.update(snapshot(QStringLiteral("就绪"), false, false, false, {}, QStringLiteral("打开计算器")));
             p.viewModel().setExpandedWidth(true);
         },
         QStringLiteral("执行")},
        {"the field focused",
         [&](HUDPanel& p) {
             p.activateWindow();
             p.content().field()->setFocus();
         },
         QStringLiteral("隐藏悬浮窗")},
        {"the tools row open", [&](HUDPanel& p) { click(named<QAbstractButton>(p, QStringLiteral("更多工具"))); },
         QStringLiteral("设置")},
        {"running", [&](HUDPanel& p) { p.update(snapshot(QStringLiteral("执行中"), true, false, false, logs)); },
         QStringLiteral("停止")},
        {"running with the log open", [&](HUDPanel& p) { p.viewModel().setLogsExpanded(true); },
         QStringLiteral("收起记录")},
        {"a notice after the run",
         [&](HUDPanel& p) {
             p.viewModel().setLogsExpanded(false);
             p.update(snapshot(QStringLiteral("未完成"), false, false, false, logs));
         },
         QStringLiteral("未完成 · 查看记录")},
    };
    for (HUDPanel* p : {&plain, &shadowed}) {
        SCOPED_TRACE(p == &plain ? "without a compositor" : "with a compositor");
        p->show();
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(layout.name);
            layout.enter(*p);
            // Cut while the layout changes, not only once it rests; mid-change the smoothed edge of a part
            // drawn scaled may fall a pixel beside its cut here and there.
            int frames = 0;
            while (p->content().animating() && frames < 400) {
                spinFor(5);
                ++frames;
                if (p != &plain || !shape.shapes.count(p->winId())) continue;
                EXPECT_LE(countCut(*p, shape.shapes[p->winId()]).drawnOutside, 8) << "frame " << frames;
            }
            ASSERT_TRUE(spinUntil([&] { return !p->content().animating(); }));
            spinFor(30);  // the last size report
            const QAbstractButton* brought = named<QAbstractButton>(*p, layout.shows);
            ASSERT_TRUE(brought && brought->isVisibleTo(p));
            if (p != &plain) {
                EXPECT_FALSE(shape.shapes.count(p->winId()));
                EXPECT_TRUE(p->content().shadowed());
                continue;
            }
            EXPECT_FALSE(p->content().shadowed());
            // The mark sways on at rest: the cut for the frame about to be rendered.
            emit p->content().drawnChanged();
            ASSERT_TRUE(shape.shapes.count(p->winId()));
            const QRegion cut = shape.shapes[p->winId()];
            const CutCount count = countCut(*p, cut);
            EXPECT_EQ(count.drawnOutside, 0);
            // The rounded parts, not the window's box around them (half of it see-through in the running
            // layout): what stays see-through inside the cut is only the edge of an outline and the gaps of
            // the mark's petals.
            EXPECT_LT(count.clearInside, count.kept / 10) << "kept " << count.kept << " of " << p->width() << "x"
                                                         << p->height();
            for (const QPoint corner : {QPoint(0, 0), QPoint(p->width() - 1, 0), QPoint(0, p->height() - 1),
                                        QPoint(p->width() - 1, p->height() - 1)})
                EXPECT_FALSE(cut.contains(corner * p->devicePixelRatioF())) << corner.x() << "," << corner.y();
            // Nothing the user can click is cut away.
            for (QWidget* target : p->findChildren<QWidget*>()) {
                const bool clickable = qobject_cast<QAbstractButton*>(target) || target == p->content().field() ||
                                       qobject_cast<HUDGrip*>(target);
                if (!clickable || !target->isVisibleTo(p)) continue;
                const QRect at(target->mapTo(p, QPoint(0, 0)), target->size());
                SCOPED_TRACE(target->accessibleName().toStdString());
                EXPECT_TRUE(cut.contains((QPointF(at.center()) * p->devicePixelRatioF()).toPoint()));
            }
        }
        p->hide();
    }
}
