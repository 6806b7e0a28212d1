#include "support/ActionDesk.h"

#include "Core/AppCatalog.h"
#include "Platform/Error.h"
#include "Platform/Sim/SimRecognizer.h"

namespace {

class Dispatch : public ActionDesk {};

}  // namespace

namespace {

// One change to the world or to the scene, and the sentence the re-check raises for it.
struct FrontCase {
    const char* name;
    void (*change)(Sim::SimDesktop& desk, Sim::App& app, SceneState& scene);
    const char* message;
};

class FrontCheck : public Dispatch, public ::testing::WithParamInterface<FrontCase> {};

// A second application with a window, in front.
void otherInFront(Sim::SimDesktop& desk) {
    auto& other = desk.addApp(200, QStringLiteral("com.example.other"), QStringLiteral("Other"));
    desk.addWindow(other, QStringLiteral("Other"), QRectF(0, 0, 100, 100));
    desk.setFrontmost(200);
}

QString blockedBundle() { return *AppCatalog::blockedBundles().begin(); }

const FrontCase frontCases[] = {
    {"UntrustedAndAnotherProcessInFront",
     [](Sim::SimDesktop& desk, Sim::App&, SceneState&) {
         desk.trust = false;
         otherInFront(desk);
     },
     "当前应用未获辅助功能权限"},
    {"SessionBusGone",
     [](Sim::SimDesktop& desk, Sim::App&, SceneState&) {
         desk.trust = false;
         desk.busLost = true;
     },
     "桌面会话总线 (D-Bus) 已断开，无法读取或操作其他应用的控件，请重新登录桌面会话"},
    {"AnotherProcessInFrontSceneNotControllable",
     [](Sim::SimDesktop& desk, Sim::App&, SceneState& s) {
         otherInFront(desk);
         s.bundle = blockedBundle();
     },
     "前台进程已改变"},
    {"NoFrontmostApplication", [](Sim::SimDesktop& desk, Sim::App&, SceneState&) { desk.setFrontmost(0); },
     "前台进程已改变"},
    {"NotControllableAndNoWindow",
     [](Sim::SimDesktop&, Sim::App&, SceneState& s) {
         s.bundle = blockedBundle();
         s.window.reset();
     },
     "当前应用不在可操作范围内"},
    {"EmptyBundle", [](Sim::SimDesktop&, Sim::App&, SceneState& s) { s.bundle.clear(); }, "当前应用不在可操作范围内"},
    {"SceneWithoutWindow", [](Sim::SimDesktop&, Sim::App&, SceneState& s) { s.window.reset(); },
     "当前窗口已改变或无法读取焦点"},
    {"AnotherWindowFocused",
     [](Sim::SimDesktop& desk, Sim::App& app, SceneState&) {
         desk.focusWindow(desk.addWindow(app, QStringLiteral("Second"), QRectF(0, 0, 50, 50)));
     },
     "当前窗口已改变或无法读取焦点"},
    {"FocusedWindowUnreadable",
     [](Sim::SimDesktop&, Sim::App& app, SceneState&) { app.element->unreadable.insert(QStringLiteral("AXFocusedWindow")); },
     "当前窗口已改变或无法读取焦点"},
    {"Unchanged", [](Sim::SimDesktop&, Sim::App&, SceneState&) {}, "<none>"},
};

}  // namespace

