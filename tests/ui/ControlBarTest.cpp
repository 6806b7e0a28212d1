// The run controller with the real command bar: what the bar shows when a command is refused and when a
// run ends, as the controller publishes it.

#include "ui/ControlHarness.h"

#include "App/HUD/HUDContent.h"

#include <QKeyEvent>
#include <QTextEdit>

using namespace HudTest;

namespace {

struct ControlBarTest : ControlTest {
    HUDContent& content() { return panel->content(); }

    void mountRealBar() {
        realBar = true;
        make();
        control->mountHUD([] {});
        ASSERT_TRUE(panel);
        spinFor(20);
    }
    // Types `goal` into the bar's field, which then holds the focus.
    void typeInBar(const QString& goal) {
        auto* field = qobject_cast<QTextEdit*>(content().field());
        ASSERT_TRUE(field);
        panel->activateWindow();
        field->setFocus();
        field->setPlainText(goal);
    }
    // Submits the field's goal with Return.
    void pressReturn() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(content().field(), &press);
    }
    void submitInBar(const QString& goal) {
        typeInBar(goal);
        pressReturn();
    }
};

}  // namespace

TEST_F(ControlTest, ARefusedCommandPublishesNoRun) {
    struct Case {
        const char* name;
        bool configured;
        bool busy;  // a run is going already
        QString goal;
        QStringList published;  // the status of each new snapshot while the command is refused
    };
    const Case cases[] = {
        {"model decisions off", false, false, readWindow, {QStringLiteral("未配置")}},
        {"a blank goal", true, false, QStringLiteral(" \n\t "), {}},
        {"a second run", true, true, QStringLiteral("另一个目标"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->setFlag(SettingsStore::enabledKey, false);
        if (c.configured) configure();
        if (c.busy) stall();
        make();
        if (c.busy) {
            const std::size_t asked = server.requests().size();
            command(readWindow);
            ASSERT_TRUE(awaitRequests(asked + 1));
        }
        control->setInput(c.goal);
        const bool runningBefore = control->running();
        std::vector<HUDStateSnapshot> snapshots{control->snapshot()};
        const auto connection = QObject::connect(control.get(), &Control::changed, [&] {
            if (control->snapshot() != snapshots.back()) snapshots.push_back(control->snapshot());
        });
        control->submitConfigured();
        QObject::disconnect(connection);
        QStringList published;
        for (std::size_t i = 1; i < snapshots.size(); ++i) {
            published << snapshots[i].status;
            EXPECT_EQ(snapshots[i].running, runningBefore) << "snapshot " << i;
        }
        EXPECT_EQ(published, c.published);
        if (c.busy) {
            control->stop();
            ASSERT_TRUE(idle());
        }
        control.reset();
    }
}

TEST_F(ControlBarTest, ARefusedCommandLeavesTheBarsToolsLogAndFocusOpen) {
    mountRealBar();
    typeInBar(QStringLiteral("打开计算器"));
    QWidget* tools = named(content(), QStringLiteral("更多工具"));
    ASSERT_TRUE(tools && tools->isVisibleTo(panel));
    click(tools);
    click(named(content(), QStringLiteral("任务记录")));
    ASSERT_TRUE(content().tools());
    ASSERT_TRUE(panel->viewModel().logsExpanded());
    ASSERT_TRUE(content().focused());

    pressReturn();  // refused: model decisions are off
    spinFor(20);
    EXPECT_EQ(control->status(), QStringLiteral("未配置"));
    EXPECT_TRUE(content().tools());
    EXPECT_TRUE(panel->viewModel().logsExpanded());
    EXPECT_TRUE(content().focused());
    EXPECT_EQ(panel->viewModel().logs(), QStringList{Control::notConfiguredHint});
}

TEST_F(ControlBarTest, TheBarShowsItsNoticeAfterEveryEnd) {
    struct Case {
        const char* name;
        std::function<void(ControlBarTest&)> script;  // the model's replies; the run starts after it
        std::function<void(ControlBarTest&)> during;  // what happens once the run asked the model
        QString notice;
    };
    const Case cases[] = {
        {"done",
         [](ControlBarTest& t) {
             t.configure();
             t.decide("get_active_window", {});
             t.finishCiting(1);
         },
         {}, QStringLiteral("已完成")},
        {"not finished",
         [](ControlBarTest& t) {
             t.configure();
             t.decide("report_blocked", {{"problem", "窗口没有标题"}});
         },
         {}, QStringLiteral("未完成 · 查看记录")},
        {"stopped",
         [](ControlBarTest& t) {
             t.configure();
             t.stall();
         },
         [](ControlBarTest& t) { t.control->stop(); }, QStringLiteral("已停止")},
        {"not configured", [](ControlBarTest&) {}, {}, QStringLiteral("未配置 · 查看记录")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->setFlag(SettingsStore::enabledKey, false);
        c.script(*this);
        mountRealBar();
        const std::size_t asked = server.requests().size();
        submitInBar(readWindow);
        if (c.during) {
            ASSERT_TRUE(awaitRequests(asked + 1));
            ASSERT_TRUE(panel->viewModel().running());
            c.during(*this);
        }
        ASSERT_TRUE(idle());
        EXPECT_TRUE(spinUntil([&] { return content().notice() == c.notice; }, 2000))
            << "notice \"" << content().notice().toStdString() << "\", status " << control->status().toStdString();
        QWidget* pill = named(content(), c.notice);
        EXPECT_TRUE(pill && pill->isVisibleTo(panel));
        control.reset();
        panel = nullptr;
    }
}
