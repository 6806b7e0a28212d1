#include "App/HUD/Beacon.h"
#include "App/HUD/HUDContent.h"
#include "App/HUD/HUDGrip.h"
#include "App/HUD/HUDViewModel.h"
#include "Platform/Sim/SimAppearance.h"
#include "ui/HudFixtures.h"
#include "ui/UiApp.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace HudTest;
using namespace std::chrono_literals;

namespace {

class HUDContentTest : public ::testing::Test {
protected:
    explicit HUDContentTest(std::chrono::milliseconds noticeFor = 200ms) {
        uiApp();
        content = std::make_unique<HUDContent>(model, [this](const QSizeF& size) { reports.push_back(size); },
                                               appearance, noticeFor);
        content->resize(800, 400);
        content->show();
        spinFor(10);
    }

    bool shown(const QString& accessibleName) {
        QWidget* widget = named(*content, accessibleName);
        return widget && widget->isVisibleTo(content.get());
    }

    QStringList logRows() {
        QStringList rows;
        for (QLabel* label : content->findChildren<QLabel*>(QStringLiteral("logRow")))
            if (label->isVisibleTo(content.get())) rows << label->text();
        return rows;
    }

    HUDViewModel model;
    Sim::SimAppearance appearance;
    std::vector<QSizeF> reports;
    std::unique_ptr<HUDContent> content;
};

class HUDNoticeTimeTest : public HUDContentTest {
protected:
    HUDNoticeTimeTest() : HUDContentTest(3s) {}
};

}  // namespace

TEST(HUDContentStatus, WorkingStandsForTheRunningStatusAndLongOnesAreCut) {
    uiApp();
    EXPECT_EQ(HUDContent::displayedStatus(QStringLiteral("执行中")), QStringLiteral("Working"));
    for (const QString& other : {QStringLiteral("等待确认"), QStringLiteral("执行中 "), QStringLiteral("打开计算器")})
        EXPECT_EQ(HUDContent::displayedStatus(other), other);
    EXPECT_EQ(HUDContent::statusWidth(QString(200, QChar('W'))), 210);
    EXPECT_LT(HUDContent::statusWidth(QStringLiteral("Working")), 210);
    EXPECT_GT(HUDContent::statusWidth(QStringLiteral("Working")), 2);
}