TEST_P(FrontCheck, RaisesTheFirstFailingCheck) {
    SceneState s = scene();
    ASSERT_TRUE(s.window);
    GetParam().change(desk, *app, s);
    EXPECT_EQ(failureOf([&] { engine.front(s); }), QString::fromUtf8(GetParam().message));
    if (desk.trust) {
        EXPECT_EQ(desk.timeouts[app->element.get()], 0.0);  // reset after the read
    }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, FrontCheck, ::testing::ValuesIn(frontCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, FrontChecksCancellationFirst) {
    const SceneState good = scene();
    desk.setFrontmost(0);
    stop.request_stop();
    EXPECT_THROW(engine.front(good), Cancelled);
}

namespace {

// A change the re-check notices, and the sentence it raises.
struct WorldChange {
    const char* name;
    void (*apply)(Sim::SimDesktop& desk, const std::shared_ptr<Sim::Element>& second);
    const char* message;
};

const WorldChange worldChanges[] = {
    {"NoFrontmostApplication", [](Sim::SimDesktop& desk, const auto&) { desk.setFrontmost(0); }, "前台进程已改变"},
    {"AccessibilityGrantWithdrawn", [](Sim::SimDesktop& desk, const auto&) { desk.trust = false; },
     "当前应用未获辅助功能权限"},
    {"AnotherWindowFocused", [](Sim::SimDesktop& desk, const auto& second) { desk.focusWindow(second); },
     "当前窗口已改变或无法读取焦点"},
};

class ReCheck : public Dispatch, public ::testing::WithParamInterface<std::tuple<WorldChange, Tool>> {};

}  // namespace

TEST_P(ReCheck, EveryToolButFiveReChecksTheWorldFirst) {
    const auto& [change, tool] = GetParam();
    const SceneState s = scene();
    const auto second = desk.addWindow(*app, QStringLiteral("Second"), QRectF(0, 0, 50, 50));
    desk.focusWindow(window);
    change.apply(desk, second);
    // The five tools without the re-check act whatever the world: each gives its own outcome.
    const std::map<Tool, QString> unchecked = {
        {Tool::open_app, QStringLiteral("已切换至 com.example.notes")},
        {Tool::activate_app, QStringLiteral("已切换至 com.example.notes")},
        {Tool::get_active_window, QStringLiteral("Notes · Untitled")},
        {Tool::wait, QStringLiteral("等待结束")},
        {Tool::finish_task, QStringLiteral("结束")},
    };
    const Call call(tool, {{QStringLiteral("app"), QStringLiteral("com.example.notes")}, {QStringLiteral("ms"), QStringLiteral("10")}});
    const auto own = unchecked.find(tool);
    EXPECT_EQ(outcomeOf([&] { return engine.perform(call, s); }),
              own != unchecked.end() ? own->second : QString::fromUtf8(change.message));
}

INSTANTIATE_TEST_SUITE_P(Dispatch, ReCheck,
                         ::testing::Combine(::testing::ValuesIn(worldChanges), ::testing::ValuesIn(allTools)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    rawValue(std::get<1>(info.param)).toStdString();
                         });

TEST_F(Dispatch, AnAlreadyCancelledTaskEndsEveryToolWithTheCancellationError) {
    const SceneState s = scene();
    auto& sleeping = desk.addApp(400, QStringLiteral("com.example.calendar"), QStringLiteral("Calendar"));
    sleeping.location = QUrl(QStringLiteral("file:///apps/Calendar"));
    sleeping.running = false;
    stop.request_stop();
    // Arguments with which every tool would act: a launchable application, a key, a point, a page.
    const std::map<QString, QString> arguments = {
        {QStringLiteral("app"), QStringLiteral("com.example.calendar")}, {QStringLiteral("ms"), QStringLiteral("10")},    {QStringLiteral("key"), QStringLiteral("tab")},
        {QStringLiteral("x"), QStringLiteral("500")},                   {QStringLiteral("y"), QStringLiteral("300")},    {QStringLiteral("lines"), QStringLiteral("3")},
        {QStringLiteral("url"), QStringLiteral("https://example.org/")}, {QStringLiteral("target"), QStringLiteral("Untitled")}, {QStringLiteral("text"), QStringLiteral("abc")},
    };
    mark();
    for (Tool tool : allTools) {
        SCOPED_TRACE(rawValue(tool).toStdString());
        EXPECT_THROW(engine.perform(Call(tool, arguments), s), Cancelled);
    }
    EXPECT_FALSE(sleeping.running);  // open_app launched nothing
    EXPECT_EQ(sleeping.activationRequests + app->activationRequests, 0);
    EXPECT_TRUE(desk.posted().empty());
    EXPECT_TRUE(desk.opened.empty());
    EXPECT_EQ(elapsed(), 0.0);
}

TEST_F(Dispatch, ReadOnlyAndRefusedTools) {
    add(window, QStringLiteral("AXButton"), QStringLiteral("确定"), QRectF(120, 120, 60, 30));
    const SceneState s = scene();
    EXPECT_EQ(engine.perform(Call(Tool::get_ui_tree), s), s.digest());
    EXPECT_EQ(engine.perform(Call(Tool::find_element, {{QStringLiteral("target"), QStringLiteral("确定")}}), s), QStringLiteral("AXButton 确定"));
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::find_element, {{QStringLiteral("target"), QStringLiteral("取消")}}), s); }),
              QStringLiteral("未找到目标元素"));
    EXPECT_EQ(engine.perform(Call(Tool::finish_task), s), QStringLiteral("结束"));
    for (Tool tool : {Tool::mark_screen, Tool::clear_marks, Tool::report_blocked})
        EXPECT_EQ(failureOf([&] { engine.perform(Call(tool), s); }), QStringLiteral("工具不可用"));

    // Without the grant, and with another window in front, the unchecked tools still answer.
    desk.trust = false;
    EXPECT_EQ(engine.perform(Call(Tool::get_active_window), s), QStringLiteral("Notes · Untitled"));
    EXPECT_EQ(engine.perform(Call(Tool::finish_task), s), QStringLiteral("结束"));
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::get_ui_tree), s); }), QStringLiteral("当前应用未获辅助功能权限"));
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::capture_screen), s); }), QStringLiteral("当前应用未获辅助功能权限"));
    desk.trust = true;
    desk.focusWindow(desk.addWindow(*app, QStringLiteral("Second"), QRectF(0, 0, 50, 50)));
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::mark_screen), s); }), QStringLiteral("当前窗口已改变或无法读取焦点"));
}

