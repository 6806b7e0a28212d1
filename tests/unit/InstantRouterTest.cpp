#include "support/AgentHarness.h"

#include "Core/InstantRouter.h"

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

std::optional<std::vector<Call>> one(Tool tool, std::map<QString, QString> args = {}) {
    return std::vector<Call>{Call(tool, std::move(args))};
}
std::optional<std::vector<Call>> scroll(const char* lines) { return one(Tool::scroll, {{QStringLiteral("lines"), QString::fromLatin1(lines)}}); }
std::optional<std::vector<Call>> key(const char* k) { return one(Tool::press_key, {{QStringLiteral("key"), QString::fromLatin1(k)}}); }
std::optional<std::vector<Call>> waitFor(const char* ms) { return one(Tool::wait, {{QStringLiteral("ms"), QString::fromLatin1(ms)}}); }
std::optional<std::vector<Call>> app(Tool tool, const QString& name) { return one(tool, {{QStringLiteral("app"), name}}); }
const std::optional<std::vector<Call>> none;

// The router reads running applications through the installed desktop.
using Router = AgentHarness;
using FastPath = AgentHarness;

}  // namespace

TEST_F(Router, RoutesTheFixedPhrasesAndPatterns) {
    const struct {
        QString command;
        std::optional<std::vector<Call>> routed;
    } cases[] = {
        {QStringLiteral("向下滚动"), scroll("-5")},
        {QStringLiteral("Scroll Down"), scroll("-5")},
        {QStringLiteral("向上滚动"), scroll("5")},
        {QStringLiteral("下翻页"), scroll("-15")},
        {QStringLiteral("下一页"), scroll("-15")},
        {QStringLiteral("page down"), scroll("-15")},
        {QStringLiteral("上一页"), scroll("15")},
        {QStringLiteral("page up"), scroll("15")},
        {QStringLiteral("向下滚动 3 行"), scroll("-3")},
        {QStringLiteral("向下滚动3"), scroll("-3")},
        {QStringLiteral("scroll up 30 lines"), scroll("30")},
        {QStringLiteral("scroll up 1 line"), scroll("1")},
        {QStringLiteral("scroll up 31"), none},
        {QStringLiteral("向下滚动 0"), none},
        {QStringLiteral("scroll up 99999999999999999999999"), none},
        {QStringLiteral("新建"), key("cmd+n")},
        {QStringLiteral("新建文档"), key("cmd+n")},
        {QStringLiteral("New Document"), key("cmd+n")},
        {QStringLiteral("全选"), key("cmd+a")},
        {QStringLiteral("select all"), key("cmd+a")},
        {QStringLiteral("查找"), key("cmd+f")},
        {QStringLiteral("FIND"), key("cmd+f")},
        {QStringLiteral("地址栏"), key("cmd+l")},
        {QStringLiteral("focus address bar"), key("cmd+l")},
        {QStringLiteral("清除标记"), one(Tool::clear_marks)},
        {QStringLiteral("clear marks"), one(Tool::clear_marks)},
        {QStringLiteral("等待 2 秒"), waitFor("2000")},
        {QStringLiteral("wait 49"), none},
        {QStringLiteral("wait 50"), waitFor("50")},
        {QStringLiteral("wait 5 s"), waitFor("5000")},
        {QStringLiteral("wait 6s"), none},
        {QStringLiteral("等待300毫秒"), waitFor("300")},
        {QStringLiteral("wait 5000ms"), waitFor("5000")},
        {QStringLiteral("wait 9223372036854775807 s"), none},
        {QStringLiteral("  \n向下滚动\t "), scroll("-5")},
        {QStringLiteral("向下滚动一点"), none},
        {QString(), none},
        {QStringLiteral("   "), none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        EXPECT_EQ(InstantRouter::match(c.command), c.routed);
    }
}

TEST_F(Router, ApplicationNamesMustBeKnownAndKeepTheirSpelling) {
    const struct {
        QString command;
        std::optional<std::vector<Call>> routed;
    } cases[] = {
        {QStringLiteral("打开Safari"), app(Tool::open_app, QStringLiteral("Safari"))},
        {QStringLiteral("打开 Safari"), app(Tool::open_app, QStringLiteral("Safari"))},
        {QStringLiteral("启动 Viewer"), app(Tool::open_app, QStringLiteral("Viewer"))},
        {QStringLiteral("Launch  Viewer "), app(Tool::open_app, QStringLiteral("Viewer"))},
        {QStringLiteral("Switch to Notes"), app(Tool::activate_app, QStringLiteral("Notes"))},
        {QStringLiteral("切换到 Viewer"), app(Tool::activate_app, QStringLiteral("Viewer"))},
        {QStringLiteral("切换 Viewer"), app(Tool::activate_app, QStringLiteral("Viewer"))},
        {QStringLiteral("打开 从未安装的应用"), none},
        {QStringLiteral("打开"), none},
        // Markers of more than one step send the command to the loop.
        {QStringLiteral("打开 Safari然后搜索"), none},
        {QStringLiteral("open safari and type hello"), none},
        {QStringLiteral("打开 Viewer 再关掉"), none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        EXPECT_EQ(InstantRouter::match(c.command), c.routed);
    }
}

TEST_F(Router, CountsUserPerceivedCharactersAfterTrimming) {
    // "wait", blanks, "100": the blanks inside count, those at the ends do not.
    const QString eighty = QStringLiteral("wait") + QString(73, u' ') + QStringLiteral("100");
    ASSERT_EQ(eighty.size(), 80);
    EXPECT_EQ(InstantRouter::match(eighty), waitFor("100"));
    EXPECT_EQ(InstantRouter::match(QStringLiteral("  ") + eighty + QStringLiteral("\n")), waitFor("100"));
    EXPECT_EQ(InstantRouter::match(QStringLiteral("wait ") + eighty.mid(4)), none);

    // 80 characters in 82 code units: two of the name's letters carry a combining accent.
    const QString name = QString(76, u'a') + QStringLiteral("e\u0301e\u0301");
    desk.addApp(30, QStringLiteral("com.example.accents"), name);
    EXPECT_EQ(InstantRouter::match(QStringLiteral("打开") + name), app(Tool::open_app, name));
    EXPECT_EQ(InstantRouter::match(QStringLiteral("打开 ") + name), none);
}

TEST_F(FastPath, ClearsMarksWithoutTheExecutorOrTheGrant) {
    desk.trust = false;
    EXPECT_EQ(run(QStringLiteral("清除标记"), RunMode::drive, true), std::nullopt);
    EXPECT_EQ(logs, (QStringList{QStringLiteral("快路径 · clear_marks（零模型请求）"), QStringLiteral("✓ 标记已清除 · 0 ms")}));
    EXPECT_EQ(events, (std::vector<VisualEvent>{VisualEvent::clear(),
                                                VisualEvent::status(QStringLiteral("快路径 · 已完成"),
                                                                    QStringLiteral("零模型请求直达完成"))}));
    EXPECT_TRUE(planner->histories.empty());
    EXPECT_EQ(reports.size(), 2u);  // after the call, and at the end
}

TEST_F(FastPath, ReadOnlyCallsRunInEveryMode) {
    for (RunMode mode : allRunModes) {
        SCOPED_TRACE(rawValue(mode).toStdString());
        logs.clear();
        reports.clear();
        EXPECT_EQ(run(QStringLiteral("等待 2 秒"), mode, true), std::nullopt);
        EXPECT_EQ(logs, (QStringList{QStringLiteral("快路径 · wait（零模型请求）"), QStringLiteral("✓ 等待结束 · 2000 ms")}));
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].toolMS, 2000);
        EXPECT_EQ(reports[1].totalMS, 2000);
    }
    EXPECT_TRUE(planner->histories.empty());
}

