#include "support/ActionDesk.h"

#include "Core/AppCatalog.h"

namespace {

class Pointer : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        button = add(window, QStringLiteral("AXButton"), QStringLiteral("Apply"), QRectF(200, 200, 100, 40));
        status = add(window, QStringLiteral("AXStaticText"), QStringLiteral("Idle"), QRectF(200, 300, 100, 20));
    }
    QString clickElement(const SceneState& s, const QString& target = QStringLiteral("Apply")) {
        return engine.perform(Call(Tool::click_element, {{QStringLiteral("target"), target}}), s);
    }
    std::shared_ptr<Sim::Element> button;
    std::shared_ptr<Sim::Element> status;
};

}  // namespace

TEST_F(Pointer, ClickElementPressesAndSeesTheChange) {
    struct Case {
        const char* name;
        std::function<void(Sim::Element&)> onPress;
    };
    // Unrecorded elements: moving focus between them changes no digest.
    auto resting = add(window, QStringLiteral("AXGroup"), QStringLiteral(""));
    auto other = add(window, QStringLiteral("AXGroup"), QStringLiteral(""));
    const std::vector<Case> cases = {
        {"title changes", [&](Sim::Element&) { window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Saved"); }},
        {"a label changes", [&](Sim::Element&) { status->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Done"); }},
        {"the value flips", [&](Sim::Element& e) { e.attributes[QStringLiteral("AXValue")] = true; }},
        {"focus moves", [&](Sim::Element&) { desk.focus(other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Untitled");
        status->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Idle");
        button->attributes[QStringLiteral("AXValue")] = false;
        desk.focus(resting);
        const SceneState s = scene();
        // The effect shows a little later, as it would in a real application.
        button->onPress = [&](Sim::Element& e) { desk.after(0.2, [&, f = c.onPress] { f(e); }); };
        mark();
        EXPECT_EQ(clickElement(s), QStringLiteral("点击后观察到界面变化"));
        EXPECT_NEAR(elapsed(), 0.2, 0.041);
        EXPECT_TRUE(desk.posted().empty());  // pressed through accessibility
    }
}

TEST_F(Pointer, ClickElementReadsFocusWithAMessagingTimeout) {
    const SceneState s = scene();
    button->onPress = [&](Sim::Element&) { desk.after(0.2, [&] { status->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Done"); }); };
    // The timeout in force on the element each focus read goes to.
    std::vector<double> during;
    const Sim::Element* asked = nullptr;
    desk.onRead = [&](const Sim::Element& element, const QString& attribute) {
        if (attribute != QStringLiteral("AXFocusedUIElement")) return;
        asked = &element;
        const auto it = desk.timeouts.find(&element);
        during.push_back(it == desk.timeouts.end() ? -1.0 : it->second);
    };
    EXPECT_EQ(clickElement(s), QStringLiteral("点击后观察到界面变化"));
    desk.onRead = nullptr;
    // The read before the press and one on every pass until the change shows.
    ASSERT_GE(during.size(), 3u);
    for (const double timeout : during) EXPECT_EQ(timeout, 3.0);
    EXPECT_EQ(desk.timeouts[asked], 0.0);  // reset afterwards
}

TEST_F(Pointer, ClickElementDeadlineAndRefusals) {
    const SceneState s = scene();
    auto other = &desk.addApp(200, QStringLiteral("com.example.other"), QStringLiteral("Other"));
    desk.addWindow(*other, QStringLiteral("Popup"), QRectF(0, 0, 50, 50));
    int presses = 0;
    button->onPress = [&](Sim::Element&) {
        ++presses;
        desk.setFrontmost(200);  // another application in front is no change
    };
    mark();
    EXPECT_EQ(failureOf([&] { clickElement(s); }), QStringLiteral("已点击，未观察到变化，停止以免重复"));
    EXPECT_EQ(presses, 1);
    EXPECT_GE(elapsed(), 3.0);
    EXPECT_LT(elapsed(), 3.05);
    desk.setFrontmost(pid);

    button->onPress = [&](Sim::Element&) { ++presses; };
    add(window, QStringLiteral("AXButton"), QStringLiteral("删除"), QRectF(400, 200, 60, 30));
    auto described = add(window, QStringLiteral("AXButton"), QStringLiteral("Go"), QRectF(500, 200, 60, 30));
    described->attributes[QStringLiteral("AXDescription")] = QStringLiteral("Send all");
    const SceneState more = scene();
    EXPECT_EQ(failureOf([&] { clickElement(more, QStringLiteral("删除")); }), QStringLiteral("敏感操作已阻止"));
    EXPECT_EQ(failureOf([&] { clickElement(more, QStringLiteral("Go")); }), QStringLiteral("敏感操作已阻止"));
    SceneState sensitive = more;
    sensitive.sensitive = true;
    EXPECT_EQ(failureOf([&] { clickElement(sensitive); }), QStringLiteral("敏感操作已阻止"));
    EXPECT_EQ(failureOf([&] { clickElement(more, QStringLiteral("Idle")); }), QStringLiteral("未找到目标元素"));  // not a button
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(Pointer, ClickVerificationSeesValuesAndNeverAnUnreadableWindow) {
    // A calculator's keys change nothing but the display's value.
    auto display = add(window, QStringLiteral("AXTextField"), QStringLiteral("Display"), QRectF(200, 120, 300, 40));
    display->attributes[QStringLiteral("AXValue")] = QStringLiteral("0");
    const auto typeSeven = [&] { display->attributes[QStringLiteral("AXValue")] = QStringLiteral("7"); };
    button->onPress = [&](Sim::Element&) { desk.after(0.2, typeSeven); };
    EXPECT_EQ(clickElement(scene()), QStringLiteral("点击后观察到界面变化"));
    display->attributes[QStringLiteral("AXValue")] = QStringLiteral("0");
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::leftMouseUp) desk.after(0.2, typeSeven);
    };
    EXPECT_EQ(engine.perform(Call(Tool::click_coordinate, {{QStringLiteral("x"), QStringLiteral("250")}, {QStringLiteral("y"), QStringLiteral("220")}}), scene()),
              QStringLiteral("坐标点击后界面已变化"));
    desk.onPost = nullptr;

    // The application freezes or quits during the check: what cannot be read proves nothing.
    struct Case {
        const char* name;
        std::shared_ptr<Sim::Element> element;
        std::set<QString> unreadable;
    };
    const std::vector<Case> cases = {
        {"no focused window", app->element, {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXFocusedUIElement")}},
        {"an empty window", window, {QStringLiteral("AXChildren"), QStringLiteral("AXTitle")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.element->unreadable.clear();
        const SceneState s = scene();
        button->onPress = [&](Sim::Element&) { desk.after(0.2, [&] { c.element->unreadable = c.unreadable; }); };
        EXPECT_EQ(failureOf([&] { clickElement(s); }), QStringLiteral("已点击，未观察到变化，停止以免重复"));
        c.element->unreadable.clear();
    }
}

// The application stops answering as the click reaches it, through accessibility or through the pointer.
// The press may land once it answers again, so the step says it clicked and saw no change, never that it
// held the click back, and it makes no second press.
TEST_F(Pointer, AClickTheApplicationFreezesUnderCountsAsMade) {
    const Call element(Tool::click_element, {{QStringLiteral("target"), QStringLiteral("Apply")}});
    const Call coordinate(Tool::click_coordinate, {{QStringLiteral("x"), QStringLiteral("250")}, {QStringLiteral("y"), QStringLiteral("220")}});
    const struct {
        const char* name;
        Call call;
        bool refusesPress;  // the press goes out through the pointer instead
        QString ended;
        std::size_t pointerEvents;
    } cases[] = {
        {"an accessibility press", element, false, QStringLiteral("已点击，未观察到变化，停止以免重复"), 0},
        {"a pointer press after a refused one", element, true, QStringLiteral("已点击，未观察到变化，停止以免重复"), 2},
        {"a coordinate click", coordinate, false, QStringLiteral("未观察到界面变化"), 2},
    };
    button->onPress = [&](Sim::Element&) { app->answering = false; };
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::leftMouseDown) app->answering = false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->answering = true;
        button->refusesPress = c.refusesPress;
        const SceneState s = scene();
        desk.clearPosted();
        EXPECT_EQ(outcomeOf([&] { return engine.perform(c.call, s); }), c.ended);
        EXPECT_EQ(desk.posted().size(), c.pointerEvents);
    }
    desk.onPost = nullptr;
    app->answering = true;
}

TEST_F(Pointer, PointerEventsNeedTheScenesWindowOnTopAtThePoint) {
    button->refusesPress = true;
    desk.pointerLocation = QPointF(250, 220);
    const std::vector<Call> calls = {
        Call(Tool::click_element, {{QStringLiteral("target"), QStringLiteral("Apply")}}),
        Call(Tool::click_coordinate, {{QStringLiteral("x"), QStringLiteral("250")}, {QStringLiteral("y"), QStringLiteral("220")}}),
        Call(Tool::scroll, {{QStringLiteral("lines"), QStringLiteral("3")}}),
    };
    // Another process's window, or one without an owner, stacked over the button and the pointer.
    for (const std::optional<std::int32_t> owner : {std::optional<std::int32_t>(300), std::optional<std::int32_t>()}) {
        desk.extraWindows = {{77, owner, QRectF(220, 210, 200, 100)}};
        const SceneState s = scene();
        for (const Call& call : calls) {
            SCOPED_TRACE(rawValue(call.tool).toStdString() + (owner ? " under a foreign window" : " under an orphan"));
            EXPECT_EQ(failureOf([&] { engine.perform(call, s); }), QStringLiteral("坐标未对应安全按钮"));
        }
    }
    EXPECT_TRUE(desk.posted().empty());
    // The scene's own window on top lets the same calls through.
    desk.extraWindows = {{77, pid, QRectF(220, 210, 200, 100)}};
    EXPECT_EQ(engine.perform(calls[2], scene()), QStringLiteral("已投递滚动事件"));
    EXPECT_EQ(posted(EventType::scrollWheel).size(), 1u);
}

TEST_F(Pointer, RefusedPressFallsBackToTheSafeClick) {
    button->refusesPress = true;
    const SceneState s = scene();
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::leftMouseUp) status->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Applied");
    };
    EXPECT_EQ(clickElement(s), QStringLiteral("点击后观察到界面变化"));
    const auto downs = posted(EventType::leftMouseDown);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].event.location, QPointF(250, 220));
    EXPECT_EQ(downs[0].pid, pid);
    EXPECT_EQ(posted(EventType::leftMouseUp).size(), 1u);
    desk.onPost = nullptr;

    desk.clearPosted();
    button->setFrame(QRectF(200, 200, 0, 40));
    EXPECT_EQ(failureOf([&] { clickElement(scene()); }), QStringLiteral("按钮拒绝点击"));
    button->attributes.erase(QStringLiteral("AXPosition"));
    EXPECT_EQ(failureOf([&] { clickElement(scene()); }), QStringLiteral("按钮拒绝点击"));
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(Pointer, ClickCoordinateStaysOnTheMainDisplay) {
    const SceneState s = scene();
    struct Case {
        QString x, y;
        QString message;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("1920"), QStringLiteral("500"), QStringLiteral("超出主屏幕")}, {QStringLiteral("500"), QStringLiteral("1080"), QStringLiteral("超出主屏幕")},
        {QStringLiteral("-1"), QStringLiteral("500"), QStringLiteral("超出主屏幕")},   {QStringLiteral("x"), QStringLiteral("500"), QStringLiteral("超出主屏幕")},
        {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("坐标未对应安全按钮")},  // on the display, outside the window
        {QStringLiteral("1919"), QStringLiteral("1079"), QStringLiteral("坐标未对应安全按钮")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.x + u',' + c.y).toStdString());
        EXPECT_EQ(failureOf([&] {
                      engine.perform(Call(Tool::click_coordinate, {{QStringLiteral("x"), c.x}, {QStringLiteral("y"), c.y}}), s);
                  }),
                  c.message);
        EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::move_mouse, {{QStringLiteral("x"), c.x}, {QStringLiteral("y"), c.y}}), s); }),
                  c.message == QStringLiteral("超出主屏幕") ? c.message : QStringLiteral("<none>"));
    }
}

TEST_F(Pointer, ClickCoordinateVerifiesTheDigest) {
    desk.focus(button);  // the click lands on the focused button: its summary stays the same
    const SceneState s = scene();
    const Call call(Tool::click_coordinate, {{QStringLiteral("x"), QStringLiteral("250")}, {QStringLiteral("y"), QStringLiteral("220")}});
    mark();
    EXPECT_EQ(failureOf([&] { engine.perform(call, s); }), QStringLiteral("未观察到界面变化"));
    EXPECT_GE(elapsed(), 1.2);
    EXPECT_LT(elapsed(), 1.25);
    ASSERT_EQ(posted(EventType::leftMouseDown).size(), 1u);

    // A change that arrives on the very pass that reaches the deadline still counts.
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::leftMouseUp)
            desk.after(1.2, [&] { status->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Busy"); });
    };
    EXPECT_EQ(engine.perform(call, s), QStringLiteral("坐标点击后界面已变化"));
}

TEST_F(Pointer, MoveMouseVerifiesThePointerStrictlyWithinTwoPoints) {
    const SceneState s = scene();
    desk.pointerFollowsMoves = false;
    struct Case {
        QPointF lands;
        QString result;
    };
    const std::vector<Case> cases = {
        {{501.9, 301.9}, QStringLiteral("已验证指针位置")},
        {{498.1, 300}, QStringLiteral("已验证指针位置")},
        {{502, 300}, QStringLiteral("未验证指针位置")},
        {{500, 298}, QStringLiteral("未验证指针位置")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lands.x());
        desk.clearPosted();
        desk.onPost = [&](const Sim::Posted& p) {
            if (p.event.type == EventType::mouseMoved) desk.pointerLocation = c.lands;
        };
        mark();
        const QString result = outcomeOf(
            [&] { return engine.perform(Call(Tool::move_mouse, {{QStringLiteral("x"), QStringLiteral("500")}, {QStringLiteral("y"), QStringLiteral("300")}}), s); });
        EXPECT_EQ(result, c.result);
        if (c.result == QStringLiteral("未验证指针位置")) {
            EXPECT_GE(elapsed(), 0.6);
            EXPECT_LT(elapsed(), 0.65);
        }
        const auto moves = posted(EventType::mouseMoved);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].pid, std::nullopt);  // system-wide
        EXPECT_EQ(moves[0].event.location, QPointF(500, 300));
        EXPECT_EQ(moves[0].event.userData, InputArbiter::eventTag);
    }
}

