#include "support/ActionDesk.h"

namespace {

class Typing : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        field = add(window, QStringLiteral("AXTextField"), QStringLiteral("Name"), QRectF(200, 200, 300, 30));
        field->attributes[QStringLiteral("AXValue")] = QString();
        elsewhere = add(window, QStringLiteral("AXGroup"), QStringLiteral(""), QRectF(600, 600, 10, 10));
    }

    QString type(const QString& text, const SceneState& s) {
        return outcomeOf(
            [&] { return engine.perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("Name")}, {QStringLiteral("text"), text}}), s); });
    }
    QString type(const QString& text) { return type(text, scene()); }

    QString value() const { return field->string(QStringLiteral("AXValue")); }

    // The Unicode strings of the typed key presses, in order.
    QStringList chunks() const {
        QStringList list;
        for (const auto& p : posted(EventType::keyDown))
            if (!p.event.unicode.isEmpty()) list << p.event.unicode;
        return list;
    }

    // Key presses without text (the caret keys).
    std::vector<std::pair<std::uint16_t, std::uint64_t>> plainKeys() const {
        std::vector<std::pair<std::uint16_t, std::uint64_t>> list;
        for (const auto& p : posted(EventType::keyDown))
            if (p.event.unicode.isEmpty()) list.emplace_back(p.event.keyCode, p.event.flags);
        return list;
    }

    size_t clicks() const { return posted(EventType::leftMouseDown).size(); }

    // Runs `change` when the focusing click's release is posted.
    void onClick(std::function<void()> change) {
        desk.onPost = [change = std::move(change)](const Sim::Posted& p) {
            if (p.event.type == EventType::leftMouseUp) change();
        };
    }

    std::shared_ptr<Sim::Element> field;
    std::shared_ptr<Sim::Element> elsewhere;
};

const QString keyboard = QStringLiteral(" · 键盘");

}  // namespace

TEST_F(Typing, SettableEmptyFieldIsWrittenInOneGo) {
    field->settable.insert(QStringLiteral("AXValue"));
    EXPECT_EQ(type(QStringLiteral("hello")), QStringLiteral("已回读验证 · 新增 5 字"));
    EXPECT_EQ(value(), QStringLiteral("hello"));
    EXPECT_TRUE(desk.posted().empty());  // no click, no key
}

