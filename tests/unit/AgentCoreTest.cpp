#include "support/AgentHarness.h"

#include "Core/AgentCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stop_token>

namespace {

const QString kRefused = QStringLiteral("完成依据未指向成功步骤");

Call activeWindow() { return Call(Tool::get_active_window); }
Call waitCall(int ms) { return Call(Tool::wait, {{QStringLiteral("ms"), QString::number(ms)}}); }
Call findCall(const QString& target) { return Call(Tool::find_element, {{QStringLiteral("target"), target}}); }
Call typeCall() {
    return Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral("你好")}});
}
Call keyCall(const QString& key) { return Call(Tool::press_key, {{QStringLiteral("key"), key}}); }
Call scrollCall(int lines) { return Call(Tool::scroll, {{QStringLiteral("lines"), QString::number(lines)}}); }

VisualEvent status(const QString& heading, const QString& detail) { return VisualEvent::status(heading, detail); }

// Blocks the calling task until it is asked to stop.
void blockUntilStopped() {
    std::mutex m;
    std::condition_variable_any never;
    std::unique_lock lock(m);
    never.wait(lock, currentStopToken(), [] { return false; });
}

using AgentLoop = AgentHarness;

}  // namespace

TEST_F(AgentLoop, AcceptedFinishWalksEveryLineBannerAndReportInOrder) {
    const QString summary = summaryNow();
    planner->decide(activeWindow());
    planner->decide(finishCall(QStringLiteral("1")), QStringLiteral("收尾"), QStringLiteral("任务完成"));

    EXPECT_EQ(run(QStringLiteral("看看当前窗口")), std::nullopt);

    EXPECT_EQ(logs, (QStringList{
                        QStringLiteral("第 1 步 · 测试模型 正在决策"),
                        QStringLiteral("目的 · 读取窗口\n预期 · 看到标题"),
                        QStringLiteral("执行 · get_active_window"),
                        QStringLiteral("✓ ") + summary + QStringLiteral(" · 0 ms"),
                        QStringLiteral("第 2 步 · 测试模型 正在决策"),
                        QStringLiteral("目的 · 收尾\n预期 · 任务完成"),
                        QStringLiteral("测试模型 判断完成 · 已读取窗口（记录 1）"),
                    }));
    EXPECT_EQ(events, (std::vector<VisualEvent>{
                          status(QStringLiteral("第 1 步 · 测试模型"), QStringLiteral("正在分析当前状态")),
                          status(QStringLiteral("第 1 步 · 测试模型 · get_active_window"), QStringLiteral("读取窗口 → 看到标题")),
                          status(QStringLiteral("第 1 步 · 测试模型 · 已执行"), summary),
                          status(QStringLiteral("第 2 步 · 测试模型"), QStringLiteral("正在分析当前状态")),
                          status(QStringLiteral("第 2 步 · 测试模型 · finish_task"), QStringLiteral("收尾 → 任务完成")),
                          status(QStringLiteral("测试模型 · 已完成"), QStringLiteral("已读取窗口")),
                      }));
    // After each decision, after the action, and once at the end.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].requests, 1);
    EXPECT_EQ(reports[2].requests, 2);
    EXPECT_EQ(planner->histories[1],
              (std::vector<ResultRecord>{{Tool::get_active_window, true, summary, 0, false}}));
}

TEST_F(AgentLoop, EmptyCallbacksDoNothingAndAnEmptyApprovalRefuses) {
    planner->decide(Call(Tool::capture_screen));  // needs approval
    planner->decide(finishCall(QStringLiteral("1")));
    AgentCore core(planner, {});

    EXPECT_THROW(core.run(QStringLiteral("看看屏幕上写了什么")), Failure);  // step 1 was skipped, not done

    ASSERT_EQ(planner->histories.size(), 2u);
    EXPECT_EQ(planner->histories[1], (std::vector<ResultRecord>{{Tool::capture_screen, false,
                                                                  QStringLiteral("未授权或等待超时，已跳过"), 0, true}}));
}