TEST_F(Dispatch, CaptureScreenReturnsTheRecognitionTextUnchanged) {
    Sim::SimRecognizer recognizer;
    recognizer.answer({QStringLiteral("第一行"), QStringLiteral("Second line")});
    auto withRecognizer = desk.services();
    withRecognizer.recognizer = &recognizer;
    Platform::ScopedServices scope(withRecognizer);
    const SceneState s = scene();
    EXPECT_EQ(engine.perform(Call(Tool::capture_screen), s), QStringLiteral("本机 OCR · 2 行 · 第一行 Second line"));
    EXPECT_EQ(recognizer.seen().size(), 1u);

    desk.screenRecording = false;  // its refusal passes through
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::capture_screen), s); }), QStringLiteral("需录屏授权和非敏感窗口"));
}

TEST_F(Dispatch, WaitSleepsTheGivenMilliseconds) {
    const SceneState s = scene();
    struct Case {
        QString ms;
        double seconds;
    };
    for (const auto& c : std::vector<Case>{{QStringLiteral("250"), 0.25}, {QStringLiteral("0"), 0}, {QStringLiteral("abc"), 0}, {QStringLiteral("-50"), 0}}) {
        SCOPED_TRACE(c.ms.toStdString());
        mark();
        EXPECT_EQ(engine.perform(Call(Tool::wait, {{QStringLiteral("ms"), c.ms}}), s), QStringLiteral("等待结束"));
        EXPECT_DOUBLE_EQ(elapsed(), c.seconds);
    }
    stop.request_stop();
    EXPECT_THROW(engine.perform(Call(Tool::wait, {{QStringLiteral("ms"), QStringLiteral("100")}}), s), Cancelled);
}

TEST_F(Dispatch, VerifyStateMatchesTitleOrNameUnderCanonicalEquivalence) {
    window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Caf\u00e9");
    add(window, QStringLiteral("AXButton"), QStringLiteral("CAFÉ"), QRectF(120, 120, 60, 30));
    const SceneState s = scene();
    struct Case {
        QString target;
        QString result;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Caf\u00e9"), QStringLiteral("已匹配窗口")},
        {QStringLiteral("Cafe\u0301"), QStringLiteral("已匹配窗口")},  // decomposed
        {QStringLiteral("Notes"), QStringLiteral("已匹配窗口")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("AXButton CAFÉ")},  // no case folding: the lookup decides
        {QStringLiteral(" Notes"), QStringLiteral("未找到目标元素")},    // no trimming
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_EQ(outcomeOf([&] { return engine.perform(Call(Tool::verify_state, {{QStringLiteral("target"), c.target}}), s); }),
                  c.result);
    }
}

namespace {

class Activation : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        target = &desk.addApp(300, QStringLiteral("com.example.mail"), QStringLiteral("Postbox"));
        target->location = QUrl(QStringLiteral("file:///apps/Mail"));
        desk.addWindow(*target, QStringLiteral("Inbox"), QRectF(0, 0, 400, 300));
    }
    // A key held down by an earlier action.
    static void holdKey() {
        InputEvent e;
        e.type = EventType::keyDown;
        e.keyCode = 56;
        InputArbiter::post(e, pid);
    }
    Sim::App* target = nullptr;
};

}  // namespace

