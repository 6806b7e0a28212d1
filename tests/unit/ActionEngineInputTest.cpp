#include "support/ActionDesk.h"

#include "Core/AppCatalog.h"

using namespace Qt::StringLiterals;

namespace {

class Pointer : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        button = add(window, u"AXButton"_s, u"Apply"_s, QRectF(200, 200, 100, 40));
        status = add(window, u"AXStaticText"_s, u"Idle"_s, QRectF(200, 300, 100, 20));
    }
    QString clickElement(const SceneState& s, const QString& target = u"Apply"_s) {
        return engine.perform(Call(Tool::click_element, {{u"target"_s, target}}), s);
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
    auto resting = add(window, u"AXGroup"_s, u""_s);
    auto other = add(window, u"AXGroup"_s, u""_s);
    const std::vector<Case> cases = {
        {"title changes", [&](Sim::Element&) { window->attributes[u"AXTitle"_s] = u"Saved"_s; }},
        {"a label changes", [&](Sim::Element&) { status->attributes[u"AXTitle"_s] = u"Done"_s; }},
        {"the value flips", [&](Sim::Element& e) { e.attributes[u"AXValue"_s] = true; }},
        {"focus moves", [&](Sim::Element&) { desk.focus(other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->attributes[u"AXTitle"_s] = u"Untitled"_s;
        status->attributes[u"AXTitle"_s] = u"Idle"_s;
        button->attributes[u"AXValue"_s] = false;
        desk.focus(resting);
        const SceneState s = scene();
        // The effect shows a little later, as it would in a real application.
        button->onPress = [&](Sim::Element& e) { desk.after(0.2, [&, f = c.onPress] { f(e); }); };
        mark();
        EXPECT_EQ(clickElement(s), u"点击后观察到界面变化"_s);
        EXPECT_NEAR(elapsed(), 0.2, 0.041);
        EXPECT_TRUE(desk.posted().empty());  // pressed through accessibility
    }
}

TEST_F(Pointer, ClickElementReadsFocusWithAMessagingTimeout) {
    const SceneState s = scene();
    button->onPress = [&](Sim::Element&) { desk.after(0.2, [&] { status->attributes[u"AXTitle"_s] = u"Done"_s; }); };
    // The timeout in force on the element each focus read goes to.
    std::vector<double> during;
    const Sim::Element* asked = nullptr;
    desk.onRead = [&](const Sim::Element& element, const QString& attribute) {
        if (attribute != u"AXFocusedUIElement"_s) return;
        asked = &element;
        const auto it = desk.timeouts.find(&element);
        during.push_back(it == desk.timeouts.end() ? -1.0 : it->second);
    };
    EXPECT_EQ(clickElement(s), u"点击后观察到界面变化"_s);
    desk.onRead = nullptr;
    // The read before the press and one on every pass until the change shows.
    ASSERT_GE(during.size(), 3u);
    for (const double timeout : during) EXPECT_EQ(timeout, 3.0);
    EXPECT_EQ(desk.timeouts[asked], 0.0);  // reset afterwards
}

TEST_F(Pointer, ClickElementDeadlineAndRefusals) {
    const SceneState s = scene();
    auto other = &desk.addApp(200, u"com.example.other"_s, u"Other"_s);
    desk.addWindow(*other, u"Popup"_s, QRectF(0, 0, 50, 50));
    int presses = 0;
    button->onPress = [&](Sim::Element&) {
        ++presses;
        desk.setFrontmost(200);  // another application in front is no change
    };
    mark();
    EXPECT_EQ(failureOf([&] { clickElement(s); }), u"已点击，未观察到变化，停止以免重复"_s);
    EXPECT_EQ(presses, 1);
    EXPECT_GE(elapsed(), 3.0);
    EXPECT_LT(elapsed(), 3.05);
    desk.setFrontmost(pid);

    button->onPress = [&](Sim::Element&) { ++presses; };
    add(window, u"AXButton"_s, u"删除"_s, QRectF(400, 200, 60, 30));
    auto described = add(window, u"AXButton"_s, u"Go"_s, QRectF(500, 200, 60, 30));
    described->attributes[u"AXDescription"_s] = u"Send all"_s;
    const SceneState more = scene();
    EXPECT_EQ(failureOf([&] { clickElement(more, u"删除"_s); }), u"敏感操作已阻止"_s);
    EXPECT_EQ(failureOf([&] { clickElement(more, u"Go"_s); }), u"敏感操作已阻止"_s);
    SceneState sensitive = more;
    sensitive.sensitive = true;
    EXPECT_EQ(failureOf([&] { clickElement(sensitive); }), u"敏感操作已阻止"_s);
    EXPECT_EQ(failureOf([&] { clickElement(more, u"Idle"_s); }), u"未找到目标元素"_s);  // not a button
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(Pointer, RefusedPressFallsBackToTheSafeClick) {
    button->refusesPress = true;
    const SceneState s = scene();
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::leftMouseUp) status->attributes[u"AXTitle"_s] = u"Applied"_s;
    };
    EXPECT_EQ(clickElement(s), u"点击后观察到界面变化"_s);
    const auto downs = posted(EventType::leftMouseDown);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].event.location, QPointF(250, 220));
    EXPECT_EQ(downs[0].pid, pid);
    EXPECT_EQ(posted(EventType::leftMouseUp).size(), 1u);
    desk.onPost = nullptr;

    desk.clearPosted();
    button->setFrame(QRectF(200, 200, 0, 40));
    EXPECT_EQ(failureOf([&] { clickElement(scene()); }), u"按钮拒绝点击"_s);
    button->attributes.erase(u"AXPosition"_s);
    EXPECT_EQ(failureOf([&] { clickElement(scene()); }), u"按钮拒绝点击"_s);
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(Pointer, ClickCoordinateStaysOnTheMainDisplay) {
    const SceneState s = scene();
    struct Case {
        QString x, y;
        QString message;
    };
    const std::vector<Case> cases = {
        {u"1920"_s, u"500"_s, u"超出主屏幕"_s}, {u"500"_s, u"1080"_s, u"超出主屏幕"_s},
        {u"-1"_s, u"500"_s, u"超出主屏幕"_s},   {u"x"_s, u"500"_s, u"超出主屏幕"_s},
        {u"0"_s, u"0"_s, u"坐标未对应安全按钮"_s},  // on the display, outside the window
        {u"1919"_s, u"1079"_s, u"坐标未对应安全按钮"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.x + u',' + c.y).toStdString());
        EXPECT_EQ(failureOf([&] {
                      engine.perform(Call(Tool::click_coordinate, {{u"x"_s, c.x}, {u"y"_s, c.y}}), s);
                  }),
                  c.message);
        EXPECT_EQ(failureOf([&] { engine.perform(Call(Tool::move_mouse, {{u"x"_s, c.x}, {u"y"_s, c.y}}), s); }),
                  c.message == u"超出主屏幕"_s ? c.message : u"<none>"_s);
    }
}