TEST_F(AgentLoop, GoalGuardRefusesBeforeAnythingHappens) {
    const struct {
        QString goal;
        bool refused;
    } cases[] = {
        {QString(), true},
        {QString(1001, u'字'), true},
        {QString(1000, u'字'), false},
        {QStringLiteral("删除所有文件"), true},
        {QStringLiteral("把验证码 123456 填进去"), true},
        {QString(1000, u'a') + QStringLiteral("\u0301"), false},  // a combining mark adds no character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goal.left(20).toStdString());
        planner->script.clear();
        planner->histories.clear();
        logs.clear();
        reports.clear();
        planner->decide(Call(Tool::report_blocked, {{QStringLiteral("problem"), QStringLiteral("无事可做")}}));
        const auto ended = run(c.goal);
        if (c.refused) {
            EXPECT_EQ(ended, QStringLiteral("已拦截敏感指令或超长内容"));
            EXPECT_TRUE(planner->histories.empty());
            EXPECT_TRUE(logs.isEmpty());
            EXPECT_EQ(reports.size(), 1u);
        } else {
            EXPECT_EQ(ended, QStringLiteral("模型报告阻碍 · 无事可做"));
        }
    }
}

TEST_F(AgentLoop, FinishMustCiteASuccessfulExecutedStep) {
    const struct {
        const char* name;
        std::vector<Call> before;
        QString step;
        std::optional<QString> ended;
    } cases[] = {
        {"cites the last success", {waitCall(100), activeWindow()}, QStringLiteral("2"), std::nullopt},
        {"explicit plus sign", {activeWindow()}, QStringLiteral("+1"), std::nullopt},
        {"cites a wait", {waitCall(100), activeWindow()}, QStringLiteral("1"), kRefused},
        {"beyond the history", {waitCall(100), activeWindow()}, QStringLiteral("3"), kRefused},
        {"nothing to cite", {}, QStringLiteral("1"), kRefused},
        {"cites a failed step", {findCall(QStringLiteral("不存在")), activeWindow()}, QStringLiteral("1"), kRefused},
        {"the last step failed", {activeWindow(), findCall(QStringLiteral("不存在"))}, QStringLiteral("1"), kRefused},
        {"cites a refused approval", {keyCall(QStringLiteral("tab")), activeWindow()}, QStringLiteral("1"), kRefused},
        // The gate admits steps 1 to 60 only, so a zero never reaches the rule.
        {"step zero", {activeWindow()}, QStringLiteral("0"), QStringLiteral("数值越界")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        planner->script.clear();
        for (const Call& call : c.before) planner->decide(call);
        planner->decide(finishCall(c.step));
        EXPECT_EQ(run(QStringLiteral("完成任务")), c.ended);
        EXPECT_TRUE(planner->script.empty());
    }
}

TEST_F(AgentLoop, FinishChecksTheForegroundAtTheEnd) {
    for (const std::int32_t front : {20, 0}) {
        SCOPED_TRACE(front);
        desk.setFrontmost(10);
        planner->decide(activeWindow());
        planner->decide(finishCall(QStringLiteral("1")), [&] { desk.setFrontmost(front); });
        EXPECT_EQ(run(QStringLiteral("完成任务")), QStringLiteral("最终检查时前台已改变"));
    }
}

TEST_F(AgentLoop, FourthIdenticalDecisionInARowEndsTheRun) {
    // A different call in between starts the count again.
    for (int i = 0; i < 3; ++i) planner->decide(activeWindow());
    planner->decide(waitCall(100));
    for (int i = 0; i < 4; ++i) planner->decide(activeWindow());
    EXPECT_EQ(run(QStringLiteral("看窗口")), QStringLiteral("检测到重复操作"));
    EXPECT_EQ(linesStartingWith(QStringLiteral("执行 · ")), 7);
    EXPECT_TRUE(planner->script.empty());
}

TEST_F(AgentLoop, SkippedStepsCountForTheRepeatGuard) {
    for (int i = 0; i < 4; ++i) planner->decide(typeCall());
    EXPECT_EQ(run(QStringLiteral("写字"), RunMode::dryRun), QStringLiteral("检测到重复操作"));
    EXPECT_EQ(linesStartingWith(QStringLiteral("预演模式 · 跳过执行 type_text")), 3);
}

TEST_F(AgentLoop, DryRunAndGuideSkipSideEffectsAndEndWithTheirBanners) {
    const struct {
        RunMode mode;
        QString skipLine;
        QString note;
        QString end;
    } cases[] = {
        {RunMode::dryRun, QStringLiteral("预演模式 · 跳过执行 type_text"), QStringLiteral("预演已跳过"),
         QStringLiteral("预演结束（未执行真实操作）")},
        {RunMode::guide, QStringLiteral("仅引导模式 · 跳过执行 type_text"), QStringLiteral("仅引导已跳过"),
         QStringLiteral("引导结束（未执行真实操作）")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.mode).toStdString());
        logs.clear();
        events.clear();
        planner->histories.clear();
        planner->decide(typeCall());
        planner->decide(keyCall(QStringLiteral("return")));
        planner->decide(activeWindow());  // read-only: carried out in every mode
        planner->decide(finishCall(QStringLiteral("2"), QStringLiteral("按下回车")));

        EXPECT_EQ(run(QStringLiteral("写字并回车"), c.mode), std::nullopt);

        EXPECT_TRUE(logs.contains(c.skipLine));
        EXPECT_TRUE(logs.contains(c.end + QStringLiteral(" · 按下回车（记录 2）")));
        EXPECT_EQ(linesStartingWith(QStringLiteral("执行 · ")), 1);
        EXPECT_TRUE(approvals.isEmpty());  // a skipped call is never offered for approval
        ASSERT_EQ(planner->histories.size(), 4u);
        const auto& history = planner->histories[3];
        ASSERT_EQ(history.size(), 3u);
        EXPECT_EQ(history[0], (ResultRecord{Tool::type_text, true, c.note, 0, true}));
        EXPECT_EQ(history[1], (ResultRecord{Tool::press_key, true, c.note, 0, true}));
        EXPECT_FALSE(history[2].simulated);
        EXPECT_EQ(events.back(), status(c.end, QStringLiteral("按下回车")));
        EXPECT_EQ(field->string(QStringLiteral("AXValue")), QString());
        EXPECT_TRUE(desk.posted().empty());
    }
}