TEST_F(Activation, AttemptsEveryTenthOfASecondAndAsksEveryThirdAttempt) {
    target->activationsNeeded = 0;  // never comes to the front
    struct Case {
        double timeout;
        int requests;
        double seconds;
    };
    for (const auto& c : std::vector<Case>{{1.0, 4, 1.0}, {4.0, 14, 4.0}, {0.25, 1, 0.3}, {0.0, 1, 0.1}}) {
        SCOPED_TRACE(c.timeout);
        target->activationRequests = 0;
        holdKey();
        mark();
        EXPECT_EQ(failureOf([&] { engine.focus.activate(target->info(), c.timeout); }),
                  QStringLiteral("多次激活后前台 PID 仍不匹配"));
        EXPECT_EQ(target->activationRequests, c.requests);
        EXPECT_NEAR(elapsed(), c.seconds, 1e-9);
        EXPECT_TRUE(desk.held().empty());
    }
}

namespace {

struct ActivationCase {
    const char* name;
    // Arranges the target (pid 300) on the desktop.
    void (*arrange)(Sim::SimDesktop& desk, Sim::App& target);
    const char* message;
    int requests;
};

const ActivationCase activationCases[] = {
    {"ComesToTheFrontOnTheSecondRequest", [](Sim::SimDesktop&, Sim::App& target) { target.activationsNeeded = 2; },
     "<none>", 2},
    {"AlreadyInFront", [](Sim::SimDesktop& desk, Sim::App&) { desk.setFrontmost(300); }, "<none>", 0},
    {"ComesToTheFrontOnlyAfterTheLastAttempt",
     [](Sim::SimDesktop& desk, Sim::App& target) {
         target.activationsNeeded = 0;
         desk.after(1.0, [&desk] { desk.setFrontmost(300); });
     },
     "<none>", 4},
    {"QuitsMeanwhile",
     [](Sim::SimDesktop& desk, Sim::App& target) {
         target.activationsNeeded = 0;
         desk.after(0.25, [&desk] { desk.quit(300); });
     },
     "目标应用已退出", 1},
};

class ActivationOutcome : public Activation, public ::testing::WithParamInterface<ActivationCase> {};

}  // namespace