TEST_F(Typing, UnreflectedWriteFallsBackToTheKeyboard) {
    field->settable.insert(QStringLiteral("AXValue"));
    // The write is accepted and does not show.
    field->onSet = [](Sim::Element& e, const QString& attribute, const AXValue&) {
        if (attribute == QStringLiteral("AXValue")) e.attributes[attribute] = QString();
    };
    struct Case {
        const char* name;
        std::function<void()> atClick;  // what the field shows once the click lands
        QString result;
        QStringList typed;
    };
    const std::vector<Case> cases = {
        {"still empty", [] {}, QStringLiteral("已回读验证 · 新增 5 字") + keyboard, {QStringLiteral("hello")}},
        {"the write landed late", [&] { field->attributes[QStringLiteral("AXValue")] = QStringLiteral("hello"); },
         QStringLiteral("已回读验证 · 新增 5 字"), {}},
        {"part of it landed", [&] { field->attributes[QStringLiteral("AXValue")] = QStringLiteral("hel"); },
         QStringLiteral("已回读验证 · 新增 5 字") + keyboard, {QStringLiteral("lo")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes[QStringLiteral("AXValue")] = QString();
        field->settable.insert(QStringLiteral("AXSelectedTextRange"));
        desk.clearPosted();
        onClick(c.atClick);
        mark();
        EXPECT_EQ(type(QStringLiteral("hello")), c.result);
        EXPECT_GE(elapsed(), 0.6);  // the write was given its read-back time first
        EXPECT_EQ(clicks(), 1u);
        EXPECT_EQ(chunks(), c.typed);
        EXPECT_EQ(value(), QStringLiteral("hello"));
    }
}

TEST_F(Typing, AppendsAfterExistingTextAtTheCaret) {
    field->attributes[QStringLiteral("AXValue")] = QStringLiteral("abc");
    field->settable.insert(QStringLiteral("AXSelectedTextRange"));
    EXPECT_EQ(type(QStringLiteral("def")), QStringLiteral("已回读验证 · 新增 3 字") + keyboard);
    EXPECT_EQ(value(), QStringLiteral("abcdef"));
    EXPECT_EQ(clicks(), 1u);
    EXPECT_EQ(chunks(), QStringList{QStringLiteral("def")});
    EXPECT_TRUE(plainKeys().empty());  // the caret was placed through accessibility
    const auto range = field->attributes.at(QStringLiteral("AXSelectedTextRange"));
    EXPECT_EQ(std::get<AXTextRange>(range), (AXTextRange{3, 0}));
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(Typing, LineBreaksAreComparedNormalised) {
    for (bool storesLineFeed : {false, true}) {
        SCOPED_TRACE(storesLineFeed);
        field->attributes[QStringLiteral("AXValue")] = QStringLiteral("abc");
        field->settable.insert(QStringLiteral("AXSelectedTextRange"));
        field->acceptsTyping = !storesLineFeed;
        desk.onPost = [&](const Sim::Posted& p) {
            if (storesLineFeed && p.event.type == EventType::keyDown && !p.event.unicode.isEmpty())
                field->attributes[QStringLiteral("AXValue")] = value() + QString(p.event.unicode).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        };
        EXPECT_EQ(type(QStringLiteral("x\r\ny")), QStringLiteral("已回读验证 · 新增 3 字") + keyboard);  // CR LF is one character
        EXPECT_EQ(value(), storesLineFeed ? QStringLiteral("abcx\ny") : QStringLiteral("abcx\r\ny"));
    }
}

TEST_F(Typing, ContentAfterTheClickDecidesWhatRemains) {
    const QString changed = QStringLiteral("输入内容已改变，停止以避免重复写入");
    const auto show = [&](const QString& text) { return [&, text] { field->attributes[QStringLiteral("AXValue")] = text; }; };
    struct Case {
        const char* name;
        std::function<void()> before;   // the field before the call
        std::function<void()> atClick;  // and once the click lands
        QString text;
        QString result;
    };
    const std::vector<Case> cases = {
        {"non-empty, grew after the click", show(QStringLiteral("abc")), show(QStringLiteral("abcd")), QStringLiteral("xyz"), changed},
        {"empty, other text after the click", [] {}, show(QStringLiteral("zzz")), QStringLiteral("xyz"), changed},
        {"empty, the whole text already there", [] {}, show(QStringLiteral("xyz")), QStringLiteral("xyz"), QStringLiteral("已回读验证 · 新增 3 字")},
        {"empty, canonically equal text already there", [] {}, show(QStringLiteral("Cafe\u0301")), QStringLiteral("Caf\u00e9"),
         QStringLiteral("已回读验证 · 新增 4 字")},
        {"empty, a decomposed prefix is not a prefix", [] {}, show(QStringLiteral("Caf") + QStringLiteral("e")), QStringLiteral("Caf\u00e9!"), changed},
        {"absent, readable after the click", [&] { field->unreadable.insert(QStringLiteral("AXValue")); },
         [&] { field->unreadable.clear(); }, QStringLiteral("xyz"), changed},
        {"present, unreadable after the click", [] {}, [&] { field->unreadable.insert(QStringLiteral("AXValue")); }, QStringLiteral("xyz"),
         changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes[QStringLiteral("AXValue")] = QString();
        field->unreadable.clear();
        field->settable.insert(QStringLiteral("AXSelectedTextRange"));
        c.before();
        desk.clearPosted();
        onClick(c.atClick);
        EXPECT_EQ(type(c.text), c.result);
        EXPECT_EQ(clicks(), 1u);
        EXPECT_TRUE(chunks().isEmpty());
    }
}

TEST_F(Typing, FieldWithoutReadableValueIsTypedBlindAndNotConfirmed) {
    field->unreadable.insert(QStringLiteral("AXValue"));
    mark();
    EXPECT_EQ(type(QStringLiteral("hello")), QStringLiteral("已发送按键，无法验证完整结果，请勿重复输入"));
    EXPECT_GE(elapsed(), 1.25);
    EXPECT_LT(elapsed(), 1.3);
    using Key = std::pair<std::uint16_t, std::uint64_t>;
    EXPECT_EQ(plainKeys(), (std::vector<Key>{{124, EventFlags::command}}));
    EXPECT_EQ(chunks(), QStringList{QStringLiteral("hello")});
    // The caret key went out before the text.
    const auto downs = posted(EventType::keyDown);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].event.keyCode, 124);
}

TEST_F(Typing, ChunksOfAtMostTwentyCodeUnitsNeverSplitACharacter) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // 8 code units, one character
    struct Case {
        const char* name;
        QString text;
        QStringList chunks;
        int characters;
    };
    const std::vector<Case> cases = {
        {"45 ASCII", QString(45, u'a'), {QString(20, u'a'), QString(20, u'a'), QString(5, u'a')}, 45},
        {"exactly 20", QString(20, u'b'), {QString(20, u'b')}, 20},
        {"an emoji at the boundary", QString(19, u'a') + QStringLiteral("\U0001F600b"),
         {QString(19, u'a'), QStringLiteral("\U0001F600b")}, 21},
        {"family emoji", family + family + family, {family + family, family}, 3},
        {"Chinese", QStringLiteral("你好世界"), {QStringLiteral("你好世界")}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes[QStringLiteral("AXValue")] = QString();
        desk.clearPosted();
        desk.announced.clear();
        EXPECT_EQ(type(c.text), QStringLiteral("已回读验证 · 新增 ") + QString::number(c.characters) + QStringLiteral(" 字") + keyboard);
        EXPECT_EQ(chunks(), c.chunks);
        EXPECT_EQ(desk.announced, std::vector<QString>{c.text});  // the whole text, ahead of its chunks
        EXPECT_EQ(value(), c.text);
    }
}

// A character no key event can carry refuses the whole text after the focusing click: nothing of it is
// typed, not even the chunks before the character.
TEST_F(Typing, ACharacterWithoutAKeyEventIsRefusedBeforeAnyIsTyped) {
    struct Case {
        const char* name;
        QString untypable;  // what the poster cannot type
        QString text;
        QString message;
    };
    const QString huge = QStringLiteral("e") + QString(20, QChar(0x0301));  // one character of 21 code units
    const std::vector<Case> cases = {
        {"longer than a key event", {}, QStringLiteral("ok") + huge, QStringLiteral("单个字符超过按键长度")},
        {"no key for it, three chunks on", QStringLiteral("汉"), QString(45, u'a') + QStringLiteral("汉"),
         QStringLiteral("输入焦点已移走")},
        {"no key for the first character", QStringLiteral("汉"), QStringLiteral("汉字"), QStringLiteral("输入焦点已移走")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.untypable = c.untypable;
        field->attributes[QStringLiteral("AXValue")] = QString();
        desk.clearPosted();
        desk.announced.clear();
        EXPECT_EQ(type(c.text), c.message);
        EXPECT_EQ(clicks(), 1u);
        EXPECT_TRUE(chunks().isEmpty());
        EXPECT_TRUE(desk.announced.empty());
        EXPECT_EQ(value(), QString());
    }
    // The same text, once the poster can type it, goes through.
    desk.untypable.clear();
    EXPECT_EQ(type(QStringLiteral("汉字")), QStringLiteral("已回读验证 · 新增 2 字") + keyboard);
}

TEST_F(Typing, CaretFallbackUsesCommandArrow) {
    struct Case {
        QString role;
        std::uint16_t key;
    };
    for (const auto& c : std::vector<Case>{{QStringLiteral("AXTextField"), 124}, {QStringLiteral("AXTextArea"), 125}}) {
        SCOPED_TRACE(c.key);
        field->attributes[QStringLiteral("AXRole")] = c.role;
        field->attributes[QStringLiteral("AXValue")] = QStringLiteral("abc");
        field->settable.erase(QStringLiteral("AXSelectedTextRange"));
        desk.clearPosted();
        desk.onPost = [&](const Sim::Posted& p) {
            if (p.event.type == EventType::keyDown && p.event.keyCode == c.key && p.event.unicode.isEmpty())
                desk.after(0.1, [&] { field->attributes[QStringLiteral("AXSelectedTextRange")] = AXTextRange{3, 0}; });
        };
        EXPECT_EQ(type(QStringLiteral("d")), QStringLiteral("已回读验证 · 新增 1 字") + keyboard);
        using Key = std::pair<std::uint16_t, std::uint64_t>;
        EXPECT_EQ(plainKeys(), (std::vector<Key>{{c.key, EventFlags::command}}));
        field->attributes.erase(QStringLiteral("AXSelectedTextRange"));
    }

    // Never confirmed: the original text is kept.
    field->attributes[QStringLiteral("AXValue")] = QStringLiteral("abc");
    desk.onPost = nullptr;
    desk.clearPosted();
    mark();
    EXPECT_EQ(type(QStringLiteral("d")), QStringLiteral("无法确认插入点，保留原文"));
    EXPECT_GE(elapsed(), 0.45);
    EXPECT_LT(elapsed(), 0.5);
    EXPECT_TRUE(chunks().isEmpty());
    EXPECT_EQ(value(), QStringLiteral("abc"));
}

TEST_F(Typing, FocusMustLandAndStayOnTheField) {
    field->refusesFocus = true;  // neither the click nor the write moves focus to it
    desk.focus(elsewhere);
    mark();
    EXPECT_EQ(type(QStringLiteral("abc")), QStringLiteral("点击后输入焦点未命中目标"));
    EXPECT_GE(elapsed(), 1.0);
    EXPECT_LT(elapsed(), 1.05);
    EXPECT_EQ(clicks(), 1u);
    EXPECT_TRUE(chunks().isEmpty());

    // Focus leaves after the first chunk: the second is not sent.
    field->refusesFocus = false;
    desk.clearPosted();
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::keyUp && !p.event.unicode.isEmpty()) desk.focus(elsewhere);
    };
    EXPECT_EQ(type(QString(30, u'x')), QStringLiteral("输入焦点已移走"));
    EXPECT_EQ(chunks(), QStringList{QString(20, u'x')});
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(Typing, AModifierTheUserHoldsIsWaitedForThenRefused) {
    desk.modifiers = EventFlags::control;
    mark();
    EXPECT_EQ(type(QStringLiteral("abc")), QStringLiteral("输入焦点已移走"));
    EXPECT_GE(elapsed(), 1.0);
    EXPECT_LT(elapsed(), 2.2);
    EXPECT_TRUE(chunks().isEmpty());
    EXPECT_EQ(value(), QStringLiteral(""));

    // Let go within the wait: the text goes; Caps Lock alone is no held key.
    desk.clearPosted();
    desk.modifiers = EventFlags::shift;
    desk.after(0.3, [&] { desk.modifiers = EventFlags::capsLock; });
    EXPECT_EQ(type(QStringLiteral("abc")), QStringLiteral("已回读验证 · 新增 3 字") + keyboard);
    EXPECT_EQ(chunks(), QStringList{QStringLiteral("abc")});
}

TEST_F(Typing, NoKeyIsPostedWhileAnotherProcessHoldsTheKeyboardFocus) {
    // One of the agent's own windows (its command bar, say) has the keyboard focus.
    desk.keyboardFocus = 999;
    field->attributes[QStringLiteral("AXValue")] = QStringLiteral("abc");
    field->settable.insert(QStringLiteral("AXSelectedTextRange"));
    EXPECT_EQ(type(QStringLiteral("def")), QStringLiteral("输入焦点已移走"));
    EXPECT_EQ(outcomeOf([&] { return engine.perform(Call(Tool::press_key, {{QStringLiteral("key"), QStringLiteral("return")}}), scene()); }),
              QStringLiteral("无法创建键盘事件"));
    EXPECT_TRUE(posted(EventType::keyDown).empty());
    EXPECT_EQ(value(), QStringLiteral("abc"));

    // Back on the scene's process: the same calls go through.
    desk.keyboardFocus = pid;
    EXPECT_EQ(type(QStringLiteral("def")), QStringLiteral("已回读验证 · 新增 3 字") + keyboard);
    EXPECT_EQ(chunks(), QStringList{QStringLiteral("def")});
}

TEST_F(Typing, WithoutAFocusedElementTheFieldsOwnFocusDecides) {
    // The application names no focused element; the field answers for itself.
    auto gone = add(window, QStringLiteral("AXGroup"), QStringLiteral(""));
    desk.focus(gone);
    gone->vanish();
    field->refusesFocus = true;
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::keyDown && !p.event.unicode.isEmpty())
            field->attributes[QStringLiteral("AXValue")] = value() + p.event.unicode;
    };
    for (const bool ownFocus : {true, false}) {
        SCOPED_TRACE(ownFocus);
        field->attributes[QStringLiteral("AXValue")] = QString();
        field->attributes[QStringLiteral("AXFocused")] = ownFocus;
        desk.clearPosted();
        EXPECT_EQ(type(QStringLiteral("abc")), ownFocus ? QStringLiteral("已回读验证 · 新增 3 字") + keyboard : QStringLiteral("点击后输入焦点未命中目标"));
        EXPECT_EQ(chunks(), ownFocus ? QStringList{QStringLiteral("abc")} : QStringList{});
    }
}

