#include "App/HUD/ApprovalPanel.h"
#include "Platform/Sim/SimAppearance.h"
#include "ui/HudFixtures.h"
#include "ui/OverlayFixture.h"
#include "ui/UiApp.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace HudTest;
using namespace std::chrono_literals;

namespace {

class ApprovalPanelTest : public ::testing::Test {
protected:

    std::function<void(bool)> record(const QString& name) {
        return [this, name](bool allowed) { answers << name + (allowed ? QStringLiteral(" true") : QStringLiteral(" false")); };
    }
    QPushButton* button(const QString& text) {
        for (QPushButton* b : card.findChildren<QPushButton*>())
            if (b->text() == text && b->isVisibleTo(&card)) return b;
        return nullptr;
    }
    QString countdown() {
        for (QLabel* label : card.findChildren<QLabel*>(QStringLiteral("countdown")))
            if (label->isVisibleTo(&card)) return label->text();
        return {};
    }

    QApplication& app = uiApp();  // first: the card below is a widget
    Sim::SimAppearance appearance;
    FakeScreens screens;
    // A countdown step of 40 ms stands for the second.
    ApprovalPanel card{appearance, &screens, 40ms};
    QStringList answers;
};

}  // namespace

TEST_F(ApprovalPanelTest, CountsDownToASingleRefusal) {
    QStringList seen;
    card.present(QStringLiteral("点击“删除”"), 15, nullptr, record(QStringLiteral("a")));
    EXPECT_TRUE(card.isVisible());
    seen << countdown();
    QObject::connect(card.model(), &ApprovalCardModel::changed, [&] { seen << countdown(); });
    ASSERT_TRUE(spinUntil([&] { return !answers.isEmpty(); }, 3000));
    spinFor(200);
    EXPECT_EQ(answers, QStringList{QStringLiteral("a false")});
    EXPECT_FALSE(card.isVisible());
    ASSERT_EQ(seen.size(), 16);
    EXPECT_EQ(seen.front(), QStringLiteral("15s 后跳过"));
    EXPECT_EQ(seen[1], QStringLiteral("14s 后跳过"));
    EXPECT_EQ(seen.back(), QStringLiteral("0s 后跳过"));
    // In monospaced digits: the countdown keeps its width from second to second.
    const QLabel* label = card.findChild<QLabel*>(QStringLiteral("countdown"));
    ASSERT_TRUE(label);
    EXPECT_EQ(digitAdvances(label->font()).size(), 1u);
}

TEST_F(ApprovalPanelTest, AllowAtThreeSecondsLeftAnswersOnceAndNoTimeoutFollows) {
    card.present(QStringLiteral("输入文本"), 5, nullptr, record(QStringLiteral("a")));
    ASSERT_TRUE(spinUntil([&] { return card.model()->remaining() == 3; }, 2000));
    click(button(QStringLiteral("允许")));
    EXPECT_EQ(answers, QStringList{QStringLiteral("a true")});
    EXPECT_FALSE(card.isVisible());
    spinFor(400);
    EXPECT_EQ(answers, QStringList{QStringLiteral("a true")});
}

TEST_F(ApprovalPanelTest, SkipRefusesAndAPresentOverAShowingCardDropsTheFirst) {
    card.present(QStringLiteral("第一步"), 15, nullptr, record(QStringLiteral("first")));
    card.present(QStringLiteral("第二步"), 15, nullptr, record(QStringLiteral("second")));
    click(button(QStringLiteral("跳过")));
    spinFor(100);
    EXPECT_EQ(answers, QStringList{QStringLiteral("second false")});
}

TEST_F(ApprovalPanelTest, DismissAnswersNothingAndANonPositiveTimeoutRefusesAtOnce) {
    card.present(QStringLiteral("x"), 15, nullptr, record(QStringLiteral("a")));
    card.dismiss();
    spinFor(150);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_FALSE(card.isVisible());

    card.present(QStringLiteral("x"), 0, nullptr, record(QStringLiteral("zero")));
    ASSERT_TRUE(spinUntil([&] { return !answers.isEmpty(); }, 30));  // well before one step
    EXPECT_EQ(answers, QStringList{QStringLiteral("zero false")});
    EXPECT_FALSE(card.isVisible());
}

