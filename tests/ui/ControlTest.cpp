#include "ui/ControlHarness.h"

#include "support/Events.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using nlohmann::json;

TEST_F(ControlTest, StartsIdleAndConstructionOnlyChecksHealthOnce) {
    make();
    EXPECT_EQ(control->status(), QStringLiteral("就绪"));
    EXPECT_TRUE(control->logs().isEmpty());
    EXPECT_FALSE(control->running());
    EXPECT_EQ(control->mode(), RunMode::drive);
    EXPECT_TRUE(control->instantRouting());
    EXPECT_EQ(control->provider(), ProviderPreset::deepseek);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(overlay.calls.isEmpty());
    EXPECT_EQ(bar.created, 0);
}

TEST_F(ControlTest, BlankGoalDoesNothingAtAll) {
    make();
    command(QStringLiteral("anything"));  // model decisions off: one hint line
    ASSERT_EQ(control->status(), QStringLiteral("未配置"));
    const int healthChecks = checks;
    statuses.clear();

    command(QStringLiteral("  \n\t \r\n"));
    EXPECT_EQ(control->status(), QStringLiteral("未配置"));
    EXPECT_EQ(control->logs(), QStringList{Control::notConfiguredHint});
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(checks, healthChecks);
}

TEST_F(ControlTest, ModelDecisionsOffEndEveryCommandWithTheHintFastPathIncluded) {
    struct Case {
        const char* name;
        std::optional<bool> enabled;
        QString goal;
    };
    const Case cases[] = {
        {"enabled absent", std::nullopt, readWindow},
        {"enabled off, a fast-path command", false, QStringLiteral("打开计算器")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.enabled) store->setFlag(SettingsStore::enabledKey, *c.enabled);
        overlay.calls.clear();
        make();
        command(c.goal);
        EXPECT_EQ(control->status(), QStringLiteral("未配置"));
        EXPECT_EQ(control->logs(), QStringList{Control::notConfiguredHint});
        EXPECT_FALSE(control->running());
        EXPECT_EQ(statuses, (QStringList{QStringLiteral("就绪"), QStringLiteral("未配置")}));
        EXPECT_TRUE(overlay.calls.isEmpty());  // neither the overlay nor the arbiter started
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(desk.watchEnabled == false);
    }
}

