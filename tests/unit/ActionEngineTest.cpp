#include "support/ActionDesk.h"

#include "Core/AppCatalog.h"
#include "Platform/Error.h"
#include "Platform/Sim/SimRecognizer.h"

using namespace Qt::StringLiterals;

namespace {

class Dispatch : public ActionDesk {};

}  // namespace

TEST_F(Dispatch, FrontRaisesTheFirstFailingCheck) {
    const SceneState good = scene();
    ASSERT_TRUE(good.window);
    const QString blocked = *AppCatalog::blockedBundles().begin();
    auto other = &desk.addApp(200, u"com.example.other"_s, u"Other"_s);
    desk.addWindow(*other, u"Other"_s, QRectF(0, 0, 100, 100));

    struct Case {
        const char* name;
        std::function<void(SceneState&)> change;
        QString message;
    };
    const std::vector<Case> cases = {
        {"untrusted and another process in front",
         [&](SceneState&) { desk.trust = false; desk.setFrontmost(200); }, u"当前应用未获辅助功能权限"_s},
        {"another process in front, scene not controllable",
         [&](SceneState& s) { desk.setFrontmost(200); s.bundle = blocked; }, u"前台进程已改变"_s},
        {"no frontmost application", [&](SceneState&) { desk.setFrontmost(0); }, u"前台进程已改变"_s},
        {"not controllable and no window",
         [&](SceneState& s) { s.bundle = blocked; s.window.reset(); }, u"当前应用不在可操作范围内"_s},
        {"empty bundle", [&](SceneState& s) { s.bundle.clear(); }, u"当前应用不在可操作范围内"_s},
        {"scene without window", [&](SceneState& s) { s.window.reset(); }, u"当前窗口已改变或无法读取焦点"_s},
        {"another window focused",
         [&](SceneState&) { desk.focusWindow(desk.addWindow(*app, u"Second"_s, QRectF(0, 0, 50, 50))); },
         u"当前窗口已改变或无法读取焦点"_s},
        {"focused window unreadable",
         [&](SceneState&) { app->element->unreadable.insert(u"AXFocusedWindow"_s); },
         u"当前窗口已改变或无法读取焦点"_s},
        {"unchanged", [](SceneState&) {}, u"<none>"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.trust = true;
        desk.setFrontmost(pid);
        desk.focusWindow(window);
        app->element->unreadable.clear();
        SceneState s = good;
        c.change(s);
        EXPECT_EQ(failureOf([&] { engine.front(s); }), c.message);
        if (desk.trust) {
            EXPECT_EQ(desk.timeouts[app->element.get()], 0.0);  // reset after the read
        }
    }

    desk.setFrontmost(0);
    stop.request_stop();
    EXPECT_THROW(engine.front(good), Cancelled);  // cancellation comes first
}

TEST_F(Dispatch, EveryToolButFiveReChecksTheWorldFirst) {
    const SceneState s = scene();
    const auto second = desk.addWindow(*app, u"Second"_s, QRectF(0, 0, 50, 50));
    struct Change {
        const char* name;
        std::function<void()> apply;
        QString message;  // what the re-check raises
    };
    const std::vector<Change> changes = {
        {"no frontmost application", [&] { desk.setFrontmost(0); }, u"前台进程已改变"_s},
        {"accessibility grant withdrawn", [&] { desk.trust = false; }, u"当前应用未获辅助功能权限"_s},
        {"another window focused", [&] { desk.focusWindow(second); }, u"当前窗口已改变或无法读取焦点"_s},
    };
    // The five tools without the re-check act whatever the world: each gives its own outcome.
    const std::map<Tool, QString> unchecked = {
        {Tool::open_app, u"已切换至 com.example.notes"_s},
        {Tool::activate_app, u"已切换至 com.example.notes"_s},
        {Tool::get_active_window, u"Notes · Untitled"_s},
        {Tool::wait, u"等待结束"_s},
        {Tool::finish_task, u"结束"_s},
    };
    for (const auto& change : changes) {
        for (Tool tool : allTools) {
            SCOPED_TRACE(std::string(change.name) + " / " + rawValue(tool).toStdString());
            desk.trust = true;
            desk.setFrontmost(pid);
            desk.focusWindow(window);
            change.apply();
            const Call call(tool, {{u"app"_s, u"com.example.notes"_s}, {u"ms"_s, u"10"_s}});
            const auto own = unchecked.find(tool);
            EXPECT_EQ(outcomeOf([&] { return engine.perform(call, s); }),
                      own != unchecked.end() ? own->second : change.message);
        }
    }
}

TEST_F(Dispatch, AnAlreadyCancelledTaskEndsEveryToolWithTheCancellationError) {
    const SceneState s = scene();
    auto& sleeping = desk.addApp(400, u"com.example.calendar"_s, u"Calendar"_s);
    sleeping.location = QUrl(u"file:///apps/Calendar"_s);
    sleeping.running = false;
    stop.request_stop();
    // Arguments with which every tool would act: a launchable application, a key, a point, a page.
    const std::map<QString, QString> arguments = {
        {u"app"_s, u"com.example.calendar"_s}, {u"ms"_s, u"10"_s},    {u"key"_s, u"tab"_s},
        {u"x"_s, u"500"_s},                   {u"y"_s, u"300"_s},    {u"lines"_s, u"3"_s},
        {u"url"_s, u"https://example.org/"_s}, {u"target"_s, u"Untitled"_s}, {u"text"_s, u"abc"_s},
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
    add(window, u"AXButton"_s, u"确定"_s, QRectF(120, 120, 60, 30));
    const SceneState s = scene();
    EXPECT_EQ(engine.perform(Call(Tool::get_ui_tree), s), s.digest());
    EXPECT_EQ(engine.perform(Call(Tool::find_element, {{u"target"_s, u"确定"_s}}), s), u"AXButton 确定"_s);
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::find_element, {{u"target"_s, u"取消"_s}}), s); }),
              u"未找到目标元素"_s);
    EXPECT_EQ(engine.perform(Call(Tool::finish_task), s), u"结束"_s);
    for (Tool tool : {Tool::mark_screen, Tool::clear_marks, Tool::report_blocked})
        EXPECT_EQ(failureOf([&] { engine.perform(Call(tool), s); }), u"工具不可用"_s);

    // Without the grant, and with another window in front, the unchecked tools still answer.
    desk.trust = false;
    EXPECT_EQ(engine.perform(Call(Tool::get_active_window), s), u"Notes · Untitled"_s);
    EXPECT_EQ(engine.perform(Call(Tool::finish_task), s), u"结束"_s);
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::get_ui_tree), s); }), u"当前应用未获辅助功能权限"_s);
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::capture_screen), s); }), u"当前应用未获辅助功能权限"_s);
    desk.trust = true;
    desk.focusWindow(desk.addWindow(*app, u"Second"_s, QRectF(0, 0, 50, 50)));
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::mark_screen), s); }), u"当前窗口已改变或无法读取焦点"_s);
}