TEST_F(Pointer, EventsThatCannotBeMadeAreReported) {
    const SceneState s = scene();
    auto without = desk.services();
    without.input = nullptr;
    Platform::ScopedServices noInput(without);
    ActionEngine engine{perception, without};
    struct Case {
        Call call;
        QString message;
    };
    const std::vector<Case> cases = {
        {Call(Tool::move_mouse, {{QStringLiteral("x"), QStringLiteral("500")}, {QStringLiteral("y"), QStringLiteral("300")}}), QStringLiteral("移动失败")},
        {Call(Tool::scroll, {{QStringLiteral("lines"), QStringLiteral("3")}}), QStringLiteral("无法滚动")},
        {Call(Tool::press_key, {{QStringLiteral("key"), QStringLiteral("tab")}}), QStringLiteral("无法创建键盘事件")},
        {Call(Tool::click_coordinate, {{QStringLiteral("x"), QStringLiteral("250")}, {QStringLiteral("y"), QStringLiteral("220")}}), QStringLiteral("坐标未对应安全按钮")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.call.tool).toStdString());
        EXPECT_EQ(failureOf([&] { engine.perform(c.call, s); }), c.message);
    }
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(Pointer, ScrollPostsOneWheelEventToTheScenesProcess) {
    const SceneState s = scene();
    EXPECT_EQ(engine.perform(Call(Tool::scroll, {{QStringLiteral("lines"), QStringLiteral("-3")}}), s), QStringLiteral("已投递滚动事件"));
    const auto wheels = posted(EventType::scrollWheel);
    ASSERT_EQ(wheels.size(), 1u);
    EXPECT_EQ(wheels[0].event.scrollLines, -3);
    EXPECT_EQ(wheels[0].pid, pid);
    EXPECT_EQ(wheels[0].event.userData, InputArbiter::eventTag);
}