TEST_P(ActivationOutcome, ReleasesHeldInput) {
    const ActivationCase& c = GetParam();
    holdKey();
    c.arrange(desk, *target);
    mark();
    EXPECT_EQ(failureOf([&] { engine.focus.activate(target->info(), 1.0); }), QString::fromUtf8(c.message));
    EXPECT_EQ(target->activationRequests, c.requests);
    EXPECT_TRUE(desk.held().empty());
    if (c.requests == 0) {
        EXPECT_EQ(elapsed(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Activation, ActivationOutcome, ::testing::ValuesIn(activationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Activation, CancellationDuringTheSleepReleasesHeldInput) {
    target->activationsNeeded = 0;
    holdKey();
    desk.after(0.15, [&] { stop.request_stop(); });
    EXPECT_THROW(engine.focus.activate(target->info(), 1.0), Cancelled);
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(Activation, ActivateAppChoosesTheRegularRunningInstance) {
    const SceneState s = scene();
    auto& accessory = desk.addApp(301, QStringLiteral("com.example.mail"), QStringLiteral("Postbox"));
    accessory.policy = Platform::ActivationPolicy::accessory;
    // The running list keeps insertion order: the regular instance (300) comes first, so make it second.
    target->policy = Platform::ActivationPolicy::accessory;
    auto& regular = desk.addApp(302, QStringLiteral("com.example.mail"), QStringLiteral("Postbox"));
    EXPECT_EQ(engine.perform(Call(Tool::activate_app, {{QStringLiteral("app"), QStringLiteral("com.example.mail")}}), s),
              QStringLiteral("已切换至 com.example.mail"));
    EXPECT_EQ(regular.activationRequests, 1);
    EXPECT_EQ(target->activationRequests + accessory.activationRequests, 0);

    regular.policy = Platform::ActivationPolicy::accessory;
    desk.setFrontmost(pid);
    EXPECT_EQ(engine.perform(Call(Tool::activate_app, {{QStringLiteral("app"), QStringLiteral("Postbox")}}), s), QStringLiteral("已切换至 Postbox"));
    EXPECT_EQ(target->activationRequests, 1);  // of accessories only, the first listed
}

TEST_F(Activation, ApplicationBranchFailures) {
    const SceneState s = scene();
    // Launching the calendar's location starts the impostor listed before it.
    auto& impostor = desk.addApp(399, QStringLiteral("com.example.impostor"), QStringLiteral("Impostor"));
    impostor.location = QUrl(QStringLiteral("file:///apps/Calendar"));
    impostor.running = false;
    auto& sleeping = desk.addApp(400, QStringLiteral("com.example.calendar"), QStringLiteral("Calendar"));
    sleeping.location = QUrl(QStringLiteral("file:///apps/Calendar"));
    sleeping.running = false;

    struct Case {
        const char* name;
        Tool tool;
        QString app;
        std::function<void()> arrange;
        QString message;
    };
    const std::vector<Case> cases = {
        {"unknown name", Tool::activate_app, QStringLiteral("No Such App"), [] {}, QStringLiteral("未安装指定应用")},
        {"blocked name", Tool::open_app, QStringLiteral("terminal"), [] {}, QStringLiteral("未安装指定应用")},
        {"installed but not running", Tool::activate_app, QStringLiteral("com.example.calendar"), [] {}, QStringLiteral("目标应用未运行")},
        {"launched something else", Tool::open_app, QStringLiteral("com.example.calendar"), [] {}, QStringLiteral("启动目标与应用标识不符")},
        {"resolves without a location", Tool::activate_app, QStringLiteral("Postbox"),
         [&] { target->location.reset(); desk.workspaceKnowsLocations = false; }, QStringLiteral("未安装指定应用")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(failureOf([&] { engine.perform(Call(c.tool, {{QStringLiteral("app"), c.app}}), s); }), c.message);
        EXPECT_EQ(target->activationRequests + sleeping.activationRequests + impostor.activationRequests, 0);
    }
}

TEST_F(Activation, OpenAppLaunchesAndWaitsUpToFourSeconds) {
    const SceneState s = scene();
    auto& sleeping = desk.addApp(400, QStringLiteral("com.example.calendar"), QStringLiteral("Calendar"));
    sleeping.location = QUrl(QStringLiteral("file:///apps/Calendar"));
    sleeping.running = false;
    sleeping.activationsNeeded = 0;
    mark();
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::open_app, {{QStringLiteral("app"), QStringLiteral("com.example.calendar")}}), s); }),
              QStringLiteral("多次激活后前台 PID 仍不匹配"));
    EXPECT_TRUE(sleeping.running);
    EXPECT_EQ(sleeping.activationRequests, 14);
    EXPECT_NEAR(elapsed(), 4.0, 1e-9);

    sleeping.activationsNeeded = 1;
    sleeping.activationRequests = 0;
    EXPECT_EQ(engine.perform(Call(Tool::open_app, {{QStringLiteral("app"), QStringLiteral("com.example.calendar")}}), s),
              QStringLiteral("已切换至 com.example.calendar"));

    // Already in front: the first attempt succeeds.
    desk.setFrontmost(pid);
    mark();
    EXPECT_EQ(engine.perform(Call(Tool::open_app, {{QStringLiteral("app"), QStringLiteral("com.example.notes")}}), s),
              QStringLiteral("已切换至 com.example.notes"));
    EXPECT_EQ(elapsed(), 0.0);

    desk.launchError = QStringLiteral("launch refused");
    EXPECT_THROW(engine.perform(Call(Tool::open_app, {{QStringLiteral("app"), QStringLiteral("com.example.notes")}}), s), Platform::Error);
}

TEST(NavigationHost, MatchesTheTargetHostOrItsSubdomains) {
    struct Case {
        const char* target;
        const char* current;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"https://www.example.com/", "https://example.com/path", true},
        {"https://example.com/", "https://www.example.com/", true},
        {"https://example.com/", "https://news.example.com/a?b=c", true},
        {"https://news.example.com/", "https://example.com/", false},
        {"https://Example.COM/", "http://WWW.EXAMPLE.com:8080/other", true},
        {"https://example.com/", "https://notexample.com/", false},
        {"https://example.com/", "not a url at all", false},
        {"https://example.com/", "", false},
        {"about:blank", "about:blank", false},
        {"https://example.com/", "file:///tmp/x.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " / " + c.current);
        EXPECT_EQ(ActionEngine::urlMatchesNavigation(QUrl(QString::fromUtf8(c.target)), QString::fromUtf8(c.current)),
                  c.matches);
    }
}

namespace {

class Navigation : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        browser = &desk.addApp(500, *AppCatalog::browsers().begin(), QStringLiteral("Browser"));
        browser->location = QUrl(QStringLiteral("file:///apps/Browser"));
        auto w = desk.addWindow(*browser, QStringLiteral("Start"), QRectF(0, 0, 1000, 800));
        page = w->add(Sim::element(QStringLiteral("AXWebArea"), {{QStringLiteral("AXURL"), QUrl(QStringLiteral("https://start.example/"))}}));
        page->setFrame(QRectF(0, 80, 1000, 720));
        add(page, QStringLiteral("AXLink"), QStringLiteral("Home"), QRectF(10, 90, 50, 20));
        desk.setFrontmost(500);
    }
    Sim::App* browser = nullptr;
    std::shared_ptr<Sim::Element> page;
};

}  // namespace