TEST_F(Dispatch, CaptureScreenReturnsTheRecognitionTextUnchanged) {
    Sim::Recognizer recognizer;
    recognizer.answer({u"第一行"_s, u"Second line"_s});
    auto withRecognizer = desk.services();
    withRecognizer.recognizer = &recognizer;
    Platform::ScopedServices scope(withRecognizer);
    const SceneState s = scene();
    EXPECT_EQ(engine.perform(Call(Tool::capture_screen), s), u"本机 OCR · 2 行 · 第一行 Second line"_s);
    EXPECT_EQ(recognizer.seen().size(), 1u);

    desk.screenRecording = false;  // its refusal passes through
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::capture_screen), s); }), u"需录屏授权和非敏感窗口"_s);
}

TEST_F(Dispatch, WaitSleepsTheGivenMilliseconds) {
    const SceneState s = scene();
    struct Case {
        QString ms;
        double seconds;
    };
    for (const auto& c : std::vector<Case>{{u"250"_s, 0.25}, {u"0"_s, 0}, {u"abc"_s, 0}, {u"-50"_s, 0}}) {
        SCOPED_TRACE(c.ms.toStdString());
        mark();
        EXPECT_EQ(engine.perform(Call(Tool::wait, {{u"ms"_s, c.ms}}), s), u"等待结束"_s);
        EXPECT_DOUBLE_EQ(elapsed(), c.seconds);
    }
    stop.request_stop();
    EXPECT_THROW(engine.perform(Call(Tool::wait, {{u"ms"_s, u"100"_s}}), s), Cancelled);
}

TEST_F(Dispatch, VerifyStateMatchesTitleOrNameUnderCanonicalEquivalence) {
    window->attributes[u"AXTitle"_s] = u"Caf\u00e9"_s;
    add(window, u"AXButton"_s, u"CAFÉ"_s, QRectF(120, 120, 60, 30));
    const SceneState s = scene();
    struct Case {
        QString target;
        QString result;
    };
    const std::vector<Case> cases = {
        {u"Caf\u00e9"_s, u"已匹配窗口"_s},
        {u"Cafe\u0301"_s, u"已匹配窗口"_s},  // decomposed
        {u"Notes"_s, u"已匹配窗口"_s},
        {u"caf\u00e9"_s, u"AXButton CAFÉ"_s},  // no case folding: the lookup decides
        {u" Notes"_s, u"未找到目标元素"_s},    // no trimming
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        EXPECT_EQ(outcomeOf([&] { return engine.perform(Call(Tool::verify_state, {{u"target"_s, c.target}}), s); }),
                  c.result);
    }
}

