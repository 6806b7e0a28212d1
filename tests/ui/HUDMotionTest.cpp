#include "App/HUD/HUDContent.h"
#include "App/HUD/HUDMotion.h"
#include "App/HUD/HUDViewModel.h"
#include "Platform/Sim/SimAppearance.h"
#include "ui/HudFixtures.h"
#include "ui/UiApp.h"

#include <QGraphicsEffect>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace HudTest;
using namespace std::chrono_literals;

TEST(Spring, FollowsTheDampedSpringOfItsResponseAndDamping) {
    struct Case {
        double response, damping, seconds, expected;
    } cases[] = {
        {0.24, 1, 0, 0},        {0.24, 1, 0.05, 0.37636}, {0.24, 1, 0.1, 0.73607},
        {0.24, 1, 0.24, 0.98640}, {0.24, 0.5, 0.05, 0.50814}, {0.24, 0.5, 0.1, 1.05364},  // swings past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.response << " " << c.damping << " at " << c.seconds);
        EXPECT_NEAR(Spring(c.response, c.damping).value(c.seconds), c.expected, 1e-4);
    }
    // Critically damped it never passes the end, and rests within a thousandth after 353 ms.
    const Spring bar = Spring::bar();
    for (double t = 0; t < 2; t += 0.01) EXPECT_LE(bar.value(t), 1.0);
    EXPECT_EQ(bar.settling(), 353ms);
    EXPECT_GE(1 - bar.value(0.352), 1e-3);
    EXPECT_LT(1 - bar.value(0.353), 1e-3);
}

TEST(Spring, AnimationRunsItsValueAlongTheSpringAndEndsExactly) {
    uiApp();
    SpringAnimation animation(Spring::bar());
    EXPECT_EQ(animation.duration(), 353);
    animation.setStartValue(10.0);
    animation.setEndValue(0.0);
    animation.setCurrentTime(100);
    EXPECT_NEAR(animation.currentValue().toDouble(), 10 - 10 * 0.73607, 1e-3);
    animation.setCurrentTime(353);
    EXPECT_EQ(animation.currentValue().toDouble(), 0.0);
}

TEST(Transition, DrawsThePartFadedAndScaledAboutItsTopCentre) {
    uiApp();
    QWidget host;
    host.resize(100, 100);
    auto* part = new QWidget(&host);
    part->setGeometry(0, 0, 100, 100);
    part->setAutoFillBackground(true);
    QPalette red;
    red.setColor(QPalette::Window, Qt::red);
    part->setPalette(red);
    auto* transition = new Transition(0.5);
    transition->setProgress(0.5);
    EXPECT_DOUBLE_EQ(transition->opacity(), 0.5);
    EXPECT_DOUBLE_EQ(transition->scale(), 0.75);
    part->setGraphicsEffect(transition);

    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // 75 points square, hanging from the top centre: x 12.5 to 87.5, y 0 to 75, at half opacity.
    const QColor inside = image.pixelColor(50, 2);
    EXPECT_NEAR(inside.alphaF(), 0.5, 0.02);
    EXPECT_EQ(inside.red(), 255);
    EXPECT_EQ(image.pixelColor(50, 80).alpha(), 0);
    EXPECT_EQ(image.pixelColor(5, 2).alpha(), 0);
    EXPECT_EQ(image.pixelColor(95, 2).alpha(), 0);
    EXPECT_GT(image.pixelColor(15, 70).alpha(), 0);

    transition->setProgress(0);
    image.fill(Qt::transparent);
    host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(50, 2).alpha(), 0);
}

namespace {

// A bar's content on its own, with or without Reduce Motion.
struct Bar {
    explicit Bar(bool still) {
        uiApp();
        appearance.setReduceMotion(still);
        content = std::make_unique<HUDContent>(model, [this](const QSizeF& size) { reports.push_back(size); },
                                               appearance, 200ms);
        content->resize(800, 400);
        content->show();
        spinFor(10);
    }