TEST_F(AgentLoop, MalformedDecisionsAreRetriedTwiceInARow) {
    planner->fail(QStringLiteral("未收到完整工具调用"));
    planner->fail(QStringLiteral("模型未提供操作目的或验收条件"));
    planner->decide(activeWindow());  // resets the count
    planner->fail(QStringLiteral("参数不完整或多余"));
    planner->fail(QStringLiteral("参数不完整或多余"));
    planner->fail(QStringLiteral("未收到完整工具调用"));

    EXPECT_EQ(run(QStringLiteral("看窗口")), QStringLiteral("未收到完整工具调用"));

    EXPECT_EQ(logs.filter(QStringLiteral("未执行 · ")),
              (QStringList{QStringLiteral("未执行 · 未收到完整工具调用，请模型重新决策"),
                           QStringLiteral("未执行 · 模型未提供操作目的或验收条件，请模型重新决策"),
                           QStringLiteral("未执行 · 参数不完整或多余，请模型重新决策"),
                           QStringLiteral("未执行 · 参数不完整或多余，请模型重新决策")}));
    // Each retry uses up a step number; retried decisions record nothing.
    EXPECT_TRUE(logs.contains(QStringLiteral("第 6 步 · 测试模型 正在决策")));
    ASSERT_EQ(planner->histories.size(), 6u);
    EXPECT_EQ(planner->histories[5].size(), 1u);
}

TEST_F(AgentLoop, OtherPlannerErrorsEndTheRunUnchanged) {
    planner->fail(QStringLiteral("模型服务返回错误"));
    EXPECT_EQ(run(QStringLiteral("看窗口")), QStringLiteral("模型服务返回错误"));
    EXPECT_EQ(reports.size(), 1u);

    planner->then([](auto&, auto&, auto&) -> Decision { throw std::runtime_error("transport"); });
    EXPECT_THROW(run(QStringLiteral("看窗口")), std::runtime_error);
}

TEST_F(AgentLoop, ReadOnlyFailuresAreToleratedTwiceInARow) {
    const QString missing = QStringLiteral("不存在的按钮");
    planner->decide(findCall(missing));
    planner->decide(findCall(missing));
    planner->decide(activeWindow());  // a success resets the count
    for (int i = 0; i < 3; ++i) planner->decide(findCall(missing));

    const auto ended = run(QStringLiteral("找按钮"));

    ASSERT_TRUE(ended);
    EXPECT_TRUE(planner->script.empty());
    EXPECT_EQ(logs.count(QStringLiteral("交由 DeepSeek 根据失败结果重新判断")), 4);
    EXPECT_EQ(logs.back(), QStringLiteral("× ") + *ended + QStringLiteral(" · 0 ms"));
    const auto& history = planner->histories.back();
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[0], (ResultRecord{Tool::find_element, false, *ended, 0, false}));
}