namespace {

class Activation : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        target = &desk.addApp(300, u"com.example.mail"_s, u"Postbox"_s);
        target->location = QUrl(u"file:///apps/Mail"_s);
        desk.addWindow(*target, u"Inbox"_s, QRectF(0, 0, 400, 300));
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
                  u"多次激活后前台 PID 仍不匹配"_s);
        EXPECT_EQ(target->activationRequests, c.requests);
        EXPECT_NEAR(elapsed(), c.seconds, 1e-9);
        EXPECT_TRUE(desk.held().empty());
    }
}

TEST_F(Activation, OutcomesReleaseHeldInput) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
        int requests;
    };
    const std::vector<Case> cases = {
        {"comes to the front on the second request", [&] { target->activationsNeeded = 2; }, u"<none>"_s, 2},
        {"already in front", [&] { desk.setFrontmost(300); }, u"<none>"_s, 0},
        {"comes to the front only after the last attempt",
         [&] { target->activationsNeeded = 0; desk.after(1.0, [&] { desk.setFrontmost(300); }); }, u"<none>"_s, 4},
        {"quits meanwhile", [&] { target->activationsNeeded = 0; desk.after(0.25, [&] { desk.quit(300); }); },
         u"目标应用已退出"_s, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target->activationRequests = 0;
        holdKey();
        desk.setFrontmost(pid);
        c.arrange();
        mark();
        EXPECT_EQ(failureOf([&] { engine.focus.activate(target->info(), 1.0); }), c.message);
        EXPECT_EQ(target->activationRequests, c.requests);
        EXPECT_TRUE(desk.held().empty());
        if (c.requests == 0) {
            EXPECT_EQ(elapsed(), 0.0);
        }
    }
}