TEST_F(FastPath, DryRunAndGuideStopBeforeSideEffects) {
    const struct {
        RunMode mode;
        QString line;
        VisualEvent banner;
    } cases[] = {
        {RunMode::dryRun, QStringLiteral("预演模式 · 跳过实际执行 open_app"),
         VisualEvent::status(QStringLiteral("预演完成（未执行真实操作）"), QStringLiteral("快路径已跳过 open_app"))},
        {RunMode::guide, QStringLiteral("仅引导模式 · 已阻止副作用操作 open_app"),
         VisualEvent::status(QStringLiteral("引导结束（未执行真实操作）"), QStringLiteral("已阻止 open_app"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.mode).toStdString());
        logs.clear();
        events.clear();
        EXPECT_EQ(run(QStringLiteral("打开 Viewer"), c.mode, true), std::nullopt);
        EXPECT_EQ(logs, (QStringList{QStringLiteral("快路径 · open_app（零模型请求）"), c.line}));
        EXPECT_EQ(events, std::vector<VisualEvent>{c.banner});
        EXPECT_EQ(desk.frontmost()->pid, 10);
    }
    EXPECT_TRUE(planner->histories.empty());
}

TEST_F(FastPath, SwitchesApplicationsAndChecksTheBundle) {
    other->location = QUrl(QStringLiteral("file:///apps/Viewer.app"));
    EXPECT_EQ(run(QStringLiteral("切换到 Viewer"), RunMode::drive, true), std::nullopt);
    EXPECT_EQ(desk.frontmost()->pid, 20);
    EXPECT_EQ(logs.back(), QStringLiteral("✓ 已切换至 Viewer · ") + QString::number(reports.back().toolMS) +
                               QStringLiteral(" ms"));
    EXPECT_EQ(events.back(), VisualEvent::status(QStringLiteral("快路径 · 已完成"), QStringLiteral("零模型请求直达完成")));
}

TEST_F(FastPath, ARefusedApprovalEndsTheRunWithoutAModel) {
    const QString summary = summaryNow();
    EXPECT_EQ(run(QStringLiteral("全选"), RunMode::drive, true), std::nullopt);
    EXPECT_EQ(approvals, QStringList{summary + QStringLiteral("\n快路径 · press_key\nkey = cmd+a\n请核对目标并确认执行。")});
    EXPECT_EQ(logs.back(), QStringLiteral("未授权或等待超时，跳过快路径操作 press_key"));
    EXPECT_EQ(events, std::vector<VisualEvent>{VisualEvent::status(QStringLiteral("已跳过"), QStringLiteral("未授权或等待超时"))});
    EXPECT_TRUE(planner->histories.empty());
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(FastPath, GatesEndTheRunWithTheirSentences) {
    desk.trust = false;
    EXPECT_EQ(run(QStringLiteral("向下滚动"), RunMode::drive, true), QStringLiteral("当前应用未获辅助功能权限，请到系统权限授权此副本"));
    desk.trust = true;

    auto password = window->add(Sim::element(QStringLiteral("AXTextField"),
                                             {{QStringLiteral("AXSubrole"), QStringLiteral("AXSecureTextField")}}));
    password->setFrame(QRectF(10, 100, 200, 30));
    EXPECT_EQ(run(QStringLiteral("向下滚动"), RunMode::drive, true), QStringLiteral("窗口包含可见密码框 (AXTextField)，已停止快路径操作"));
    EXPECT_TRUE(planner->histories.empty());
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(FastPath, ASideEffectMustLeaveTheSameProcessInFront) {
    EXPECT_EQ(run(QStringLiteral("向下滚动"), RunMode::drive, true), std::nullopt);
    EXPECT_EQ(logs.back(), QStringLiteral("✓ 已投递滚动事件 · 0 ms"));
    EXPECT_EQ(desk.posted().size(), 1u);

    desk.onPost = [&](const Sim::Posted&) { desk.setFrontmost(20); };
    EXPECT_EQ(run(QStringLiteral("向下滚动"), RunMode::drive, true), QStringLiteral("执行时前台已改变"));
}

TEST_F(FastPath, ReadOnlyCallsAreSparedThePidCheck) {
    // The front changes while waiting: the fast path finishes, where the loop would fail the step.
    desk.after(1.0, [&] { desk.setFrontmost(20); });
    EXPECT_EQ(run(QStringLiteral("等待 2 秒"), RunMode::drive, true), std::nullopt);
    EXPECT_EQ(desk.frontmost()->pid, 20);
}

TEST_F(FastPath, AnOpenedApplicationMustComeToTheFront) {
    // Viewer runs but never answers activation: the executor's own failure ends the run unchanged.
    other->location = QUrl(QStringLiteral("file:///apps/Viewer.app"));
    other->activationsNeeded = 0;
    const auto ended = run(QStringLiteral("切换到 Viewer"), RunMode::drive, true);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, QStringLiteral("多次激活后前台 PID 仍不匹配"));
    EXPECT_TRUE(planner->histories.empty());
}

TEST_F(FastPath, ASwitchedApplicationMustStillBeInFrontAfterwards) {
    other->location = QUrl(QStringLiteral("file:///apps/Viewer.app"));
    Sim::App& twin = desk.addApp(21, other->bundle, other->name);  // a second instance, never the one activated
    twin.location = other->location;
    const QString changed = QStringLiteral("前台应用已改变");
    const struct {
        QString command;
        std::int32_t passTo;  // the front passes on right after the switch (0: to none)
        std::optional<QString> ended;
    } cases[] = {
        // Back to the process of the snapshot before acting: the bundle, not the pid, is checked.
        {QStringLiteral("切换到 Viewer"), 10, changed},
        {QStringLiteral("打开 Viewer"), 10, changed},
        {QStringLiteral("切换到 Viewer"), 0, changed},
        {QStringLiteral("切换到 Viewer"), 21, std::nullopt},
        {QStringLiteral("打开 Viewer"), 21, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.toStdString() + " → " + std::to_string(c.passTo));
        desk.setFrontmost(10);
        logs.clear();
        events.clear();
        reports.clear();
        frontPassesOn(20, c.passTo);

        EXPECT_EQ(run(c.command, RunMode::drive, true), c.ended);

        const QString tool = c.command.startsWith(QStringLiteral("打开")) ? QStringLiteral("open_app")
                                                                          : QStringLiteral("activate_app");
        if (c.ended) {
            EXPECT_EQ(logs, QStringList{QStringLiteral("快路径 · ") + tool + QStringLiteral("（零模型请求）")});
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(reports.size(), 1u);  // the final one alone
        } else {
            ASSERT_EQ(reports.size(), 2u);
            EXPECT_EQ(logs.back(), QStringLiteral("✓ 已切换至 Viewer · ") + QString::number(reports[0].toolMS) +
                                       QStringLiteral(" ms"));
            EXPECT_EQ(events, std::vector<VisualEvent>{VisualEvent::status(QStringLiteral("快路径 · 已完成"),
                                                                           QStringLiteral("零模型请求直达完成"))});
        }
    }
    EXPECT_TRUE(planner->histories.empty());
}

TEST_F(FastPath, ASensitiveWindowIsNamedByItsReason) {
    const struct {
        QString reason;
        QString ended;
    } cases[] = {
        {QString(), QStringLiteral("窗口包含可能敏感的控件，已停止快路径操作")},
        {QStringLiteral(" "), QStringLiteral("窗口包含 ，已停止快路径操作")},
        {QStringLiteral("凭据输入框 (AXTextField)"), QStringLiteral("窗口包含凭据输入框 (AXTextField)，已停止快路径操作")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        logs.clear();
        showSensitive(c.reason);
        EXPECT_EQ(run(QStringLiteral("向下滚动"), RunMode::drive, true), c.ended);
        EXPECT_EQ(logs, QStringList{QStringLiteral("快路径 · scroll（零模型请求）")});
    }
    EXPECT_TRUE(planner->histories.empty());
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(FastPath, AnActionPastTheLimitTimesOutOnceItHasStopped) {
    desk.virtualClock = false;  // the wait really sleeps, and the limit cuts it short
    EXPECT_EQ(run(QStringLiteral("等待 2 秒"), RunMode::drive, true, {0.05, 60}), QStringLiteral("操作超时"));
    EXPECT_EQ(logs, QStringList{QStringLiteral("快路径 · wait（零模型请求）")});
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(FastPath, UnroutedOrSwitchedOffCommandsGoToTheModel) {
    const struct {
        QString goal;
        bool instantRouting;
    } cases[] = {
        {QStringLiteral("向下滚动"), false},
        {QStringLiteral("打开 Safari然后搜索"), true},
        {QStringLiteral("打开 从未安装的应用"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goal.toStdString());
        planner->histories.clear();
        planner->decide(Call(Tool::report_blocked, {{QStringLiteral("problem"), QStringLiteral("交给模型")}}));
        EXPECT_EQ(run(c.goal, RunMode::drive, c.instantRouting), QStringLiteral("模型报告阻碍 · 交给模型"));
        EXPECT_EQ(planner->histories.size(), 1u);
    }
}

TEST_F(FastPath, TraceHoldsTheStartAndWhatTheFastPathDid) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Each run's trace: its events as (type, members without the time), read once the trace is gone.
    const auto traced = [&](const QString& goal, RunMode mode, bool instantRouting) {
        telemetry = RunTelemetry::make(true, RunTelemetry::newSessionID(), folder.path());
        const QString path = telemetry->path();
        planner->decide(Call(Tool::report_blocked, {{QStringLiteral("problem"), QStringLiteral("停下")}}));
        run(goal, mode, instantRouting);
        telemetry.reset();
        planner->script.clear();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        std::vector<nlohmann::json> events;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            auto event = nlohmann::json::parse(line.toStdString());
            event.erase("t");
            events.push_back(event);
        }
        return events;
    };
    using nlohmann::json;
    EXPECT_EQ(traced(QStringLiteral("打开 Viewer"), RunMode::dryRun, true),
              (std::vector<json>{{{"type", "start"}, {"goal", "打开 Viewer"}, {"mode", "预演"}},
                                 {{"type", "instant_dry_run"}, {"step", 1}, {"tool", "open_app"}}}));
    EXPECT_EQ(traced(QStringLiteral("打开 Viewer"), RunMode::guide, true),
              (std::vector<json>{{{"type", "start"}, {"goal", "打开 Viewer"}, {"mode", "仅引导"}},
                                 {{"type", "instant_guide_blocked"}, {"step", 1}, {"tool", "open_app"}}}));
    EXPECT_EQ(traced(QStringLiteral("等待 2 秒"), RunMode::drive, true),
              (std::vector<json>{{{"type", "start"}, {"goal", "等待 2 秒"}, {"mode", "代操"}},
                                 {{"type", "instant_ok"}, {"step", 1}, {"tool", "wait"}, {"ms", 2000}}}));
    // The step loop writes the start alone, with the goal's secrets redacted; a refused goal writes nothing.
    EXPECT_EQ(traced(QStringLiteral("用 token: abc123 登录"), RunMode::drive, false),
              (std::vector<json>{{{"type", "start"}, {"goal", "用 [已脱敏] 登录"}, {"mode", "代操"}}}));
    EXPECT_EQ(traced(QString(), RunMode::drive, true), std::vector<json>{});
}