TEST_F(Pointer, ClickKeyAndScrollReCheckTheWorldBeforeActing) {
    auto& other = desk.addApp(200, QStringLiteral("com.example.other"), QStringLiteral("Other"));
    desk.addWindow(other, QStringLiteral("Other"), QRectF(0, 0, 50, 50));
    const auto dialog = desk.addWindow(*app, QStringLiteral("Dialog"), QRectF(0, 0, 50, 50));
    const SceneState s = scene();
    int presses = 0;
    button->onPress = [&](Sim::Element&) { ++presses; };
    struct Change {
        const char* name;
        // The change lands on this read of the focused window: the first is the dispatcher's re-check, whose
        // earlier checks have passed by then; the second is the branch's own.
        int read;
        std::function<void()> apply;
        QString message;
    };
    const std::vector<Change> changes = {
        {"accessibility grant withdrawn", 1, [&] { desk.trust = false; }, QStringLiteral("当前应用未获辅助功能权限")},
        {"another application in front", 1, [&] { desk.setFrontmost(200); }, QStringLiteral("前台进程已改变")},
        {"another window focused", 2, [&] { desk.focusWindow(dialog); }, QStringLiteral("当前窗口已改变或无法读取焦点")},
    };
    const std::vector<Call> calls = {
        Call(Tool::click_element, {{QStringLiteral("target"), QStringLiteral("Apply")}}),
        Call(Tool::press_key, {{QStringLiteral("key"), QStringLiteral("tab")}}),
        Call(Tool::scroll, {{QStringLiteral("lines"), QStringLiteral("3")}}),
    };
    for (const auto& call : calls) {
        for (const auto& change : changes) {
            SCOPED_TRACE(rawValue(call.tool).toStdString() + " / " + change.name);
            desk.trust = true;
            desk.setFrontmost(pid);
            desk.focusWindow(window);
            desk.clearPosted();
            presses = 0;
            int reads = 0;
            desk.onRead = [&](const Sim::Element&, const QString& attribute) {
                if (attribute == QStringLiteral("AXFocusedWindow") && ++reads == change.read) change.apply();
            };
            EXPECT_EQ(failureOf([&] { engine.perform(call, s); }), change.message);
            desk.onRead = nullptr;
            EXPECT_GE(reads, change.read);  // the change was made
            EXPECT_EQ(presses, 0);
            EXPECT_TRUE(desk.posted().empty());
        }
    }
}