TEST_F(ApprovalPanelTest, HangsUnderTheBarInsideTheAreaOrSitsAtTheTopCentre) {
    // Available area (0, 32)-(1920, 1080) inset by 12: x 12..1908, y 44..1068.
    struct Case {
        const char* name;
        QRect bar;  // none when empty
        QPoint expected;
    };
    const std::vector<Case> cases{
        {"under a bar in the middle", QRect(700, 200, 536, 58), QPoint(700 + 268 - 200, 258 + 10)},
        {"a bar at the left edge: clamped 12 inside", QRect(0, 200, 100, 58), QPoint(12, 268)},
        {"a bar at the right edge", QRect(1850, 200, 70, 58), QPoint(1908 - 400, 268)},
        {"a bar near the bottom: above the bottom, over the bar", QRect(700, 1000, 536, 58), QPoint(768, -1)},
        {"no bar: top centre, 36 below the available top", QRect(), QPoint(960 - 200, 32 + 36)},
    };
    // With a compositing manager the window grows a margin for the card's shadow; the card stays put.
    RecordedHints hints;
    hints.composited = true;
    ApprovalPanel shadowed(appearance, &screens, 40ms, &hints);
    for (ApprovalPanel* panel : {&card, &shadowed})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (panel == &shadowed ? " with a shadow" : ""));
            QWidget bar(nullptr, Qt::Tool | Qt::FramelessWindowHint);
            if (!c.bar.isEmpty()) {
                bar.setGeometry(c.bar);
                bar.show();
            }
            panel->present(QStringLiteral("一步"), 15, c.bar.isEmpty() ? nullptr : &bar, record(QStringLiteral("a")));
            const QRect frame = panel->cardFrame();
            EXPECT_EQ(frame.width(), 400);
            EXPECT_GE(frame.height(), 140);
            EXPECT_EQ(frame.x(), c.expected.x());
            if (c.expected.y() >= 0)
                EXPECT_EQ(frame.y(), c.expected.y());
            else
                EXPECT_EQ(frame.y() + frame.height(), 1068);
            const int margin = panel == &shadowed ? 12 : 0;
            EXPECT_EQ(panel->geometry(), frame.adjusted(-margin, -margin, margin, margin));
            EXPECT_EQ(panel->card()->graphicsEffect() != nullptr, panel == &shadowed);
            panel->dismiss();
        }
}