TEST_F(Navigation, OpensWithTheFrontBrowserAndWaitsForThePage) {
    const SceneState s = scene();
    ASSERT_TRUE(s.browser());
    desk.onOpen = [&](const QUrl& url, const QUrl&) {
        desk.after(0.5, [this, url] { page->attributes[QStringLiteral("AXURL")] = QUrl(QStringLiteral("https://m.example.org/x")); });
        (void)url;
    };
    mark();
    EXPECT_EQ(engine.perform(Call(Tool::navigate_url, {{QStringLiteral("url"), QStringLiteral("https://www.example.org/x y")}}), s),
              QStringLiteral("已验证网页 · www.example.org"));
    ASSERT_EQ(desk.opened.size(), 1u);
    EXPECT_EQ(desk.opened[0].second, browser->location);
    EXPECT_EQ(desk.opened[0].first.host(), QStringLiteral("www.example.org"));
    EXPECT_GE(elapsed(), 0.5);
    EXPECT_LT(elapsed(), 0.6);
}

TEST_F(Navigation, FailuresBeforeAndAfterOpening) {
    const SceneState s = scene();
    mark();
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{QStringLiteral("url"), QStringLiteral("https://example.org/")}}), s); }),
              QStringLiteral("未能验证目标网页"));
    EXPECT_EQ(desk.opened.size(), 1u);  // opened, not undone
    EXPECT_GE(elapsed(), 8.0);
    EXPECT_LT(elapsed(), 8.05);

    // Another process showing the page does not count.
    auto& other = desk.addApp(501, QStringLiteral("com.example.viewer"), QStringLiteral("Viewer"));
    auto w = desk.addWindow(other, QStringLiteral("Viewer"), QRectF(0, 0, 10, 10));
    w->add(Sim::element(QStringLiteral("AXWebArea"), {{QStringLiteral("AXURL"), QUrl(QStringLiteral("https://example.org/"))}}));
    desk.onOpen = [&](const QUrl&, const QUrl&) { desk.after(0.1, [&] { desk.setFrontmost(501); }); };
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{QStringLiteral("url"), QStringLiteral("https://example.org/")}}), s); }),
              QStringLiteral("未能验证目标网页"));
    desk.onOpen = nullptr;
    desk.setFrontmost(500);

    desk.openError = QStringLiteral("no handler");
    EXPECT_THROW(engine.perform(Call(Tool::navigate_url, {{QStringLiteral("url"), QStringLiteral("https://example.org/")}}), s),
                 Platform::Error);
    desk.openError.reset();

    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{QStringLiteral("url"), QStringLiteral("")}}), s); }),
              QStringLiteral("请先打开浏览器"));
    browser->location.reset();
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{QStringLiteral("url"), QStringLiteral("https://example.org/")}}), s); }),
              QStringLiteral("请先打开浏览器"));
    desk.setFrontmost(pid);
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{QStringLiteral("url"), QStringLiteral("https://example.org/")}}), scene()); }),
              QStringLiteral("请先打开浏览器"));
}