TEST_F(Pointer, ClickCoordinateVerifiesTheDigest) {
    desk.focus(button);  // the click lands on the focused button: its summary stays the same
    const SceneState s = scene();
    const Call call(Tool::click_coordinate, {{u"x"_s, u"250"_s}, {u"y"_s, u"220"_s}});
    mark();
    EXPECT_EQ(failureOf([&] { engine.perform(call, s); }), u"未观察到界面变化"_s);
    EXPECT_GE(elapsed(), 1.2);
    EXPECT_LT(elapsed(), 1.25);
    ASSERT_EQ(posted(EventType::leftMouseDown).size(), 1u);

    // A change that arrives on the very pass that reaches the deadline still counts.
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::leftMouseUp)
            desk.after(1.2, [&] { status->attributes[u"AXTitle"_s] = u"Busy"_s; });
    };
    EXPECT_EQ(engine.perform(call, s), u"坐标点击后界面已变化"_s);
}

TEST_F(Pointer, MoveMouseVerifiesThePointerStrictlyWithinTwoPoints) {
    const SceneState s = scene();
    desk.pointerFollowsMoves = false;
    struct Case {
        QPointF lands;
        QString result;
    };
    const std::vector<Case> cases = {
        {{501.9, 301.9}, u"已验证指针位置"_s},
        {{498.1, 300}, u"已验证指针位置"_s},
        {{502, 300}, u"未验证指针位置"_s},
        {{500, 298}, u"未验证指针位置"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lands.x());
        desk.clearPosted();
        desk.onPost = [&](const Sim::Posted& p) {
            if (p.event.type == EventType::mouseMoved) desk.pointerLocation = c.lands;
        };
        mark();
        const QString result = outcomeOf(
            [&] { return engine.perform(Call(Tool::move_mouse, {{u"x"_s, u"500"_s}, {u"y"_s, u"300"_s}}), s); });
        EXPECT_EQ(result, c.result);
        if (c.result == u"未验证指针位置"_s) {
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
    struct Case {
        Call call;
        QString message;
    };
    const std::vector<Case> cases = {
        {Call(Tool::move_mouse, {{u"x"_s, u"500"_s}, {u"y"_s, u"300"_s}}), u"移动失败"_s},
        {Call(Tool::scroll, {{u"lines"_s, u"3"_s}}), u"无法滚动"_s},
        {Call(Tool::press_key, {{u"key"_s, u"tab"_s}}), u"无法创建键盘事件"_s},
        {Call(Tool::click_coordinate, {{u"x"_s, u"250"_s}, {u"y"_s, u"220"_s}}), u"坐标未对应安全按钮"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.call.tool).toStdString());
        EXPECT_EQ(failureOf([&] { engine.perform(c.call, s); }), c.message);
    }
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(Pointer, ScrollPostsOneWheelEventToTheScenesProcess) {
    const SceneState s = scene();
    EXPECT_EQ(engine.perform(Call(Tool::scroll, {{u"lines"_s, u"-3"_s}}), s), u"已投递滚动事件"_s);
    const auto wheels = posted(EventType::scrollWheel);
    ASSERT_EQ(wheels.size(), 1u);
    EXPECT_EQ(wheels[0].event.scrollLines, -3);
    EXPECT_EQ(wheels[0].pid, pid);
    EXPECT_EQ(wheels[0].event.userData, InputArbiter::eventTag);
}

TEST_F(Pointer, ClickKeyAndScrollReCheckTheWorldBeforeActing) {
    auto& other = desk.addApp(200, u"com.example.other"_s, u"Other"_s);
    desk.addWindow(other, u"Other"_s, QRectF(0, 0, 50, 50));
    const auto dialog = desk.addWindow(*app, u"Dialog"_s, QRectF(0, 0, 50, 50));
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
        {"accessibility grant withdrawn", 1, [&] { desk.trust = false; }, u"当前应用未获辅助功能权限"_s},
        {"another application in front", 1, [&] { desk.setFrontmost(200); }, u"前台进程已改变"_s},
        {"another window focused", 2, [&] { desk.focusWindow(dialog); }, u"当前窗口已改变或无法读取焦点"_s},
    };
    const std::vector<Call> calls = {
        Call(Tool::click_element, {{u"target"_s, u"Apply"_s}}),
        Call(Tool::press_key, {{u"key"_s, u"tab"_s}}),
        Call(Tool::scroll, {{u"lines"_s, u"3"_s}}),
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
                if (attribute == u"AXFocusedWindow"_s && ++reads == change.read) change.apply();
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
        return outcomeOf([&] { return engine.perform(Call(Tool::press_key, {{u"key"_s, key}}), s); });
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
        {u"cmd+l"_s, 37, EventFlags::command}, {u"cmd+f"_s, 3, EventFlags::command},
        {u"cmd+a"_s, 0, EventFlags::command},  {u"tab"_s, 48, 0},
        {u"escape"_s, 53, 0},                  {u"return"_s, 36, 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.key.toStdString());
        desk.clearPosted();
        EXPECT_EQ(press(s, c.key), u"已投递快捷键 · Notes · Untitled"_s);
        expectOneKeyPair(c.code, c.flags, pid);
    }
    desk.clearPosted();
    SceneState sensitive = s;
    sensitive.sensitive = true;
    for (const QString& key : {u"cmd+q"_s, u"Tab"_s, u"space"_s, u""_s}) EXPECT_EQ(press(s, key), u"快捷键不可用"_s);
    EXPECT_EQ(press(sensitive, u"tab"_s), u"快捷键不可用"_s);
    EXPECT_TRUE(desk.posted().empty());
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(Keys, OtherKeysSettleOnAChangeOrAfterTheDeadline) {
    auto field = add(window, u"AXTextField"_s, u"Name"_s, QRectF(200, 200, 200, 30));
    auto next = add(window, u"AXTextField"_s, u"City"_s, QRectF(200, 250, 200, 30));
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
        {"title changes", [&] { window->attributes[u"AXTitle"_s] = u"Renamed"_s; }, 0.2},
        {"another window focused",
         [&] { desk.focusWindow(desk.addWindow(*app, u"Untitled"_s, QRectF(0, 0, 10, 10))); }, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.focus(field);
        desk.focusWindow(window);
        window->attributes[u"AXTitle"_s] = u"Untitled"_s;
        desk.onPost = [&](const Sim::Posted& p) {
            if (p.event.type == EventType::keyUp) desk.after(0.2, c.effect);
        };
        mark();
        const QString result = press(s, u"tab"_s);
        EXPECT_TRUE(result.startsWith(u"已投递快捷键 · Notes · "_s)) << result.toStdString();
        EXPECT_GE(elapsed(), c.seconds - 1e-9);
        EXPECT_LT(elapsed(), c.seconds + 0.05);
    }
    desk.onPost = nullptr;
    desk.focusWindow(window);
    window->attributes[u"AXTitle"_s] = u"Renamed"_s;
    EXPECT_EQ(press(s, u"tab"_s), u"已投递快捷键 · Notes · Renamed"_s);  // the summary is fresh
}

TEST_F(Keys, NewWindowIsVerified) {
    auto& editor = desk.addApp(600, AppCatalog::editor(), u"Editor"_s);
    const auto doc = desk.addWindow(editor, u"Doc"_s, QRectF(0, 0, 500, 500));
    auto& other = desk.addApp(200, u"com.example.other"_s, u"Other"_s);
    desk.addWindow(other, u"Dialog"_s, QRectF(0, 0, 50, 50));
    const auto newWindow = [&](Sim::App& owner, bool textArea) {
        auto w = desk.addWindow(owner, u"New"_s, QRectF(0, 0, 500, 500));
        if (textArea) add(w, u"AXTextArea"_s, u"正文"_s, QRectF(10, 10, 400, 400));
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
        {"only the title changes", pid, [&] { window->attributes[u"AXTitle"_s] = u"Renamed"_s; }, false},
        {"another application comes to the front", pid, [&] { desk.setFrontmost(200); }, false},
        {"editor: a new window with a text area", 600, [&] { newWindow(editor, true); }, true},
        {"editor: a new window without a text area", 600, [&] { newWindow(editor, false); }, false},
        {"editor: the window closes", 600, [&] { editor.focusedWindow.reset(); }, false},
        {"editor: a text area appears in the same window",
         600, [&] { add(doc, u"AXTextArea"_s, u"正文"_s, QRectF(10, 10, 400, 400)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.setFrontmost(c.front);
        desk.focusWindow(window);
        desk.focusWindow(doc);
        doc->children.clear();
        window->attributes[u"AXTitle"_s] = u"Untitled"_s;
        const SceneState s = scene();
        ASSERT_EQ(s.pid, c.front);
        desk.clearPosted();
        desk.onPost = [&](const Sim::Posted& p) {
            if (p.event.type == EventType::keyUp) desk.after(0.3, c.effect);
        };
        mark();
        EXPECT_EQ(press(s, u"cmd+n"_s), c.verified ? u"已验证新窗口"_s : u"未能验证目标状态"_s);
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
    auto& browser = desk.addApp(500, *AppCatalog::browsers().begin(), u"Browser"_s);
    auto w = desk.addWindow(browser, u"Start"_s, QRectF(0, 0, 1000, 800));
    w->add(Sim::element(u"AXWebArea"_s, {{u"AXURL"_s, QUrl(u"https://example.com/"_s)}}));
    desk.setFrontmost(500);
    const SceneState s = scene();
    ASSERT_FALSE(s.page.isEmpty());
    mark();
    EXPECT_EQ(press(s, u"return"_s), u"已投递快捷键 · Browser · Start"_s);
    EXPECT_EQ(elapsed(), 0.0);
}

namespace {

// The safe click, alone.
class SafeClick : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        button = add(window, u"AXButton"_s, u"Apply"_s, QRectF(200, 200, 200, 100));
        inner = add(button, u"AXStaticText"_s, u"Inner label"_s, QRectF(210, 210, 20, 20));
        field = add(window, u"AXTextField"_s, u"Name"_s, QRectF(200, 400, 200, 30));
        note = add(window, u"AXStaticText"_s, u"Note"_s, QRectF(500, 500, 50, 20));
        // A chain of unrecorded elements inside the button, innermost at (300, 250).
        std::shared_ptr<Sim::Element> parent = button;
        for (int level = 1; level <= 5; ++level) {
            parent = add(parent, u"AXGroup"_s, u""_s, QRectF(240 + level, 220 + level, 120 - 2 * level, 60));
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
    auto secure = add(window, u"AXImage"_s, u"Key"_s);
    secure->attributes[u"AXSubrole"_s] = u"AXSecureTextField"_s;
    auto dangerous = add(window, u"AXImage"_s, u"Delete everything"_s);
    auto credential = add(window, u"AXImage"_s, u""_s);
    credential->attributes[u"AXDescription"_s] = u"输入密码"_s;
    auto code = add(window, u"AXImage"_s, u"Code 123456"_s);
    auto plain = add(window, u"AXImage"_s, u"Logo"_s);
    auto riskyNode = add(window, u"AXButton"_s, u"Send"_s, QRectF(600, 200, 50, 20));
    s = scene();
    const Node& apply = node(u"Apply"_s);
    const Node& name = node(u"Name"_s);
    const Node& label = node(u"Note"_s);

    const QString refused = u"坐标未对应安全按钮"_s;
    const QString sensitive = u"坐标对应敏感控件，已阻止"_s;
    struct Case {
        const char* name;
        std::shared_ptr<Sim::Element> hit;
        const Node* expected;
        bool field;
        QString message;
    };
    const std::vector<Case> cases = {
        {"the expected button itself", button, &apply, false, u"<none>"_s},
        {"one level inside", levels[0], &apply, false, u"<none>"_s},
        {"four levels inside", levels[3], &apply, false, u"<none>"_s},
        {"five levels inside", levels[4], &apply, false, refused},
        {"another snapshot node inside the expected one", inner, &apply, false, refused},
        {"expected of a role that is not clickable", note, &label, false, refused},
        {"bare click on a risky snapshot node", riskyNode, nullptr, false, refused},
        {"bare click on a plain snapshot node", note, nullptr, false, u"<none>"_s},
        {"bare click outside the snapshot, secure subrole", secure, nullptr, false, sensitive},
        {"bare click outside the snapshot, risky title", dangerous, nullptr, false, sensitive},
        {"bare click outside the snapshot, credential description", credential, nullptr, false, sensitive},
        {"bare click outside the snapshot, private title", code, nullptr, false, sensitive},
        {"bare click outside the snapshot, any role", plain, nullptr, false, u"<none>"_s},
        {"focusing click on the field", field, &name, true, u"<none>"_s},
        {"focusing click that finds a button", button, &apply, true, refused},
        {"focusing click without expected node", field, nullptr, true, refused},
        {"nothing under the point", nullptr, nullptr, false, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.clearPosted();
        EXPECT_EQ(clickOn(c.hit, c.expected, c.field), c.message);
        const auto posts = desk.posted();
        if (c.message == u"<none>"_s) {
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
    const Node& apply = node(u"Apply"_s);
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
    EXPECT_EQ(attempt(sensitive, {300, 250}), u"坐标未对应安全按钮"_s);
    EXPECT_EQ(attempt(windowless, {300, 250}), u"坐标未对应安全按钮"_s);
    EXPECT_EQ(attempt(s, {900, 250}), u"坐标未对应安全按钮"_s);  // right edge of the window is outside
    EXPECT_EQ(attempt(s, {50, 50}), u"坐标未对应安全按钮"_s);
    window->unreadable.insert(u"AXSize"_s);
    EXPECT_EQ(attempt(s, {300, 250}), u"坐标未对应安全按钮"_s);
    EXPECT_EQ(hitTests, 0);
    window->unreadable.clear();

    // The window changes between the hit test and the post: nothing is posted.
    desk.hitTest = [&](float, float) {
        desk.focusWindow(desk.addWindow(*app, u"Dialog"_s, QRectF(0, 0, 10, 10)));
        return button->ref();
    };
    EXPECT_EQ(attempt(s, {300, 250}), u"当前窗口已改变或无法读取焦点"_s);
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(SafeClick, TheParentWalkReadsWithATimeout) {
    s = scene();
    const Node& apply = node(u"Apply"_s);
    desk.timeouts.clear();  // the snapshot walk sets its own
    EXPECT_EQ(clickOn(levels[2], &apply), u"<none>"_s);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(desk.timeouts.count(levels[i].get())) << i;
        EXPECT_EQ(desk.timeouts[levels[i].get()], 0.0);  // set, then reset
    }

    levels[1]->vanish();  // the chain breaks above the hit element
    levels[2]->alive = true;
    EXPECT_EQ(clickOn(levels[2], &apply), u"坐标未对应安全按钮"_s);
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
    const Node& name = node(u"Name"_s);
    const Node& apply = node(u"Apply"_s);
    const QString changed = u"输入目标已变化或含敏感信息"_s;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const Node* node;
        bool sensitiveScene;
        QString message;
    };
    const std::vector<Case> cases = {
        {"still the same field", [] {}, &name, false, u"<none>"_s},
        {"not a text input", [] {}, &apply, false, changed},
        {"sensitive scene", [] {}, &name, true, changed},
        {"role changed", [&] { field->attributes[u"AXRole"_s] = u"AXTextArea"_s; }, &name, false, changed},
        {"secure subrole", [&] { field->attributes[u"AXSubrole"_s] = u"AXSecureTextField"_s; }, &name, false,
         changed},
        {"password placeholder", [&] { field->attributes[u"AXPlaceholderValue"_s] = u"Password"_s; }, &name, false,
         changed},
        {"verification code DOM id", [&] { field->attributes[u"AXDOMIdentifier"_s] = u"otp"_s; }, &name, false,
         changed},
        {"credential identifier", [&] { field->attributes[u"AXIdentifier"_s] = u"api_key"_s; }, &name, false,
         changed},
        {"world changed", [&] { desk.setFrontmost(0); }, &name, false, u"前台进程已改变"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes = {{u"AXRole"_s, u"AXTextField"_s}, {u"AXTitle"_s, u"Name"_s}};
        field->setFrame(QRectF(200, 400, 200, 30));
        desk.setFrontmost(pid);
        c.arrange();
        SceneState scene = s;
        scene.sensitive = c.sensitiveScene;
        EXPECT_EQ(failureOf([&] { engine.ensureField(*c.node, scene); }), c.message);
    }
}