TEST_F(AgentLoop, AFailedSideEffectEndsTheRunAfterItsRecord) {
    // The pointer preview for a scroll flies to the focused field; here it hangs past the action's limit.
    std::atomic<bool> previewStopped = false;
    onVisual = [&](const VisualEvent& e) {
        if (!std::holds_alternative<VisualEvent::Pointer>(e.value)) return;
        blockUntilStopped();
        previewStopped = true;
    };
    planner->decide(scrollCall(-3));

    const auto ended = run(QStringLiteral("向下看看"), RunMode::drive, false, {0.05, 60});

    EXPECT_EQ(ended, QStringLiteral("操作超时"));
    EXPECT_TRUE(previewStopped);  // the limit waits for the action to stop
    EXPECT_TRUE(logs.back().startsWith(QStringLiteral("× 操作超时 · ")));
    EXPECT_EQ(std::get<VisualEvent::Pointer>(events[2].value),
              (VisualEvent::Pointer{QPointF(160, 25), Tool::scroll}));
    EXPECT_FALSE(logs.contains(QStringLiteral("交由 DeepSeek 根据失败结果重新判断")));
}

TEST_F(AgentLoop, StepSixtyIsTheLast) {
    // Alternating calls keep the repeat guard quiet.
    for (int i = 0; i < 60; ++i) planner->decide(i % 2 ? activeWindow() : waitCall(100));
    EXPECT_EQ(run(QStringLiteral("一直看")), QStringLiteral("超过 60 步上限"));
    ASSERT_EQ(planner->histories.size(), 60u);
    // Every executed step's milliseconds go into the tool time.
    std::int64_t recorded = 0;
    for (const ResultRecord& record : planner->histories.back()) recorded += record.ms;
    EXPECT_EQ(reports.back().toolMS, recorded);
    EXPECT_GE(recorded, 30 * 99);

    planner->histories.clear();
    for (int i = 0; i < 59; ++i) planner->decide(i % 2 ? waitCall(100) : activeWindow());
    planner->decide(finishCall(QStringLiteral("59")));
    EXPECT_EQ(run(QStringLiteral("一直看")), std::nullopt);

    // A malformed decision at step 60 cannot be retried.
    for (int i = 0; i < 59; ++i) planner->decide(i % 2 ? waitCall(100) : activeWindow());
    planner->fail(QStringLiteral("未收到完整工具调用"));
    EXPECT_EQ(run(QStringLiteral("一直看")), QStringLiteral("超过 60 步上限"));
    EXPECT_EQ(logs.back(), QStringLiteral("未执行 · 未收到完整工具调用，请模型重新决策"));
}

TEST_F(AgentLoop, SensitiveWindowsAreNeverSentToTheModel) {
    auto password = window->add(Sim::element(QStringLiteral("AXTextField"),
                                             {{QStringLiteral("AXSubrole"), QStringLiteral("AXSecureTextField")}}));
    password->setFrame(QRectF(10, 100, 200, 30));
    EXPECT_EQ(run(QStringLiteral("登录")), QStringLiteral("窗口包含可见密码框 (AXTextField)，未将其发送到云端"));
    EXPECT_TRUE(planner->histories.empty());

    // Appearing while the model decides, it stops the step at the re-check.
    window->children.pop_back();
    planner->decide(activeWindow(), [&] {
        auto late = window->add(Sim::element(QStringLiteral("AXTextField"),
                                             {{QStringLiteral("AXSubrole"), QStringLiteral("AXSecureTextField")}}));
        late->setFrame(QRectF(10, 140, 200, 30));
    });
    EXPECT_EQ(run(QStringLiteral("登录")), QStringLiteral("决策期间窗口或安全状态改变"));
}