TEST_F(ControlTest, StoredSettingsMakeTheConfiguration) {
    struct Case {
        const char* name;
        std::map<QString, QVariant> stored;
        std::optional<Config> expected;
    };
    const auto config = [](QString base, QString model, ProviderPreset provider, bool telemetry = false,
                           bool vision = false) {
        return Config{std::move(base), std::move(model), provider, telemetry, vision};
    };
    const Case cases[] = {
        {"nothing stored", {}, std::nullopt},
        {"enabled off", {{SettingsStore::enabledKey, false}, {SettingsStore::modelKey, "m"}}, std::nullopt},
        {"unknown provider, defaults",
         {{SettingsStore::providerKey, "Nonsense"}, {SettingsStore::enabledKey, true}},
         config(defaultBase(ProviderPreset::deepseek), defaultModel(ProviderPreset::deepseek), ProviderPreset::deepseek)},
        {"unknown provider keeps another preset's stored texts",
         {{SettingsStore::providerKey, "Nonsense"}, {SettingsStore::enabledKey, true},
          {SettingsStore::endpointKey, defaultBase(ProviderPreset::openai)}, {SettingsStore::modelKey, "gpt-4o-mini"}},
         config(defaultBase(ProviderPreset::openai), "gpt-4o-mini", ProviderPreset::deepseek)},
        {"absent texts are the stored preset's defaults",
         {{SettingsStore::providerKey, rawValue(ProviderPreset::ollama)}, {SettingsStore::enabledKey, true},
          {SettingsStore::telemetryKey, true}, {SettingsStore::visionKey, true}},
         config(defaultBase(ProviderPreset::ollama), defaultModel(ProviderPreset::ollama), ProviderPreset::ollama, true,
                true)},
        {"empty texts stay empty",
         {{SettingsStore::enabledKey, true}, {SettingsStore::endpointKey, ""}, {SettingsStore::modelKey, ""}},
         config("", "", ProviderPreset::deepseek)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir here;
        SettingsStore settings(here.filePath(QStringLiteral("s.ini")));
        for (const auto& [key, value] : c.stored) {
            if (value.typeId() == QMetaType::Bool)
                settings.setFlag(key, value.toBool());
            else
                settings.setText(key, value.toString());
        }
        EXPECT_EQ(settings.config(), c.expected);
    }
}

TEST_F(ControlTest, AnUnknownProviderRunsWithDeepSeekDefaultsAndFailsAtTheKey) {
    store->setText(SettingsStore::providerKey, QStringLiteral("Nonsense"));
    store->setFlag(SettingsStore::enabledKey, true);
    make();
    command(readWindow);
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->logs().front(), QStringLiteral("模式 · 代操 · 模型 · ") + defaultModel(ProviderPreset::deepseek));
    EXPECT_EQ(control->logs().back(), QStringLiteral("请先在 API 配置中保存此地址的密钥"));
    EXPECT_EQ(control->status(), QStringLiteral("未完成"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ControlTest, ARunGoesThroughTheModelToDone) {
    configure();
    decide("get_active_window", {}, 30);
    finishCiting(1);
    make();
    control->mountHUD([] {});
    command(readWindow);
    EXPECT_TRUE(control->running());
    EXPECT_EQ(bar.resigned, 1);
    EXPECT_TRUE(overlay.compact);  // the bar is visible, so the overlay shows no status banner
    ASSERT_TRUE(idle());

    EXPECT_EQ(control->status(), QStringLiteral("已完成"));
    ASSERT_GE(statuses.size(), 3);
    EXPECT_EQ(statuses[1], QStringLiteral("执行中"));
    EXPECT_EQ(statuses.back(), QStringLiteral("已完成"));
    EXPECT_EQ(control->logs().front(), header());
    EXPECT_EQ(control->metrics().requests, 2);
    EXPECT_EQ(control->metrics().tokens, 40);
    EXPECT_EQ(overlay.calls.front(), QStringLiteral("begin"));
    EXPECT_EQ(overlay.calls.back(), QStringLiteral("end:1"));
    EXPECT_FALSE(desk.watchEnabled);  // the arbiter stopped
    EXPECT_EQ(card.dismissed, 1);     // clean-up refuses an approval still waiting, and so hides the card
}

TEST_F(ControlTest, WhileRunningSubmitDoesNothingAndStopEndsTheRunAsStopped) {
    configure();
    stall();
    make();
    command(readWindow);
    ASSERT_TRUE(awaitRequests(1));
    const QStringList logs = control->logs();

    command(QStringLiteral("另一个目标"));
    spinFor(100);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(control->logs(), logs);

    overlay.calls.clear();
    control->stop();
    EXPECT_EQ(control->status(), QStringLiteral("正在停止"));
    EXPECT_TRUE(control->running());
    command(QStringLiteral("停止期间的目标"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->status(), QStringLiteral("已停止"));
    EXPECT_EQ(control->logs(), logs);  // no error line
    EXPECT_EQ(overlay.calls, (QStringList{QStringLiteral("reset"), QStringLiteral("end:0")}));
    EXPECT_EQ(server.requests().size(), 1u);
}

// The agent of a run goes after the run's end is shown, and the main thread never waits for it: a stopped
// run reads 已停止 at once, and the next run starts and ends, while the first one's agent takes its time.
TEST_F(ControlTest, ARunsEndIsShownAtOnceWhileItsAgentIsStillGoing) {
    configure();
    stall();
    decide("get_active_window", {});
    finishCiting(1);
    make();
    std::atomic<int> gone{0};
    desk.onObservationEnd = [&gone] {
        QThread::msleep(1500);
        ++gone;
    };
    command(readWindow);
    ASSERT_TRUE(awaitRequests(1));
    QElapsedTimer timer;
    timer.start();
    control->stop();
    ASSERT_TRUE(spinUntil([&] { return control->status() == QStringLiteral("已停止"); }, 5000));
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_FALSE(control->running());

    command(readWindow);
    ASSERT_TRUE(spinUntil([&] { return control->status() == QStringLiteral("已完成"); }, 5000));
    EXPECT_LT(timer.elapsed(), 1500);
    ASSERT_TRUE(spinUntil([&] { return gone == 2; }, 10000));
    desk.onObservationEnd = nullptr;
}

TEST_F(ControlTest, ARunCancelledJustBeforeItsEndIsStopped) {
    configure();
    decide("get_active_window", {});
    finishCiting(1);
    make();
    // The final banner: let the run return, then stop before its clean-up reaches the main thread.
    overlay.onShow = [this](const VisualEvent& event) -> std::exception_ptr {
        const auto* status = std::get_if<VisualEvent::Status>(&event.value);
        if (status && status->heading.endsWith(QStringLiteral("已完成"))) {
            QTimer::singleShot(0, [this] {
                QThread::msleep(300);
                control->stop();
            });
        }
        return nullptr;
    };
    command(readWindow);
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->status(), QStringLiteral("已停止"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在停止")));
    EXPECT_FALSE(statuses.contains(QStringLiteral("已完成")));
    EXPECT_EQ(overlay.calls.back(), QStringLiteral("end:0"));
}

TEST_F(ControlTest, TheTimeLimitEndsTheRunUnfinished) {
    configure();
    stall();
    limit = 0.5;
    make();
    command(readWindow);
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->status(), QStringLiteral("未完成"));
    EXPECT_EQ(control->logs().back(), QStringLiteral("操作超时"));
}

TEST_F(ControlTest, OtherErrorsAreLoggedAsOneSentence) {
    configure();
    store->setText(SettingsStore::endpointKey, QStringLiteral("http://127.0.0.1:1/v1"));  // nobody listens
    make();
    command(readWindow);
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->status(), QStringLiteral("未完成"));
    EXPECT_EQ(control->logs().back(), QStringLiteral("系统或网络错误，请检查连接和权限"));
}

// The overlay answers a cancellation when it has nothing to show on; nobody stopped the run.
TEST_F(ControlTest, ACancellationThatNoStopCausedEndsUnfinishedWithTheSystemErrorLine) {
    configure();
    decide("get_active_window", {});
    finishCiting(1);
    make();
    overlay.onShow = [](const VisualEvent& event) -> std::exception_ptr {
        if (std::holds_alternative<VisualEvent::Status>(event.value)) return std::make_exception_ptr(Cancelled());
        return nullptr;
    };
    command(readWindow);
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->status(), QStringLiteral("未完成"));
    EXPECT_EQ(control->logs().back(), QStringLiteral("系统或网络错误，请检查连接和权限"));
    EXPECT_FALSE(statuses.contains(QStringLiteral("已停止")));
    EXPECT_EQ(overlay.calls.back(), QStringLiteral("end:0"));
}

TEST_F(ControlTest, AnApprovalWaitsOnTheCardAndIsAnsweredOnce) {
    struct Case {
        const char* name;
        bool allow;
        QString afterAnswer;  // the status right after the answer
    };
    const Case cases[] = {
        {"allowed", true, QStringLiteral("执行中")},
        {"skipped or timed out", false, QStringLiteral("等待确认")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decide("click_element", {{"target", "保存"}});
        if (!c.allow) stall();
        configure();
        card = CardLog();
        make();
        const std::size_t before = server.requests().size();
        command(QStringLiteral("点击保存按钮"));
        ASSERT_TRUE(spinUntil([&] { return bool(card.decide); }));
        EXPECT_EQ(control->status(), QStringLiteral("等待确认"));
        ASSERT_TRUE(control->prompt());
        EXPECT_EQ(*control->prompt(), card.details.back());
        EXPECT_EQ(card.timeouts, std::vector<int>{15});

        cardView->answerNow(c.allow);
        EXPECT_EQ(control->status(), c.afterAnswer);
        EXPECT_FALSE(control->prompt());
        control->respond(!c.allow);  // a second answer finds nothing waiting
        // Allowed, the click goes ahead (and fails on the desktop, which shows no change); refused, the run asks
        // the model again.
        ASSERT_TRUE(spinUntil([&] { return server.requests().size() >= before + 2 || !control->running(); }));
        const bool skipped = control->logs().contains(QStringLiteral("未授权或等待超时，已跳过 click_element"));
        EXPECT_EQ(skipped, !c.allow);
        EXPECT_EQ(control->logs().contains(QStringLiteral("执行 · click_element")), c.allow);
        EXPECT_EQ(card.details.size(), 1);
        control->stop();
        ASSERT_TRUE(idle());
        control.reset();
    }
}

TEST_F(ControlTest, StopWhileAnApprovalWaitsRefusesItAndHidesTheCard) {
    configure();
    decide("click_element", {{"target", "保存"}});
    make();
    command(QStringLiteral("点击保存按钮"));
    ASSERT_TRUE(spinUntil([&] { return bool(card.decide); }));
    control->stop();
    EXPECT_FALSE(card.decide);  // dismissed
    EXPECT_FALSE(control->prompt());
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->status(), QStringLiteral("已停止"));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ControlTest, AnApprovalAskedWhenNoLiveRunWaitsYieldsFalseWithoutACard) {
    configure();
    stall();
    make();
    std::optional<bool> idleAnswer;
    control->confirm(QStringLiteral("x"), [&](bool a) { idleAnswer = a; });
    EXPECT_EQ(idleAnswer, false);

    command(readWindow);
    ASSERT_TRUE(awaitRequests(1));
    control->stop();
    std::optional<bool> afterStop;
    control->confirm(QStringLiteral("x"), [&](bool a) { afterStop = a; });
    EXPECT_EQ(afterStop, false);
    EXPECT_TRUE(card.details.isEmpty());
    EXPECT_EQ(control->status(), QStringLiteral("正在停止"));
    ASSERT_TRUE(idle());
}

TEST_F(ControlTest, TheSnapshotCarriesTheLastSixtyLogLines) {
    make();
    for (const int lines : {60, 61}) {
        SCOPED_TRACE(lines);
        control.reset();
        make();
        control->toggleVoice();
        QStringList all;
        for (int i = 1; i <= lines; ++i) {
            all << QString::number(i);
            speech.error(QString::number(i));
        }
        ASSERT_TRUE(spinUntil([&] { return control->logs().size() == lines; }));
        const HUDStateSnapshot snapshot = control->snapshot();
        EXPECT_EQ(snapshot.logs, all.mid(lines - 60));
        EXPECT_EQ(snapshot.status, QStringLiteral("语音不可用"));
        EXPECT_FALSE(snapshot.listening);
    }
}

TEST_F(ControlTest, MountingTwiceKeepsOneBarAndPushesOnce) {
    make();
    bool raised = false;
    control->mountHUD([&] { raised = true; });
    control->mountHUD([] {});
    EXPECT_EQ(bar.created, 1);
    ASSERT_EQ(bar.updates.size(), 1u);
    EXPECT_EQ(bar.updates.front(), control->snapshot());
    EXPECT_TRUE(bar.visible);
    bar.actions->openSettings();
    EXPECT_TRUE(raised);
}

TEST_F(ControlTest, TheBarsActionsReachTheController) {
    make();
    control->mountHUD([] {});
    bar.onInputChange(QStringLiteral("目标"));
    EXPECT_EQ(control->input(), QStringLiteral("目标"));
    bar.actions->setMode(RunMode::dryRun);
    EXPECT_EQ(control->mode(), RunMode::dryRun);
    bar.actions->toggleManualAnnotate();
    bar.actions->toggleManualAnnotate();
    control->setManualAnnotate(false);  // the same value: nothing reaches the overlay
    EXPECT_EQ(overlay.calls, (QStringList{QStringLiteral("annotate:1"), QStringLiteral("annotate:0")}));
    bar.actions->clearMarks();
    ASSERT_TRUE(spinUntil([&] { return !overlay.shown.empty(); }));
    EXPECT_EQ(overlay.shown.back(), VisualEvent::clear());
    bar.actions->toggleVoice();
    EXPECT_TRUE(control->listening());
    bar.actions->submit();  // no configuration
    EXPECT_EQ(control->status(), QStringLiteral("未配置"));
}

TEST_F(ControlTest, StartingWhileDictatingStopsDictationFirst) {
    configure();
    decide("get_active_window", {});
    finishCiting(1);
    make();
    control->toggleVoice();
    ASSERT_TRUE(control->listening());
    EXPECT_EQ(speech.silenced, 1);
    EXPECT_EQ(speech.locale, QStringLiteral("en-US"));  // the dictation's default, not a locale of the controller's
    command(readWindow);
    EXPECT_EQ(speech.stops, 1);
    EXPECT_EQ(listeningAtRun, std::vector<bool>{false});
    // A late partial result no longer reaches the goal.
    speech.partial(QStringLiteral("迟到的文字"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->input(), readWindow);
}

TEST_F(ControlTest, DictationFillsTheGoalAndReportsErrors) {
    make();
    control->toggleVoice();
    speech.partial(QStringLiteral("打开"));
    ASSERT_TRUE(spinUntil([&] { return control->input() == QStringLiteral("打开"); }));
    speech.finish();
    ASSERT_TRUE(spinUntil([&] { return !control->listening(); }));
    control->toggleVoice();
    speech.error(QStringLiteral("听写不可用"));
    ASSERT_TRUE(spinUntil([&] { return !control->listening(); }));
    EXPECT_EQ(control->status(), QStringLiteral("语音不可用"));
    EXPECT_EQ(control->logs(), QStringList{QStringLiteral("听写不可用")});
    control->toggleVoice();
    control->toggleVoice();
    EXPECT_EQ(speech.stops, 1);
}

TEST_F(ControlTest, StopWhileIdleStopsTheSideChannelsAndKeepsTheStatus) {
    make();
    control->setManualAnnotate(true);
    control->toggleVoice();
    overlay.calls.clear();
    control->stop();
    EXPECT_FALSE(control->manualAnnotate());
    EXPECT_FALSE(control->listening());
    EXPECT_EQ(speech.stops, 1);
    EXPECT_EQ(speech.silenced, 2);
    EXPECT_EQ(card.dismissed, 1);
    EXPECT_EQ(overlay.calls, (QStringList{QStringLiteral("annotate:0"), QStringLiteral("reset")}));
    EXPECT_EQ(control->status(), QStringLiteral("就绪"));
}

TEST_F(ControlTest, DoubleEscapeStopsADriveRunAndNothingWhileIdle) {
    configure();
    make();
    const InputEvent escape = keyEvent(EventType::keyDown, 53);
    desk.deliver(escape);
    desk.deliver(escape);
    EXPECT_EQ(control->status(), QStringLiteral("就绪"));
    EXPECT_TRUE(control->logs().isEmpty());

    stall();
    command(readWindow);
    ASSERT_TRUE(awaitRequests(1));
    ASSERT_TRUE(desk.watchEnabled);
    desk.deliver(escape);
    desk.deliver(escape);
    EXPECT_EQ(control->status(), QStringLiteral("正在停止"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->status(), QStringLiteral("已停止"));
    EXPECT_EQ(control->logs().front(), header());
    EXPECT_EQ(control->logs().back(), QStringLiteral("收到 Esc×2 急停"));
}

TEST_F(ControlTest, WithoutTheInputWatchTheRunWarnsAheadOfItsHeader) {
    configure();
    decide("get_active_window", {});
    finishCiting(1);
    desk.watchFails = true;
    make();
    command(readWindow);
    ASSERT_GE(control->logs().size(), 2);
    EXPECT_EQ(control->logs()[0], QStringLiteral("未能监听物理输入，紧急停止请使用 Shift+Super+Esc 或停止按钮"));
    EXPECT_EQ(control->logs()[1], header());
    ASSERT_TRUE(idle());
    EXPECT_EQ(control->status(), QStringLiteral("已完成"));
}

TEST_F(ControlTest, PermissionsRefreshTheReportAndFlags) {
    make();
    EXPECT_EQ(checks, 1);
    control->permissions();
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(control->ax());
    EXPECT_TRUE(control->screen());
    control->permissions();
    EXPECT_FALSE(control->screen());
}