// The bar changes into its taller running layout while the first card of a run comes up: the card waits
// until the bar holds still and comes up below it, where it stays; afterwards it follows the bar the user
// drags. It never covers the bar's status or its stop button.
TEST_F(ApprovalPanelTest, ComesUpOnceTheBarHoldsStillAndFollowsItWhenItMoves) {
    QWidget bar(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    bar.setGeometry(700, 44, 536, 58);
    bar.show();
    card.present(QStringLiteral("一步"), 15, &bar, record(QStringLiteral("a")));
    // The bar's spring: a new size every 30 ms for 300 ms.
    for (int i = 1; i <= 10; ++i) {
        spinFor(30);
        bar.setGeometry(700 + 14 * i, 44, 536 - 28 * i, 58 + 4 * i);
        EXPECT_FALSE(card.isVisible()) << "shown while the bar was still changing, at step " << i;
    }
    ASSERT_TRUE(spinUntil([&] { return card.isVisible(); }, 1000));
    EXPECT_EQ(card.cardFrame().topLeft(), QPoint(768, 44 + 98 + 10));
    EXPECT_GE(card.model()->remaining(), 13) << "the countdown ran while the card was not shown";

    struct Case {
        const char* name;
        QRect bar;
        QPoint expected;
    };
    const std::vector<Case> cases{
        {"dragged to the left", QRect(100, 300, 256, 96), QPoint(28, 406)},
        {"dragged near the bottom: above the area's bottom", QRect(100, 1000, 256, 60), QPoint(28, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar.setGeometry(c.bar);
        const QRect frame = card.cardFrame();
        EXPECT_EQ(frame.x(), c.expected.x());
        if (c.expected.y() >= 0)
            EXPECT_EQ(frame.y(), c.expected.y());
        else
            EXPECT_EQ(frame.y() + frame.height(), 1068);
    }
    // Once answered it stays where it was, whatever the bar does.
    click(button(QStringLiteral("允许")));
    const QRect answered = card.geometry();
    bar.setGeometry(700, 44, 536, 58);
    EXPECT_EQ(card.geometry(), answered);
    EXPECT_EQ(answers, QStringList{QStringLiteral("a true")});

    // A card dismissed while it waits for the bar never comes up.
    card.present(QStringLiteral("又一步"), 15, &bar, record(QStringLiteral("b")));
    card.dismiss();
    spinFor(300);
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(answers, QStringList{QStringLiteral("a true")});
}

TEST_F(ApprovalPanelTest, ALongDescriptionIsCutToFourLinesAndTheCardGrowsWithIt) {
    card.present(QStringLiteral("短"), 15, nullptr, record(QStringLiteral("a")));
    const int shortHeight = card.geometry().height();
    card.present(QString(2000, QChar(0x5B57)), 15, nullptr, record(QStringLiteral("b")));
    const int longHeight = card.geometry().height();
    QLabel* detail = nullptr;
    for (QLabel* label : card.findChildren<QLabel*>(QStringLiteral("detail")))
        if (label->isVisibleTo(&card)) detail = label;
    ASSERT_NE(detail, nullptr);
    const int height = detail->heightForWidth(detail->width());
    EXPECT_LE(height, 4 * detail->fontMetrics().lineSpacing() + 2);
    EXPECT_GT(height, 3 * detail->fontMetrics().lineSpacing());
    EXPECT_GE(shortHeight, 140);
    EXPECT_GT(longHeight, shortHeight);
    EXPECT_TRUE(detail->text().endsWith(QStringLiteral("…")));
}

TEST_F(ApprovalPanelTest, TakesThePointerOnlyOnItsRoundedRectSoClicksBesideItReachTheWindowBelow) {
    ui::RecordingShape shape;
    RecordedHints flat, composited;
    composited.composited = true;
    ApprovalPanel plain(appearance, &screens, 40ms, &flat, &shape);
    ApprovalPanel shadowed(appearance, &screens, 40ms, &composited, &shape);
    for (ApprovalPanel* panel : {&plain, &shadowed})
        for (const QString& detail : {QStringLiteral("一步"), QString(300, QChar(0x5B57))}) {
            SCOPED_TRACE((panel == &shadowed ? "with a shadow, " : "flat, ") + std::to_string(detail.size()));
            panel->present(detail, 15, nullptr, record(QStringLiteral("a")));
            ASSERT_TRUE(shape.inputs.count(panel->winId()));
            const QRegion input = shape.inputs[panel->winId()];
            EXPECT_EQ(input, panel->inputArea());
            // The card in window coordinates.
            const QRect card(panel->cardFrame().topLeft() - panel->geometry().topLeft(), panel->cardFrame().size());
            EXPECT_EQ(input.boundingRect(), card);
            struct Point {
                const char* name;
                QPoint at;
                bool takes;
            };
            const std::vector<Point> points{
                {"the middle", card.center(), true},
                {"the left edge's middle", QPoint(card.left(), card.center().y()), true},
                {"the bottom edge's middle", QPoint(card.center().x(), card.bottom()), true},
                {"inside the top-left curve", card.topLeft() + QPoint(6, 6), true},
                {"the top-left corner, outside the curve", card.topLeft() + QPoint(1, 1), false},
                {"the bottom-right corner, outside the curve", card.bottomRight() - QPoint(1, 1), false},
                {"beside the card, in the shadow's margin", QPoint(card.left() - 6, card.center().y()), false},
                {"below the card", QPoint(card.center().x(), card.bottom() + 6), false},
            };
            for (const Point& p : points) {
                SCOPED_TRACE(p.name);
                EXPECT_EQ(input.contains(p.at), p.takes);
            }
            // Without a compositor the window is cut to the same rounded rect, or its corners show black;
            // with one, its shadow draws around the card.
            if (panel == &plain) {
                ASSERT_TRUE(shape.shapes.count(panel->winId()));
                EXPECT_EQ(shape.shapes[panel->winId()], input);
            } else {
                EXPECT_FALSE(shape.shapes.count(panel->winId()));
            }
            panel->dismiss();
        }
}