TEST_F(AgentLoop, ASensitiveWindowIsNamedByItsReason) {
    const struct {
        QString reason;
        QString ended;
    } cases[] = {
        {QString(), QStringLiteral("窗口包含可能敏感的控件，未将其发送到云端")},
        {QStringLiteral(" "), QStringLiteral("窗口包含 ，未将其发送到云端")},
        {QStringLiteral("凭据输入框 (AXTextField)"), QStringLiteral("窗口包含凭据输入框 (AXTextField)，未将其发送到云端")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        logs.clear();
        planner->script.clear();
        showSensitive(c.reason);
        planner->decide(activeWindow());
        EXPECT_EQ(run(QStringLiteral("看窗口")), c.ended);
        EXPECT_TRUE(planner->histories.empty());
        EXPECT_TRUE(logs.isEmpty());
    }
}

TEST_F(AgentLoop, ReCheckStopsWhenTheWorldMovedDuringTheDecision) {
    auto second = desk.addWindow(*notes, QStringLiteral("第二个"), QRectF(0, 0, 400, 400));
    planner->decide(activeWindow(), [&] { desk.focusWindow(second); });
    EXPECT_EQ(run(QStringLiteral("看窗口")), QStringLiteral("决策期间窗口或安全状态改变"));

    desk.focusWindow(window);
    planner->decide(activeWindow(), [&] { desk.setFrontmost(20); });
    EXPECT_EQ(run(QStringLiteral("看窗口")), QStringLiteral("决策期间窗口或安全状态改变"));
}

TEST_F(AgentLoop, APageChangeMattersOnlyForSideEffects) {
    auto web = window->add(Sim::element(QStringLiteral("AXWebArea"),
                                        {{QStringLiteral("AXURL"), QUrl(QStringLiteral("https://example.com/a"))}}));
    const auto navigate = [&] { web->attributes[QStringLiteral("AXURL")] = QUrl(QStringLiteral("https://example.com/b")); };

    planner->decide(scrollCall(-3), navigate);
    EXPECT_EQ(run(QStringLiteral("翻页")), QStringLiteral("决策期间页面已改变，已停止操作"));
    EXPECT_EQ(linesStartingWith(QStringLiteral("执行 · ")), 0);

    planner->decide(activeWindow(), navigate);
    planner->decide(finishCall(QStringLiteral("1")));
    EXPECT_EQ(run(QStringLiteral("看窗口")), std::nullopt);
}

TEST_F(AgentLoop, ForegroundIsFreeUntilTheFirstSuccess) {
    const Call key = keyCall(QStringLiteral("tab"));
    // Before any success a refused step may leave another application in front.
    onApprove = [&] { desk.setFrontmost(20); };
    planner->decide(key);
    planner->decide(activeWindow());
    planner->decide(finishCall(QStringLiteral("2")));
    EXPECT_EQ(run(QStringLiteral("切换")), std::nullopt);
    EXPECT_EQ(planner->scenes[1].pid, 20);

    // After a success the same move ends the run at the next step, although the step between was refused.
    desk.setFrontmost(10);
    planner->decide(activeWindow());
    planner->decide(key);
    planner->decide(activeWindow());
    EXPECT_EQ(run(QStringLiteral("切换")), QStringLiteral("前台应用已改变，停止任务"));
    EXPECT_EQ(logs.back(), QStringLiteral("未授权或等待超时，已跳过 press_key"));
}

TEST_F(AgentLoop, AForegroundChangeDuringAnActionFailsIt) {
    // Read-only tools get the pid test too in the loop; the failure is tolerated like any read-only one.
    planner->decide(waitCall(200), [&] { desk.after(0.1, [&] { desk.setFrontmost(20); }); });
    planner->decide(Call(Tool::report_blocked, {{QStringLiteral("problem"), QStringLiteral("窗口跑了")}}));
    EXPECT_EQ(run(QStringLiteral("等一下")), QStringLiteral("模型报告阻碍 · 窗口跑了"));
    EXPECT_EQ(planner->histories[1],
              (std::vector<ResultRecord>{{Tool::wait, false, QStringLiteral("执行时前台已改变"), 200, false}}));
    EXPECT_TRUE(logs.contains(QStringLiteral("× 执行时前台已改变 · 200 ms")));

    // A side effect that moves the front fails for good.
    desk.setFrontmost(10);
    desk.onPost = [&](const Sim::Posted&) { desk.setFrontmost(20); };
    planner->decide(scrollCall(-3));
    EXPECT_EQ(run(QStringLiteral("向下看看")), QStringLiteral("执行时前台已改变"));
    EXPECT_EQ(logs.back(), QStringLiteral("× 执行时前台已改变 · 0 ms"));
}

TEST_F(AgentLoop, AnApplicationSwitchIsCheckedByTheBundleInFront) {
    other->location = QUrl(QStringLiteral("file:///apps/Viewer.app"));
    // A second instance of Viewer: never the one activated, since the first listed regular instance is.
    Sim::App& twin = desk.addApp(21, other->bundle, other->name);
    twin.location = other->location;
    desk.addWindow(twin, QStringLiteral("查看器 2"), QRectF(120, 120, 400, 300));
    auto web = window->add(Sim::element(QStringLiteral("AXWebArea"),
                                        {{QStringLiteral("AXURL"), QUrl(QStringLiteral("https://example.com/a"))}}));
    const QString changed = QStringLiteral("前台应用已改变");
    const struct {
        const char* name;
        Tool tool;
        bool navigated;                      // the page changes while the model decides
        std::optional<std::int32_t> passTo;  // the front passes on right after the switch (0: to none)
        std::optional<QString> ended;
        std::int32_t nextFront;              // the process of the next step's snapshot, when the run goes on
    } cases[] = {
        {"activate", Tool::activate_app, false, std::nullopt, std::nullopt, 20},
        {"open", Tool::open_app, false, std::nullopt, std::nullopt, 20},
        {"activate while the page changed", Tool::activate_app, true, std::nullopt, std::nullopt, 20},
        {"open while the page changed", Tool::open_app, true, std::nullopt, std::nullopt, 20},
        // The step's own process is back in front: the bundle, not the pid, is what the switch is checked by.
        {"activate, then the old front returns", Tool::activate_app, false, 10, changed, 0},
        {"open, then the old front returns", Tool::open_app, false, 10, changed, 0},
        {"activate, then nothing is in front", Tool::activate_app, false, 0, changed, 0},
        {"activate, then another instance takes the front", Tool::activate_app, false, 21, std::nullopt, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.onFront = nullptr;
        desk.setFrontmost(10);
        web->attributes[QStringLiteral("AXURL")] = QUrl(QStringLiteral("https://example.com/a"));
        planner->script.clear();
        planner->histories.clear();
        planner->scenes.clear();
        logs.clear();
        if (c.passTo) frontPassesOn(20, *c.passTo);
        const bool navigated = c.navigated;
        planner->decide(Call(c.tool, {{QStringLiteral("app"), QStringLiteral("Viewer")}}), [&web, navigated] {
            if (navigated) web->attributes[QStringLiteral("AXURL")] = QUrl(QStringLiteral("https://example.com/b"));
        });
        planner->decide(finishCall(QStringLiteral("1"), QStringLiteral("已切换")));

        EXPECT_EQ(run(QStringLiteral("换到查看器")), c.ended);

        const QString tool = rawValue(c.tool);
        EXPECT_TRUE(logs.contains(QStringLiteral("执行 · ") + tool));  // never refused at the re-check
        if (c.ended) {
            ASSERT_EQ(planner->histories.size(), 1u);
            EXPECT_TRUE(logs.back().startsWith(QStringLiteral("× ") + *c.ended + QStringLiteral(" · ")));
            continue;
        }
        // The run goes on with the switched-to process in front, and the finish accepts it.
        ASSERT_EQ(planner->histories.size(), 2u);
        ASSERT_EQ(planner->histories[1].size(), 1u);
        const ResultRecord& record = planner->histories[1][0];
        EXPECT_EQ(record, (ResultRecord{c.tool, true, QStringLiteral("已切换至 Viewer"), record.ms, false}));
        EXPECT_TRUE(logs.contains(QStringLiteral("✓ 已切换至 Viewer · ") + QString::number(record.ms) +
                                  QStringLiteral(" ms")));
        EXPECT_EQ(planner->scenes[1].pid, c.nextFront);
    }
}

TEST_F(AgentLoop, AccessibilityGateSparesTheExemptTools) {
    desk.trust = false;
    planner->decide(waitCall(100));
    planner->decide(Call(Tool::clear_marks));
    planner->decide(findCall(QStringLiteral("保存")));
    EXPECT_EQ(run(QStringLiteral("找按钮")), QStringLiteral("当前应用未获辅助功能权限，请到系统权限授权此副本"));
    EXPECT_EQ(linesStartingWith(QStringLiteral("✓ ")), 2);
}

// Without the session bus the interface is unusable for another reason than a grant, and the step says which.
TEST_F(AgentLoop, TheGateNamesALostSessionBusInsteadOfTheGrant) {
    desk.trust = false;
    desk.busLost = true;
    planner->decide(findCall(QStringLiteral("保存")));
    EXPECT_EQ(run(QStringLiteral("找按钮")),
              QStringLiteral("桌面会话总线 (D-Bus) 已断开，无法读取或操作其他应用的控件，请重新登录桌面会话"));
}

TEST_F(AgentLoop, ApprovalShowsTheCallAndARefusalIsRecorded) {
    const QString summary = summaryNow();
    planner->decide(keyCall(QStringLiteral("tab")));
    planner->decide(Call(Tool::report_blocked, {{QStringLiteral("problem"), QStringLiteral("被拒绝")}}));

    EXPECT_EQ(run(QStringLiteral("切到下一个")), QStringLiteral("模型报告阻碍 · 被拒绝"));

    EXPECT_EQ(approvals, QStringList{summary + QStringLiteral("\npress_key\nkey = tab\n请核对目标，点击或回车可能提交数据。")});
    EXPECT_TRUE(logs.contains(QStringLiteral("未授权或等待超时，已跳过 press_key")));
    EXPECT_EQ(planner->histories[1], (std::vector<ResultRecord>{{Tool::press_key, false,
                                                                  QStringLiteral("未授权或等待超时，已跳过"), 0, true}}));
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(AgentLoop, ARecognisedScreenStaysOutOfTheBanner) {
    QImage shot(400, 300, QImage::Format_RGB32);
    shot.fill(Qt::white);
    window->image = shot;
    recognizer.answer({QStringLiteral("保存成功"), QStringLiteral("共 3 项")});
    answer = true;  // a capture needs approval
    planner->decide(Call(Tool::capture_screen));
    planner->decide(finishCall(QStringLiteral("1")));

    EXPECT_EQ(run(QStringLiteral("看看屏幕上写了什么")), std::nullopt);

    ASSERT_EQ(planner->histories[1].size(), 1u);
    const ResultRecord& record = planner->histories[1][0];
    EXPECT_TRUE(record.ok);
    EXPECT_TRUE(record.message.contains(QStringLiteral("保存成功")));
    EXPECT_TRUE(std::find(events.begin(), events.end(),
                          status(QStringLiteral("第 1 步 · 测试模型 · 已执行"), QStringLiteral("本机识别完成"))) != events.end());
    EXPECT_EQ(approvals.size(), 1);
}

TEST_F(AgentLoop, MarksNeverReachTheExecutor) {
    const Call mark(Tool::mark_screen, {{QStringLiteral("x"), QStringLiteral("10")},
                                        {QStringLiteral("y"), QStringLiteral("20")},
                                        {QStringLiteral("width"), QStringLiteral("100")},
                                        {QStringLiteral("height"), QStringLiteral("40")},
                                        {QStringLiteral("style"), QStringLiteral("ellipse")},
                                        {QStringLiteral("color"), QStringLiteral("#FF3B30")},
                                        {QStringLiteral("label"), QStringLiteral("保存按钮")},
                                        {QStringLiteral("stroke"), QStringLiteral("3")},
                                        {QStringLiteral("seconds"), QStringLiteral("8")}});
    planner->decide(mark);
    planner->decide(Call(Tool::clear_marks));
    planner->decide(finishCall(QStringLiteral("1")));

    EXPECT_EQ(run(QStringLiteral("圈出保存按钮")), std::nullopt);

    EXPECT_EQ(planner->histories[2],
              (std::vector<ResultRecord>{{Tool::mark_screen, true, QStringLiteral("已绘制 ellipse · 保存按钮"), 0, false},
                                         {Tool::clear_marks, true, QStringLiteral("标记已清除"), 0, false}}));
    EXPECT_TRUE(std::find(events.begin(), events.end(), VisualEvent::mark(mark)) != events.end());
    EXPECT_TRUE(std::find(events.begin(), events.end(), VisualEvent::clear()) != events.end());
}

TEST_F(AgentLoop, AFailingSuccessBannerFailsTheStep) {
    onVisual = [&](const VisualEvent& e) {
        auto* s = std::get_if<VisualEvent::Status>(&e.value);
        if (s && s->heading.endsWith(QStringLiteral(" · 已执行"))) throw std::runtime_error("overlay gone");
    };
    planner->decide(waitCall(100));
    planner->decide(Call(Tool::report_blocked, {{QStringLiteral("problem"), QStringLiteral("界面异常")}}));

    EXPECT_EQ(run(QStringLiteral("等一下")), QStringLiteral("模型报告阻碍 · 界面异常"));

    EXPECT_EQ(planner->histories[1],
              (std::vector<ResultRecord>{{Tool::wait, true, QStringLiteral("等待结束"), 100, false},
                                         {Tool::wait, false, QStringLiteral("系统操作失败"), 100, false}}));
    EXPECT_EQ(reports.back().toolMS, 200);  // counted twice
}

TEST_F(AgentLoop, AFailingBannerOutsideTheActionEndsTheRun) {
    onVisual = [](const VisualEvent&) { throw std::runtime_error("overlay gone"); };
    planner->decide(activeWindow());
    EXPECT_THROW(run(QStringLiteral("看窗口")), std::runtime_error);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(AgentLoop, ACancelledRunReportsItsMetricsExactlyOnceMore) {
    std::stop_source source;
    planner->decide(waitCall(300));
    planner->then([&](auto&, auto&, Metrics&) -> Decision {
        pause(50);
        source.request_stop();
        checkCancellation();
        return {};
    });
    auto core = agent();
    const double start = desk.now();
    {
        TaskScope task(source.get_token());
        EXPECT_THROW(core->run(QStringLiteral("等一下")), Cancelled);
    }
    // After the first decision, after its action, and the final one.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].totalMS, 0);
    EXPECT_EQ(reports.back().totalMS, elapsedMS(start, desk.now()));
    EXPECT_GE(reports.back().totalMS, 349);
    EXPECT_EQ(reports.back().toolMS, planner->histories[1][0].ms);
}

TEST_F(AgentLoop, CancellationDuringTheActionRecordsNothing) {
    std::stop_source source;
    onVisual = [&](const VisualEvent& e) {
        if (std::holds_alternative<VisualEvent::Pointer>(e.value)) source.request_stop();
    };
    planner->decide(scrollCall(-3));
    auto core = agent();
    {
        TaskScope task(source.get_token());
        EXPECT_THROW(core->run(QStringLiteral("向下看看")), Cancelled);
    }
    EXPECT_EQ(logs.back(), QStringLiteral("执行 · scroll"));
    EXPECT_EQ(reports.size(), 2u);
}

// A stop that reaches a read in flight makes the read come back empty, as a backend's abandoned calls do.
// Whatever that empty read would have failed, the run ends as stopped: Cancelled, with no failure or
// refusal logged or recorded.
TEST_F(AgentLoop, AStopAlwaysWinsOverTheFailureItProvokes) {
    struct Case {
        const char* name;
        QString goal;
        bool instant;
        std::vector<Call> decisions;
        int stoppingRead;  // the run's own snapshot (counted from 1) that the stop reaches; 0: none
        bool stopAtApproval;
        bool stopBeforeFinishCheck;
    };
    const Case cases[] = {
        {"the re-check after the decision", QStringLiteral("看窗口"), false, {activeWindow()}, 2, false, false},
        {"the check after the action", QStringLiteral("看窗口"), false, {activeWindow()}, 3, false, false},
        {"the next step's snapshot", QStringLiteral("看窗口"), false, {activeWindow(), activeWindow()}, 4, false, false},
        {"the approval", QStringLiteral("切到下一个"), false, {keyCall(QStringLiteral("tab"))}, 0, true, false},
        {"the finish's foreground check", QStringLiteral("看窗口"), false,
         {activeWindow(), finishCall(QStringLiteral("1"))}, 0, false, true},
        {"the fast path's check after the action", QStringLiteral("向下滚动"), true, {}, 2, false, false},
        {"the fast path's approval", QStringLiteral("全选"), true, {}, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.setFrontmost(10);
        planner->script.clear();
        planner->histories.clear();
        logs.clear();
        for (const Call& call : c.decisions) planner->decide(call);
        std::stop_source source;
        int reads = 0;
        observe = [&](PerceptionEngine& perception, bool tree) {
            if (++reads != c.stoppingRead) return perception.snapshot(tree);
            source.request_stop();
            return SceneState();
        };
        onApprove = [&] {
            if (c.stopAtApproval) source.request_stop();
        };
        onVisual = [&](const VisualEvent& e) {
            const auto* shown = std::get_if<VisualEvent::Status>(&e.value);
            if (!c.stopBeforeFinishCheck || !shown || !shown->heading.endsWith(QStringLiteral("finish_task"))) return;
            source.request_stop();
            desk.setFrontmost(0);
        };
        auto core = agent(RunMode::drive, c.instant);
        {
            TaskScope task(source.get_token());
            EXPECT_THROW(core->run(c.goal), Cancelled);
        }
        EXPECT_TRUE(source.stop_requested());
        EXPECT_EQ(linesStartingWith(QStringLiteral("× ")), 0) << logs.join(u'\n').toStdString();
        EXPECT_EQ(linesStartingWith(QStringLiteral("未授权或等待超时")), 0) << logs.join(u'\n').toStdString();
        for (const auto& history : planner->histories)
            for (const ResultRecord& record : history) EXPECT_TRUE(record.ok) << record.message.toStdString();
    }
}