TEST_F(Typing, RefusalsBeforeAnyKey) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
        size_t clicks;
    };
    const std::vector<Case> cases = {
        {"private content", [&] { field->attributes[QStringLiteral("AXValue")] = QStringLiteral("token sk-abcdefghijklmnop"); },
         QStringLiteral("输入框包含敏感内容，已阻止追加"), 0},
        {"no live frame", [&] { field->attributes.erase(QStringLiteral("AXPosition")); }, QStringLiteral("无法定位输入框，未发送按键"), 0},
        {"empty live frame", [&] { field->setFrame(QRectF(200, 200, 0, 30)); }, QStringLiteral("无法定位输入框，未发送按键"), 0},
        {"secure field", [&] { field->attributes[QStringLiteral("AXSubrole")] = QStringLiteral("AXSecureTextField"); },
         QStringLiteral("输入目标已变化或含敏感信息"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes = {{QStringLiteral("AXRole"), QStringLiteral("AXTextField")}, {QStringLiteral("AXTitle"), QStringLiteral("Name")}, {QStringLiteral("AXValue"), QString()}};
        field->setFrame(QRectF(200, 200, 300, 30));
        const SceneState s = scene();
        c.arrange();
        desk.clearPosted();
        EXPECT_EQ(type(QStringLiteral("x"), s), c.message);
        EXPECT_EQ(clicks(), c.clicks);
        EXPECT_TRUE(chunks().isEmpty());
    }

    SceneState sensitive = scene();
    sensitive.sensitive = true;
    EXPECT_EQ(type(QStringLiteral("x"), sensitive), QStringLiteral("当前应用不可输入文字"));
}

TEST_F(Typing, CancellingWhileTypingLeavesNothingHeld) {
    int typedPresses = 0;
    desk.onPost = [&](const Sim::Posted& p) {
        // The run is stopped while the second chunk's press is on its way.
        if (p.event.type == EventType::keyDown && !p.event.unicode.isEmpty() && ++typedPresses == 2)
            stop.request_stop();
    };
    EXPECT_THROW(type(QString(60, u'z')), Cancelled);
    EXPECT_EQ(chunks().size(), 2u);                            // the third chunk never went out
    EXPECT_EQ(posted(EventType::keyUp).size(), 2u);            // the press in flight was released
    EXPECT_TRUE(desk.held().empty());
    desk.onPost = nullptr;
    desk.clearPosted();
    InputArbiter::releaseAll();
    EXPECT_TRUE(desk.posted().empty());  // and the ledger holds nothing
}

TEST_F(Typing, CancellingDuringAWaitStopsAtOnce) {
    field->unreadable.insert(QStringLiteral("AXValue"));  // the final read-back waits
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::keyUp && !p.event.unicode.isEmpty()) desk.after(0.2, [&] { stop.request_stop(); });
    };
    mark();
    EXPECT_THROW(type(QStringLiteral("abc")), Cancelled);
    EXPECT_LT(elapsed(), 0.25);
    EXPECT_TRUE(desk.held().empty());
}