    // Widgets of the content drawn through a transition just now.
    int inTransition() const {
        int count = 0;
        for (QWidget* widget : content->findChildren<QWidget*>())
            if (widget->graphicsEffect()) ++count;
        return count;
    }

    HUDViewModel model;
    Sim::SimAppearance appearance;
    std::vector<QSizeF> reports;
    std::unique_ptr<HUDContent> content;
};

}  // namespace

TEST(HUDMotion, UnderReduceMotionTheLayoutChangesAtOnce) {
    Bar bar(true);
    bar.model.setStatus(QStringLiteral("执行中"));
    bar.model.setRunning(true);
    EXPECT_FALSE(bar.content->animating());
    EXPECT_EQ(bar.inTransition(), 0);
    EXPECT_TRUE(named(*bar.content, QStringLiteral("停止"))->isVisibleTo(bar.content.get()));
    EXPECT_FALSE(bar.content->field()->isVisibleTo(bar.content.get()));
    spinFor(20);
    EXPECT_EQ(bar.reports.back(), QSizeF(bar.content->measured()));
}

TEST(HUDMotion, ARunsStartFadesTheEditorOutAndTheMarkInWithRoomForBoth) {
    Bar bar(false);
    bar.model.setStatus(QStringLiteral("执行中"));
    bar.model.setRunning(true);
    // The parts swap at once; the incoming one is drawn through its transition, the outgoing as a picture.
    EXPECT_TRUE(bar.content->animating());
    EXPECT_TRUE(named(*bar.content, QStringLiteral("停止"))->isVisibleTo(bar.content.get()));
    EXPECT_FALSE(bar.content->field()->isVisibleTo(bar.content.get()));
    EXPECT_GE(bar.inTransition(), 2);  // the running view fading in, the editor's picture fading out
    spinFor(20);
    const QSize running = bar.content->measured();
    EXPECT_LT(running.width(), 534);
    // While the editor's picture fades, the window keeps room for the 520-point card: it shrinks towards
    // that width with the spring, no further.
    EXPECT_GE(bar.reports.back().width(), 520);
    EXPECT_LT(bar.reports.back().width(), 534);
    EXPECT_GE(bar.reports.back().height(), running.height());
    spinFor(300);
    EXPECT_NEAR(bar.reports.back().width(), 520, 1);
    ASSERT_TRUE(spinUntil([&] { return !bar.content->animating(); }, 2000));
    spinFor(20);
    EXPECT_EQ(bar.inTransition(), 0);
    EXPECT_EQ(bar.reports.back(), QSizeF(running));
}

TEST(HUDMotion, TheAnimatedEndStateIsTheImmediateOne) {
    // Focus, the tools row, a run and its end: the same steps with and without motion.
    const auto steps = [](Bar& bar, bool wait) {
        bar.content->activateWindow();
        bar.content->field()->setFocus();
        if (wait) spinFor(60);
        click(named(*bar.content, QStringLiteral("更多工具")));
        if (wait) spinFor(60);
        bar.model.setStatus(QStringLiteral("执行中"));
        bar.model.setRunning(true);
        if (wait) spinFor(60);
        bar.model.setRunning(false);
        bar.model.setStatus(QStringLiteral("就绪"));
    };
    Bar still(true);
    steps(still, false);
    EXPECT_FALSE(still.content->animating());
    spinFor(20);
    const QImage immediate = still.content->grab().toImage();

    Bar moving(false);
    steps(moving, true);
    EXPECT_TRUE(moving.content->animating());
    ASSERT_TRUE(spinUntil([&] { return !moving.content->animating(); }, 2000));
    spinFor(20);
    EXPECT_EQ(moving.inTransition(), 0);
    EXPECT_EQ(moving.content->measured(), still.content->measured());
    EXPECT_EQ(moving.reports.back(), still.reports.back());
    EXPECT_EQ(moving.content->grab().toImage(), immediate);
}