namespace {

class Keys : public ActionDesk {
protected:
    QString press(const SceneState& s, const QString& key) {
        return outcomeOf([&] { return engine.perform(Call(Tool::press_key, {{QStringLiteral("key"), key}}), s); });
    }
};

}  // namespace

TEST_F(Keys, KeyTableAndRefusals) {
    const SceneState s = scene();
    struct Case {
        QString key;
        std::uint16_t code;
        std::uint64_t flags;
    };
    const std::vector<Case> table = {
        {QStringLiteral("cmd+l"), 37, EventFlags::command}, {QStringLiteral("cmd+f"), 3, EventFlags::command},
        {QStringLiteral("cmd+a"), 0, EventFlags::command},  {QStringLiteral("tab"), 48, 0},
        {QStringLiteral("escape"), 53, 0},                  {QStringLiteral("return"), 36, 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.key.toStdString());
        desk.clearPosted();
        EXPECT_EQ(press(s, c.key), QStringLiteral("已投递快捷键 · Notes · Untitled"));
        expectOneKeyPair(c.code, c.flags, pid);
    }
    desk.clearPosted();
    SceneState sensitive = s;
    sensitive.sensitive = true;
    for (const QString& key : {QStringLiteral("cmd+q"), QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("")}) EXPECT_EQ(press(s, key), QStringLiteral("快捷键不可用"));
    EXPECT_EQ(press(sensitive, QStringLiteral("tab")), QStringLiteral("快捷键不可用"));
    EXPECT_TRUE(desk.posted().empty());
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(Keys, OtherKeysSettleOnAChangeOrAfterTheDeadline) {
    auto field = add(window, QStringLiteral("AXTextField"), QStringLiteral("Name"), QRectF(200, 200, 200, 30));
    auto next = add(window, QStringLiteral("AXTextField"), QStringLiteral("City"), QRectF(200, 250, 200, 30));
    desk.focus(field);
    const SceneState s = scene();
    struct Case {
        const char* name;
        std::function<void()> effect;
        double seconds;
    };
    const std::vector<Case> cases = {
        {"nothing observable", [] {}, 1.2},
        {"focus moves", [&] { desk.focus(next); }, 0.2},
        {"title changes", [&] { window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Renamed"); }, 0.2},
        {"another window focused",
         [&] { desk.focusWindow(desk.addWindow(*app, QStringLiteral("Untitled"), QRectF(0, 0, 10, 10))); }, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.focus(field);
        desk.focusWindow(window);
        window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Untitled");
        desk.onPost = [&](const Sim::Posted& p) {
            if (p.event.type == EventType::keyUp) desk.after(0.2, c.effect);
        };
        mark();
        const QString result = press(s, QStringLiteral("tab"));
        EXPECT_TRUE(result.startsWith(QStringLiteral("已投递快捷键 · Notes · "))) << result.toStdString();
        EXPECT_GE(elapsed(), c.seconds - 1e-9);
        EXPECT_LT(elapsed(), c.seconds + 0.05);
    }
    desk.onPost = nullptr;
    desk.focusWindow(window);
    window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Renamed");
    EXPECT_EQ(press(s, QStringLiteral("tab")), QStringLiteral("已投递快捷键 · Notes · Renamed"));  // the summary is fresh
}

TEST_F(Keys, NewWindowIsVerified) {
    auto& editor = desk.addApp(600, AppCatalog::editor(), QStringLiteral("Editor"));
    const auto doc = desk.addWindow(editor, QStringLiteral("Doc"), QRectF(0, 0, 500, 500));
    auto& other = desk.addApp(200, QStringLiteral("com.example.other"), QStringLiteral("Other"));
    desk.addWindow(other, QStringLiteral("Dialog"), QRectF(0, 0, 50, 50));
    const auto newWindow = [&](Sim::App& owner, bool textArea) {
        auto w = desk.addWindow(owner, QStringLiteral("New"), QRectF(0, 0, 500, 500));
        if (textArea) add(w, QStringLiteral("AXTextArea"), QStringLiteral("正文"), QRectF(10, 10, 400, 400));
        desk.focusWindow(w);
    };
    struct Case {
        const char* name;
        std::int32_t front;            // the scene's application
        std::function<void()> effect;  // what the application does 0.3 s after the key
        bool verified;
    };
    const std::vector<Case> cases = {
        {"a new window is focused", pid, [&] { newWindow(*app, false); }, true},
        {"the window closes", pid, [&] { app->focusedWindow.reset(); }, true},
        {"nothing happens", pid, [] {}, false},
        {"only the title changes", pid, [&] { window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Renamed"); }, false},
        {"another application comes to the front", pid, [&] { desk.setFrontmost(200); }, false},
        {"editor: a new window with a text area", 600, [&] { newWindow(editor, true); }, true},
        {"editor: a new window without a text area", 600, [&] { newWindow(editor, false); }, false},
        {"editor: the window closes", 600, [&] { editor.focusedWindow.reset(); }, false},
        {"editor: a text area appears in the same window",
         600, [&] { add(doc, QStringLiteral("AXTextArea"), QStringLiteral("正文"), QRectF(10, 10, 400, 400)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.setFrontmost(c.front);
        desk.focusWindow(window);
        desk.focusWindow(doc);
        doc->children.clear();
        window->attributes[QStringLiteral("AXTitle")] = QStringLiteral("Untitled");
        const SceneState s = scene();
        ASSERT_EQ(s.pid, c.front);
        desk.clearPosted();
        desk.onPost = [&](const Sim::Posted& p) {
            if (p.event.type == EventType::keyUp) desk.after(0.3, c.effect);
        };
        mark();
        EXPECT_EQ(press(s, QStringLiteral("cmd+n")), c.verified ? QStringLiteral("已验证新窗口") : QStringLiteral("未能验证目标状态"));
        if (c.verified) {
            EXPECT_NEAR(elapsed(), 0.32, 1e-9);  // the first pass after the effect
        } else {
            EXPECT_GE(elapsed(), 3.2);
            EXPECT_LT(elapsed(), 3.25);
        }
        desk.onPost = nullptr;
        // One Command+N press and release, to the scene's process.
        expectOneKeyPair(45, EventFlags::command, c.front);
        EXPECT_TRUE(desk.held().empty());
    }
}

TEST_F(Keys, BrowserPageSettlesAtOnce) {
    auto& browser = desk.addApp(500, *AppCatalog::browsers().begin(), QStringLiteral("Browser"));
    auto w = desk.addWindow(browser, QStringLiteral("Start"), QRectF(0, 0, 1000, 800));
    w->add(Sim::element(QStringLiteral("AXWebArea"), {{QStringLiteral("AXURL"), QUrl(QStringLiteral("https://example.com/"))}}));
    desk.setFrontmost(500);
    const SceneState s = scene();
    ASSERT_FALSE(s.page.isEmpty());
    mark();
    EXPECT_EQ(press(s, QStringLiteral("return")), QStringLiteral("已投递快捷键 · Browser · Start"));
    EXPECT_EQ(elapsed(), 0.0);
}

namespace {

// The safe click, alone.
class SafeClick : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        button = add(window, QStringLiteral("AXButton"), QStringLiteral("Apply"), QRectF(200, 200, 200, 100));
        inner = add(button, QStringLiteral("AXStaticText"), QStringLiteral("Inner label"), QRectF(210, 210, 20, 20));
        field = add(window, QStringLiteral("AXTextField"), QStringLiteral("Name"), QRectF(200, 400, 200, 30));
        note = add(window, QStringLiteral("AXStaticText"), QStringLiteral("Note"), QRectF(500, 500, 50, 20));
        // A chain of unrecorded elements inside the button, innermost at (300, 250).
        std::shared_ptr<Sim::Element> parent = button;
        for (int level = 1; level <= 5; ++level) {
            parent = add(parent, QStringLiteral("AXGroup"), QStringLiteral(""), QRectF(240 + level, 220 + level, 120 - 2 * level, 60));
            levels.push_back(parent);
        }
    }

    // Clicks at the centre of a button frame; the hit test answers `hit`.
    QString clickOn(const std::shared_ptr<Sim::Element>& hit, const Node* expected, bool field = false,
                    QPointF at = QPointF(300, 250)) {
        desk.hitTest = [hit](float, float) { return hit ? hit->ref() : AXUIElementRef(); };
        return failureOf([&] { engine.click(at, s, expected, field); });
    }

    const Node& node(const QString& label) const {
        for (const auto& n : s.nodes)
            if (n.label == label) return n;
        throw std::logic_error("no node");
    }

    std::shared_ptr<Sim::Element> button, inner, field, note;
    std::vector<std::shared_ptr<Sim::Element>> levels;
    SceneState s;
};

}  // namespace

TEST_F(SafeClick, RefusalTable) {
    auto secure = add(window, QStringLiteral("AXImage"), QStringLiteral("Key"));
    secure->attributes[QStringLiteral("AXSubrole")] = QStringLiteral("AXSecureTextField");
    auto dangerous = add(window, QStringLiteral("AXImage"), QStringLiteral("Delete everything"));
    auto credential = add(window, QStringLiteral("AXImage"), QStringLiteral(""));
    credential->attributes[QStringLiteral("AXDescription")] = QStringLiteral("输入密码");
    auto code = add(window, QStringLiteral("AXImage"), QStringLiteral("Code 123456"));
    auto plain = add(window, QStringLiteral("AXImage"), QStringLiteral("Logo"));
    auto riskyNode = add(window, QStringLiteral("AXButton"), QStringLiteral("Send"), QRectF(600, 200, 50, 20));
    s = scene();
    const Node& apply = node(QStringLiteral("Apply"));
    const Node& name = node(QStringLiteral("Name"));
    const Node& label = node(QStringLiteral("Note"));

    const QString refused = QStringLiteral("坐标未对应安全按钮");
    const QString sensitive = QStringLiteral("坐标对应敏感控件，已阻止");
    struct Case {
        const char* name;
        std::shared_ptr<Sim::Element> hit;
        const Node* expected;
        bool field;
        QString message;
    };
    const std::vector<Case> cases = {
        {"the expected button itself", button, &apply, false, QStringLiteral("<none>")},
        {"one level inside", levels[0], &apply, false, QStringLiteral("<none>")},
        {"four levels inside", levels[3], &apply, false, QStringLiteral("<none>")},
        {"five levels inside", levels[4], &apply, false, refused},
        {"another snapshot node inside the expected one", inner, &apply, false, refused},
        {"expected of a role that is not clickable", note, &label, false, refused},
        {"bare click on a risky snapshot node", riskyNode, nullptr, false, refused},
        {"bare click on a plain snapshot node", note, nullptr, false, QStringLiteral("<none>")},
        {"bare click outside the snapshot, secure subrole", secure, nullptr, false, sensitive},
        {"bare click outside the snapshot, risky title", dangerous, nullptr, false, sensitive},
        {"bare click outside the snapshot, credential description", credential, nullptr, false, sensitive},
        {"bare click outside the snapshot, private title", code, nullptr, false, sensitive},
        {"bare click outside the snapshot, any role", plain, nullptr, false, QStringLiteral("<none>")},
        {"focusing click on the field", field, &name, true, QStringLiteral("<none>")},
        {"focusing click that finds a button", button, &apply, true, refused},
        {"focusing click without expected node", field, nullptr, true, refused},
        {"nothing under the point", nullptr, nullptr, false, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.clearPosted();
        EXPECT_EQ(clickOn(c.hit, c.expected, c.field), c.message);
        const auto posts = desk.posted();
        if (c.message == QStringLiteral("<none>")) {
            ASSERT_EQ(posts.size(), 2u);
            EXPECT_EQ(posts[0].event.type, EventType::leftMouseDown);
            EXPECT_EQ(posts[1].event.type, EventType::leftMouseUp);
            for (const auto& p : posts) {
                EXPECT_EQ(p.event.location, QPointF(300, 250));
                EXPECT_EQ(p.event.button, 0);
                EXPECT_EQ(p.event.flags, 0u);
                EXPECT_EQ(p.pid, pid);
            }
        } else {
            EXPECT_TRUE(posts.empty());
        }
    }
}

TEST_F(SafeClick, TheSceneAndItsWindowComeFirst) {
    s = scene();
    const Node& apply = node(QStringLiteral("Apply"));
    int hitTests = 0;
    desk.hitTest = [&](float, float) {
        ++hitTests;
        return button->ref();
    };
    const auto attempt = [&](const SceneState& scene, QPointF at) {
        return failureOf([&] { engine.click(at, scene, &apply, false); });
    };
    SceneState sensitive = s;
    sensitive.sensitive = true;
    SceneState windowless = s;
    windowless.window.reset();
    EXPECT_EQ(attempt(sensitive, {300, 250}), QStringLiteral("坐标未对应安全按钮"));
    EXPECT_EQ(attempt(windowless, {300, 250}), QStringLiteral("坐标未对应安全按钮"));
    EXPECT_EQ(attempt(s, {900, 250}), QStringLiteral("坐标未对应安全按钮"));  // right edge of the window is outside
    EXPECT_EQ(attempt(s, {50, 50}), QStringLiteral("坐标未对应安全按钮"));
    window->unreadable.insert(QStringLiteral("AXSize"));
    EXPECT_EQ(attempt(s, {300, 250}), QStringLiteral("坐标未对应安全按钮"));
    EXPECT_EQ(hitTests, 0);
    window->unreadable.clear();

    // The window changes between the hit test and the post: nothing is posted.
    desk.hitTest = [&](float, float) {
        desk.focusWindow(desk.addWindow(*app, QStringLiteral("Dialog"), QRectF(0, 0, 10, 10)));
        return button->ref();
    };
    EXPECT_EQ(attempt(s, {300, 250}), QStringLiteral("当前窗口已改变或无法读取焦点"));
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(SafeClick, TheParentWalkReadsWithATimeout) {
    s = scene();
    const Node& apply = node(QStringLiteral("Apply"));
    desk.timeouts.clear();  // the snapshot walk sets its own
    EXPECT_EQ(clickOn(levels[2], &apply), QStringLiteral("<none>"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(desk.timeouts.count(levels[i].get())) << i;
        EXPECT_EQ(desk.timeouts[levels[i].get()], 0.0);  // set, then reset
    }

    levels[1]->vanish();  // the chain breaks above the hit element
    levels[2]->alive = true;
    EXPECT_EQ(clickOn(levels[2], &apply), QStringLiteral("坐标未对应安全按钮"));
}

TEST_F(SafeClick, SendKeyPostsOnePairWithFlags) {
    engine.sendKey(124, EventFlags::command, 42);
    expectOneKeyPair(124, EventFlags::command, 42);
    stop.request_stop();
    EXPECT_THROW(engine.sendKey(124, 0, 42), Cancelled);
    EXPECT_EQ(desk.posted().size(), 2u);
}

TEST_F(SafeClick, FieldGuard) {
    s = scene();
    const Node& name = node(QStringLiteral("Name"));
    const Node& apply = node(QStringLiteral("Apply"));
    const QString changed = QStringLiteral("输入目标已变化或含敏感信息");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const Node* node;
        bool sensitiveScene;
        QString message;
    };
    const std::vector<Case> cases = {
        {"still the same field", [] {}, &name, false, QStringLiteral("<none>")},
        {"not a text input", [] {}, &apply, false, changed},
        {"sensitive scene", [] {}, &name, true, changed},
        {"role changed", [&] { field->attributes[QStringLiteral("AXRole")] = QStringLiteral("AXTextArea"); }, &name, false, changed},
        {"secure subrole", [&] { field->attributes[QStringLiteral("AXSubrole")] = QStringLiteral("AXSecureTextField"); }, &name, false,
         changed},
        {"password placeholder", [&] { field->attributes[QStringLiteral("AXPlaceholderValue")] = QStringLiteral("Password"); }, &name, false,
         changed},
        {"verification code DOM id", [&] { field->attributes[QStringLiteral("AXDOMIdentifier")] = QStringLiteral("otp"); }, &name, false,
         changed},
        {"credential identifier", [&] { field->attributes[QStringLiteral("AXIdentifier")] = QStringLiteral("api_key"); }, &name, false,
         changed},
        {"world changed", [&] { desk.setFrontmost(0); }, &name, false, QStringLiteral("前台进程已改变")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes = {{QStringLiteral("AXRole"), QStringLiteral("AXTextField")}, {QStringLiteral("AXTitle"), QStringLiteral("Name")}};
        field->setFrame(QRectF(200, 400, 200, 30));
        desk.setFrontmost(pid);
        c.arrange();
        SceneState scene = s;
        scene.sensitive = c.sensitiveScene;
        EXPECT_EQ(failureOf([&] { engine.ensureField(*c.node, scene); }), c.message);
    }
}