TEST_F(Activation, CancellationDuringTheSleepReleasesHeldInput) {
    target->activationsNeeded = 0;
    holdKey();
    desk.after(0.15, [&] { stop.request_stop(); });
    EXPECT_THROW(engine.focus.activate(target->info(), 1.0), Cancelled);
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(Activation, ActivateAppChoosesTheRegularRunningInstance) {
    const SceneState s = scene();
    auto& accessory = desk.addApp(301, u"com.example.mail"_s, u"Postbox"_s);
    accessory.policy = Platform::ActivationPolicy::accessory;
    // The running list keeps insertion order: the regular instance (300) comes first, so make it second.
    target->policy = Platform::ActivationPolicy::accessory;
    auto& regular = desk.addApp(302, u"com.example.mail"_s, u"Postbox"_s);
    EXPECT_EQ(engine.perform(Call(Tool::activate_app, {{u"app"_s, u"com.example.mail"_s}}), s),
              u"已切换至 com.example.mail"_s);
    EXPECT_EQ(regular.activationRequests, 1);
    EXPECT_EQ(target->activationRequests + accessory.activationRequests, 0);

    regular.policy = Platform::ActivationPolicy::accessory;
    desk.setFrontmost(pid);
    EXPECT_EQ(engine.perform(Call(Tool::activate_app, {{u"app"_s, u"Postbox"_s}}), s), u"已切换至 Postbox"_s);
    EXPECT_EQ(target->activationRequests, 1);  // of accessories only, the first listed
}

TEST_F(Activation, ApplicationBranchFailures) {
    const SceneState s = scene();
    // Launching the calendar's location starts the impostor listed before it.
    auto& impostor = desk.addApp(399, u"com.example.impostor"_s, u"Impostor"_s);
    impostor.location = QUrl(u"file:///apps/Calendar"_s);
    impostor.running = false;
    auto& sleeping = desk.addApp(400, u"com.example.calendar"_s, u"Calendar"_s);
    sleeping.location = QUrl(u"file:///apps/Calendar"_s);
    sleeping.running = false;

    struct Case {
        const char* name;
        Tool tool;
        QString app;
        std::function<void()> arrange;
        QString message;
    };
    const std::vector<Case> cases = {
        {"unknown name", Tool::activate_app, u"No Such App"_s, [] {}, u"未安装指定应用"_s},
        {"blocked name", Tool::open_app, u"terminal"_s, [] {}, u"未安装指定应用"_s},
        {"installed but not running", Tool::activate_app, u"com.example.calendar"_s, [] {}, u"目标应用未运行"_s},
        {"launched something else", Tool::open_app, u"com.example.calendar"_s, [] {}, u"启动目标与应用标识不符"_s},
        {"resolves without a location", Tool::activate_app, u"Postbox"_s,
         [&] { target->location.reset(); desk.workspaceKnowsLocations = false; }, u"未安装指定应用"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(failureOf([&] { engine.perform(Call(c.tool, {{u"app"_s, c.app}}), s); }), c.message);
        EXPECT_EQ(target->activationRequests + sleeping.activationRequests + impostor.activationRequests, 0);
    }
}

TEST_F(Activation, OpenAppLaunchesAndWaitsUpToFourSeconds) {
    const SceneState s = scene();
    auto& sleeping = desk.addApp(400, u"com.example.calendar"_s, u"Calendar"_s);
    sleeping.location = QUrl(u"file:///apps/Calendar"_s);
    sleeping.running = false;
    sleeping.activationsNeeded = 0;
    mark();
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::open_app, {{u"app"_s, u"com.example.calendar"_s}}), s); }),
              u"多次激活后前台 PID 仍不匹配"_s);
    EXPECT_TRUE(sleeping.running);
    EXPECT_EQ(sleeping.activationRequests, 14);
    EXPECT_NEAR(elapsed(), 4.0, 1e-9);

    sleeping.activationsNeeded = 1;
    sleeping.activationRequests = 0;
    EXPECT_EQ(engine.perform(Call(Tool::open_app, {{u"app"_s, u"com.example.calendar"_s}}), s),
              u"已切换至 com.example.calendar"_s);

    // Already in front: the first attempt succeeds.
    desk.setFrontmost(pid);
    mark();
    EXPECT_EQ(engine.perform(Call(Tool::open_app, {{u"app"_s, u"com.example.notes"_s}}), s),
              u"已切换至 com.example.notes"_s);
    EXPECT_EQ(elapsed(), 0.0);

    desk.launchError = u"launch refused"_s;
    EXPECT_THROW(engine.perform(Call(Tool::open_app, {{u"app"_s, u"com.example.notes"_s}}), s), Platform::Error);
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
        browser = &desk.addApp(500, *AppCatalog::browsers().begin(), u"Browser"_s);
        browser->location = QUrl(u"file:///apps/Browser"_s);
        auto w = desk.addWindow(*browser, u"Start"_s, QRectF(0, 0, 1000, 800));
        page = w->add(Sim::element(u"AXWebArea"_s, {{u"AXURL"_s, QUrl(u"https://start.example/"_s)}}));
        page->setFrame(QRectF(0, 80, 1000, 720));
        add(page, u"AXLink"_s, u"Home"_s, QRectF(10, 90, 50, 20));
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
        desk.after(0.5, [this, url] { page->attributes[u"AXURL"_s] = QUrl(u"https://m.example.org/x"_s); });
        (void)url;
    };
    mark();
    EXPECT_EQ(engine.perform(Call(Tool::navigate_url, {{u"url"_s, u"https://www.example.org/x y"_s}}), s),
              u"已验证网页 · www.example.org"_s);
    ASSERT_EQ(desk.opened.size(), 1u);
    EXPECT_EQ(desk.opened[0].second, browser->location);
    EXPECT_EQ(desk.opened[0].first.host(), u"www.example.org"_s);
    EXPECT_GE(elapsed(), 0.5);
    EXPECT_LT(elapsed(), 0.6);
}

TEST_F(Navigation, FailuresBeforeAndAfterOpening) {
    const SceneState s = scene();
    mark();
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{u"url"_s, u"https://example.org/"_s}}), s); }),
              u"未能验证目标网页"_s);
    EXPECT_EQ(desk.opened.size(), 1u);  // opened, not undone
    EXPECT_GE(elapsed(), 8.0);
    EXPECT_LT(elapsed(), 8.05);

    // Another process showing the page does not count.
    auto& other = desk.addApp(501, u"com.example.viewer"_s, u"Viewer"_s);
    auto w = desk.addWindow(other, u"Viewer"_s, QRectF(0, 0, 10, 10));
    w->add(Sim::element(u"AXWebArea"_s, {{u"AXURL"_s, QUrl(u"https://example.org/"_s)}}));
    desk.onOpen = [&](const QUrl&, const QUrl&) { desk.after(0.1, [&] { desk.setFrontmost(501); }); };
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{u"url"_s, u"https://example.org/"_s}}), s); }),
              u"未能验证目标网页"_s);
    desk.onOpen = nullptr;
    desk.setFrontmost(500);

    desk.openError = u"no handler"_s;
    EXPECT_THROW(engine.perform(Call(Tool::navigate_url, {{u"url"_s, u"https://example.org/"_s}}), s),
                 Platform::Error);
    desk.openError.reset();

    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{u"url"_s, u""_s}}), s); }),
              u"请先打开浏览器"_s);
    browser->location.reset();
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{u"url"_s, u"https://example.org/"_s}}), s); }),
              u"请先打开浏览器"_s);
    desk.setFrontmost(pid);
    EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::navigate_url, {{u"url"_s, u"https://example.org/"_s}}), scene()); }),
              u"请先打开浏览器"_s);
}