TEST(HUDMotion, TheWindowsSizeFollowsTheSpringToTheImmediateLayout) {
    // The tools row opening, and closing again: with motion the reported size runs strictly between the
    // old and the new layout's along the spring, and ends exactly on the layout Reduce Motion gives at once.
    const auto toggleTools = [](Bar& bar) { click(named(*bar.content, QStringLiteral("更多工具"))); };
    for (bool still : {true, false}) {
        SCOPED_TRACE(still ? "Reduce Motion" : "with motion");
        Bar bar(still);
        bar.model.setMode(RunMode::guide);  // keeps the tools button shown
        spinFor(20);
        ASSERT_FALSE(bar.content->animating());
        for (bool opening : {true, false}) {
            SCOPED_TRACE(opening ? "opening" : "closing");
            const QSizeF start = bar.reports.back();
            const std::size_t before = bar.reports.size();
            toggleTools(bar);
            const QSizeF end = QSizeF(bar.content->measured());
            ASSERT_NE(start.height(), end.height());
            if (still) {
                EXPECT_FALSE(bar.content->animating());
                spinFor(20);
                ASSERT_EQ(bar.reports.size(), before + 1) << "Reduce Motion reports the new size once, at once";
                EXPECT_EQ(bar.reports.back(), end);
                continue;
            }
            // The first step on the way, a frame into the spring's 353 ms.
            ASSERT_TRUE(spinUntil([&] { return bar.reports.size() > before; }, 1000));
            const QSizeF mid = bar.reports[before];
            EXPECT_LT(std::min(start.height(), end.height()), mid.height());
            EXPECT_GT(std::max(start.height(), end.height()), mid.height());
            // It never passes the end on the way.
            for (std::size_t i = before; i < bar.reports.size(); ++i)
                EXPECT_LE(std::abs(bar.reports[i].height() - start.height()), std::abs(end.height() - start.height()));
            ASSERT_TRUE(spinUntil([&] { return !bar.content->animating(); }, 2000));
            spinFor(20);
            EXPECT_GT(bar.reports.size(), before + 2) << "the size did not move in steps";
            EXPECT_EQ(bar.reports.back(), end);
        }
    }
}

TEST(HUDMotion, PartsThatStayGlideFromTheirOldPlaceToTheImmediateLayout) {
    // The log stays open while the tools row opens above it and closes again: with motion it is drawn
    // strictly between its old and new place on the way, whole inside the column, and comes to rest exactly
    // where Reduce Motion puts it at once.
    const auto toggleTools = [](Bar& bar) { click(named(*bar.content, QStringLiteral("更多工具"))); };
    const auto logTop = [](Bar& bar) {
        QWidget* log = named(*bar.content, QStringLiteral("收起记录"))->parentWidget();
        return log->mapTo(bar.content.get(), QPoint(0, 0)).y();
    };
    Bar still(true);
    Bar moving(false);
    for (Bar* bar : {&still, &moving}) {
        bar->model.setMode(RunMode::guide);  // keeps the tools button shown
        bar->model.setLogsExpanded(true);
    }
    ASSERT_TRUE(spinUntil([&] { return !moving.content->animating(); }, 2000));
    for (bool opening : {true, false}) {
        SCOPED_TRACE(opening ? "opening" : "closing");
        const int start = logTop(moving);
        ASSERT_EQ(logTop(still), start);
        toggleTools(still);
        EXPECT_FALSE(still.content->animating());
        const int end = logTop(still);
        ASSERT_NE(start, end);

        toggleTools(moving);
        EXPECT_EQ(logTop(moving), start) << "it starts where it was drawn";
        spinFor(60);
        const int mid = logTop(moving);
        EXPECT_LT(std::min(start, end), mid);
        EXPECT_GT(std::max(start, end), mid);
        QWidget* log = named(*moving.content, QStringLiteral("收起记录"))->parentWidget();
        EXPECT_TRUE(log->parentWidget()->rect().contains(log->geometry())) << "cut off by the column";
        EXPECT_EQ(moving.content->measured(), still.content->measured());
        ASSERT_TRUE(spinUntil([&] { return !moving.content->animating(); }, 2000));
        EXPECT_EQ(logTop(moving), end);
        spinFor(20);
        EXPECT_EQ(moving.content->grab().toImage(), still.content->grab().toImage());
    }
}