TEST_F(HUDContentTest, NoticeShowsQualifyingStatusesForItsTime) {
    struct Case {
        QString status;
        bool running;
        bool listening;
        QString notice;
    };
    const std::vector<Case> cases{
        {QStringLiteral("已完成"), false, false, QStringLiteral("已完成")},
        {QStringLiteral("未完成"), false, false, QStringLiteral("未完成 · 查看记录")},
        {QStringLiteral("未配置"), false, false, QStringLiteral("未配置 · 查看记录")},
        {QStringLiteral("语音不可用"), false, false, QStringLiteral("语音不可用 · 查看记录")},
        {QStringLiteral("已停止"), false, false, QStringLiteral("已停止")},
        {QStringLiteral("就绪"), false, false, QString()},
        {QStringLiteral("执行中"), true, false, QString()},
        {QStringLiteral("正在聆听"), false, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        model.setRunning(c.running);
        model.setListening(c.listening);
        model.setStatus(c.status);
        EXPECT_EQ(content->notice(), c.notice);
        if (!c.notice.isEmpty()) {
            EXPECT_TRUE(shown(c.notice));
            EXPECT_TRUE(spinUntil([&] { return content->notice().isEmpty(); }, 1000));
        }
        model.setStatus(QStringLiteral("就绪"));
    }
}

TEST_F(HUDContentTest, AStatusChangeReplacesTheNoticeAndTheOldTimerNeverClearsIt) {
    model.setStatus(QStringLiteral("已完成"));
    spinFor(120);
    model.setStatus(QStringLiteral("未完成"));
    EXPECT_EQ(content->notice(), QStringLiteral("未完成 · 查看记录"));
    spinFor(120);  // past the first notice's end
    EXPECT_EQ(content->notice(), QStringLiteral("未完成 · 查看记录"));
    EXPECT_TRUE(spinUntil([&] { return content->notice().isEmpty(); }, 1000));

    // After dictation the controller's status comes back as a notice.
    model.setStatus(QStringLiteral("已完成"));
    model.setListening(true);
    model.setStatus(QStringLiteral("正在聆听"));
    EXPECT_EQ(content->notice(), QString());
    model.setListening(false);
    model.setStatus(QStringLiteral("已完成"));
    EXPECT_EQ(content->notice(), QStringLiteral("已完成"));
}

TEST_F(HUDContentTest, ARunsEndShowsItsNoticeWhicheverOfStatusAndRunningChangesFirst) {
    struct Case {
        const char* name;
        QString end;
        bool statusFirst;
        QString notice;
    };
    const Case cases[] = {
        {"done, the status first", QStringLiteral("已完成"), true, QStringLiteral("已完成")},
        {"done, the run flag first", QStringLiteral("已完成"), false, QStringLiteral("已完成")},
        {"stopped, the status first", QStringLiteral("已停止"), true, QStringLiteral("已停止")},
        {"unfinished, the status first", QStringLiteral("未完成"), true, QStringLiteral("未完成 · 查看记录")},
        {"unfinished, the run flag first", QStringLiteral("未完成"), false, QStringLiteral("未完成 · 查看记录")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setStatus(QStringLiteral("执行中"));
        model.setRunning(true);
        model.setStatus(QStringLiteral("第 1 步 · 读取窗口"));
        if (c.statusFirst) model.setStatus(c.end);
        model.setRunning(false);
        if (!c.statusFirst) model.setStatus(c.end);
        EXPECT_EQ(content->notice(), c.notice);
        // The pill, not the hidden running pill, which may still carry the final status.
        const auto pillShown = [&] {
            for (QWidget* widget : content->findChildren<QWidget*>())
                if (widget->accessibleName() == c.notice && widget->isVisibleTo(content.get())) return true;
            return false;
        };
        EXPECT_TRUE(pillShown());
    }
}

TEST_F(HUDNoticeTimeTest, NoticeLastsThreeSeconds) {
    model.setStatus(QStringLiteral("已完成"));
    spinFor(2800);
    EXPECT_EQ(content->notice(), QStringLiteral("已完成"));
    EXPECT_TRUE(spinUntil([&] { return content->notice().isEmpty(); }, 600));
}

TEST_F(HUDContentTest, TappingTheNoticeOpensTheLogAndHidesTheNotice) {
    model.setStatus(QStringLiteral("未完成"));
    QWidget* notice = named(*content, QStringLiteral("未完成 · 查看记录"));
    ASSERT_NE(notice, nullptr);
    click(notice);
    EXPECT_TRUE(model.logsExpanded());
    EXPECT_FALSE(notice->isVisibleTo(content.get()));
    EXPECT_EQ(content->notice(), QStringLiteral("未完成 · 查看记录"));
}

TEST_F(HUDContentTest, LogListsTheLastEighteenLinesOrSaysThereAreNone) {
    model.setLogsExpanded(true);
    EXPECT_EQ(logRows(), QStringList{QStringLiteral("尚无操作记录")});
    QStringList lines;
    for (int i = 1; i <= 25; ++i) lines << QStringLiteral("line %1").arg(i);
    model.setLogs(lines);
    EXPECT_EQ(logRows(), lines.mid(7));
    click(named(*content, QStringLiteral("收起记录")));
    EXPECT_FALSE(model.logsExpanded());

    // Opened again, it shows the newest lines at the bottom once the rows are laid out.
    model.setLogsExpanded(true);
    spinFor(20);
    const QScrollBar* bar = content->findChild<QScrollArea*>()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(HUDContentTest, ToolsButtonShowsOnlyWhenSomethingCallsForIt) {
    EXPECT_FALSE(shown(QStringLiteral("更多工具")));
    model.setManualAnnotate(true);
    EXPECT_TRUE(shown(QStringLiteral("更多工具")));
    model.setManualAnnotate(false);
    EXPECT_FALSE(shown(QStringLiteral("更多工具")));
    content->activateWindow();
    content->field()->setFocus();
    if (content->focused()) {
        EXPECT_TRUE(shown(QStringLiteral("更多工具")));
        EXPECT_TRUE(shown(QStringLiteral("隐藏悬浮窗")));
        content->field()->clearFocus();
    }
    // Opening the tools and picking Guide keeps the button from then on.
    model.setMode(RunMode::guide);
    EXPECT_TRUE(shown(QStringLiteral("更多工具")));
    click(named(*content, QStringLiteral("更多工具")));
    EXPECT_TRUE(content->tools());
    click(named(*content, QStringLiteral("Drive")));
    EXPECT_EQ(model.mode(), RunMode::drive);
    click(named(*content, QStringLiteral("更多工具")));
    EXPECT_FALSE(content->tools());
    EXPECT_FALSE(shown(QStringLiteral("更多工具")));
}

TEST_F(HUDContentTest, RunButtonAndTrailingPaddingFollowTheGoal) {
    auto* field = qobject_cast<QTextEdit*>(content->field());
    ASSERT_NE(field, nullptr);
    QWidget* editor = field->parentWidget();
    struct Case {
        QString typed;
        bool run;
        int trailing;
    };
    for (const Case& c : {Case{QStringLiteral("   "), false, 8}, Case{QStringLiteral("open"), true, 7},
                          Case{QString(), false, 8}}) {
        SCOPED_TRACE(c.typed.toStdString());
        field->setPlainText(c.typed);
        EXPECT_EQ(model.input(), c.typed);
        EXPECT_EQ(shown(QStringLiteral("执行")), c.run);
        EXPECT_EQ(editor->layout()->contentsMargins().right(), c.trailing);
        EXPECT_EQ(editor->layout()->contentsMargins().left(), 16);
    }
}

TEST_F(HUDContentTest, StartingARunClosesToolsAndLogAndTakesTheFocus) {
    model.setMode(RunMode::guide);
    click(named(*content, QStringLiteral("更多工具")));
    model.setLogsExpanded(true);
    content->activateWindow();
    content->field()->setFocus();
    model.setStatus(QStringLiteral("执行中"));
    model.setRunning(true);
    EXPECT_FALSE(content->tools());
    EXPECT_FALSE(model.logsExpanded());
    EXPECT_FALSE(content->focused());
    EXPECT_TRUE(shown(QStringLiteral("Working")));
    EXPECT_TRUE(shown(QStringLiteral("停止")));
    EXPECT_FALSE(shown(QStringLiteral("任务指令")));
    int stops = 0;
    model.onStop = [&] { ++stops; };
    click(named(*content, QStringLiteral("停止")));
    EXPECT_EQ(stops, 1);
    // Nothing reopens when the run ends.
    model.setRunning(false);
    EXPECT_FALSE(content->tools());
    EXPECT_FALSE(model.logsExpanded());
}

TEST_F(HUDContentTest, SizeIsReportedOnALaterTurnWithThePaddedContent) {
    reports.clear();
    model.setLogsExpanded(true);
    EXPECT_TRUE(reports.empty());  // never from inside the change
    spinFor(20);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), QSizeF(content->measured()));
    EXPECT_EQ(reports.back().width(), 520 + 14);
    model.setExpandedWidth(true);
    spinFor(20);
    EXPECT_EQ(reports.back().width(), 680 + 14);
}

TEST_F(HUDContentTest, TheRunningMarkIsLeftOutOfAccessibility) {
    model.setStatus(QStringLiteral("执行中"));
    model.setRunning(true);
    auto* beacon = content->findChild<Beacon*>();
    ASSERT_NE(beacon, nullptr);
    ASSERT_TRUE(beacon->isVisibleTo(content.get()));

    // Every object reachable through the accessible children, from the bar down.
    QList<QObject*> reached;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (!node) return;
        reached << node->object();
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(content.get()));
    EXPECT_FALSE(reached.contains(beacon));
    EXPECT_TRUE(reached.contains(beacon->parent()));
    EXPECT_TRUE(reached.contains(named(*content, QStringLiteral("停止"))));
    EXPECT_TRUE(reached.contains(beacon->parent()->findChild<HUDGrip*>(QString(), Qt::FindDirectChildrenOnly)));
    QAccessibleInterface* mark = QAccessible::queryAccessibleInterface(beacon);
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->state().invisible);
    EXPECT_EQ(mark->childCount(), 0);
}
