#include "support/ActionDesk.h"

using namespace Qt::StringLiterals;

namespace {

class Typing : public ActionDesk {
protected:
    void SetUp() override {
        ActionDesk::SetUp();
        field = add(window, u"AXTextField"_s, u"Name"_s, QRectF(200, 200, 300, 30));
        field->attributes[u"AXValue"_s] = QString();
        elsewhere = add(window, u"AXGroup"_s, u""_s, QRectF(600, 600, 10, 10));
    }

    QString type(const QString& text, const SceneState& s) {
        return outcomeOf(
            [&] { return engine.perform(Call(Tool::type_text, {{u"target"_s, u"Name"_s}, {u"text"_s, text}}), s); });
    }
    QString type(const QString& text) { return type(text, scene()); }

    QString value() const { return field->string(u"AXValue"_s); }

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

const QString keyboard = u" · 键盘"_s;

}  // namespace

TEST_F(Typing, SettableEmptyFieldIsWrittenInOneGo) {
    field->settable.insert(u"AXValue"_s);
    EXPECT_EQ(type(u"hello"_s), u"已回读验证 · 新增 5 字"_s);
    EXPECT_EQ(value(), u"hello"_s);
    EXPECT_TRUE(desk.posted().empty());  // no click, no key
}

TEST_F(Typing, UnreflectedWriteFallsBackToTheKeyboard) {
    field->settable.insert(u"AXValue"_s);
    // The write is accepted and does not show.
    field->onSet = [](Sim::Element& e, const QString& attribute, const AXValue&) {
        if (attribute == u"AXValue"_s) e.attributes[attribute] = QString();
    };
    struct Case {
        const char* name;
        std::function<void()> atClick;  // what the field shows once the click lands
        QString result;
        QStringList typed;
    };
    const std::vector<Case> cases = {
        {"still empty", [] {}, u"已回读验证 · 新增 5 字"_s + keyboard, {u"hello"_s}},
        {"the write landed late", [&] { field->attributes[u"AXValue"_s] = u"hello"_s; },
         u"已回读验证 · 新增 5 字"_s, {}},
        {"part of it landed", [&] { field->attributes[u"AXValue"_s] = u"hel"_s; },
         u"已回读验证 · 新增 5 字"_s + keyboard, {u"lo"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes[u"AXValue"_s] = QString();
        field->settable.insert(u"AXSelectedTextRange"_s);
        desk.clearPosted();
        onClick(c.atClick);
        mark();
        EXPECT_EQ(type(u"hello"_s), c.result);
        EXPECT_GE(elapsed(), 0.6);  // the write was given its read-back time first
        EXPECT_EQ(clicks(), 1u);
        EXPECT_EQ(chunks(), c.typed);
        EXPECT_EQ(value(), u"hello"_s);
    }
}

TEST_F(Typing, AppendsAfterExistingTextAtTheCaret) {
    field->attributes[u"AXValue"_s] = u"abc"_s;
    field->settable.insert(u"AXSelectedTextRange"_s);
    EXPECT_EQ(type(u"def"_s), u"已回读验证 · 新增 3 字"_s + keyboard);
    EXPECT_EQ(value(), u"abcdef"_s);
    EXPECT_EQ(clicks(), 1u);
    EXPECT_EQ(chunks(), QStringList{u"def"_s});
    EXPECT_TRUE(plainKeys().empty());  // the caret was placed through accessibility
    const auto range = field->attributes.at(u"AXSelectedTextRange"_s);
    EXPECT_EQ(std::get<AXTextRange>(range), (AXTextRange{3, 0}));
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(Typing, LineBreaksAreComparedNormalised) {
    for (bool storesLineFeed : {false, true}) {
        SCOPED_TRACE(storesLineFeed);
        field->attributes[u"AXValue"_s] = u"abc"_s;
        field->settable.insert(u"AXSelectedTextRange"_s);
        field->acceptsTyping = !storesLineFeed;
        desk.onPost = [&](const Sim::Posted& p) {
            if (storesLineFeed && p.event.type == EventType::keyDown && !p.event.unicode.isEmpty())
                field->attributes[u"AXValue"_s] = value() + QString(p.event.unicode).replace(u"\r\n"_s, u"\n"_s);
        };
        EXPECT_EQ(type(u"x\r\ny"_s), u"已回读验证 · 新增 3 字"_s + keyboard);  // CR LF is one character
        EXPECT_EQ(value(), storesLineFeed ? u"abcx\ny"_s : u"abcx\r\ny"_s);
    }
}

TEST_F(Typing, ContentAfterTheClickDecidesWhatRemains) {
    const QString changed = u"输入内容已改变，停止以避免重复写入"_s;
    const auto show = [&](const QString& text) { return [&, text] { field->attributes[u"AXValue"_s] = text; }; };
    struct Case {
        const char* name;
        std::function<void()> before;   // the field before the call
        std::function<void()> atClick;  // and once the click lands
        QString text;
        QString result;
    };
    const std::vector<Case> cases = {
        {"non-empty, grew after the click", show(u"abc"_s), show(u"abcd"_s), u"xyz"_s, changed},
        {"empty, other text after the click", [] {}, show(u"zzz"_s), u"xyz"_s, changed},
        {"empty, the whole text already there", [] {}, show(u"xyz"_s), u"xyz"_s, u"已回读验证 · 新增 3 字"_s},
        {"empty, canonically equal text already there", [] {}, show(u"Cafe\u0301"_s), u"Caf\u00e9"_s,
         u"已回读验证 · 新增 4 字"_s},
        {"empty, a decomposed prefix is not a prefix", [] {}, show(u"Caf"_s + u"e"_s), u"Caf\u00e9!"_s, changed},
        {"absent, readable after the click", [&] { field->unreadable.insert(u"AXValue"_s); },
         [&] { field->unreadable.clear(); }, u"xyz"_s, changed},
        {"present, unreadable after the click", [] {}, [&] { field->unreadable.insert(u"AXValue"_s); }, u"xyz"_s,
         changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes[u"AXValue"_s] = QString();
        field->unreadable.clear();
        field->settable.insert(u"AXSelectedTextRange"_s);
        c.before();
        desk.clearPosted();
        onClick(c.atClick);
        EXPECT_EQ(type(c.text), c.result);
        EXPECT_EQ(clicks(), 1u);
        EXPECT_TRUE(chunks().isEmpty());
    }
}

TEST_F(Typing, FieldWithoutReadableValueIsTypedBlindAndNotConfirmed) {
    field->unreadable.insert(u"AXValue"_s);
    mark();
    EXPECT_EQ(type(u"hello"_s), u"已发送按键，无法验证完整结果，请勿重复输入"_s);
    EXPECT_GE(elapsed(), 1.25);
    EXPECT_LT(elapsed(), 1.3);
    using Key = std::pair<std::uint16_t, std::uint64_t>;
    EXPECT_EQ(plainKeys(), (std::vector<Key>{{124, EventFlags::command}}));
    EXPECT_EQ(chunks(), QStringList{u"hello"_s});
    // The caret key went out before the text.
    const auto downs = posted(EventType::keyDown);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].event.keyCode, 124);
}

TEST_F(Typing, ChunksOfAtMostTwentyCodeUnitsNeverSplitACharacter) {
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;  // 8 code units, one character
    struct Case {
        const char* name;
        QString text;
        QStringList chunks;
        int characters;
    };
    const std::vector<Case> cases = {
        {"45 ASCII", QString(45, u'a'), {QString(20, u'a'), QString(20, u'a'), QString(5, u'a')}, 45},
        {"exactly 20", QString(20, u'b'), {QString(20, u'b')}, 20},
        {"an emoji at the boundary", QString(19, u'a') + u"\U0001F600b"_s,
         {QString(19, u'a'), u"\U0001F600b"_s}, 21},
        {"family emoji", family + family + family, {family + family, family}, 3},
        {"Chinese", u"你好世界"_s, {u"你好世界"_s}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes[u"AXValue"_s] = QString();
        desk.clearPosted();
        EXPECT_EQ(type(c.text), u"已回读验证 · 新增 "_s + QString::number(c.characters) + u" 字"_s + keyboard);
        EXPECT_EQ(chunks(), c.chunks);
        EXPECT_EQ(value(), c.text);
    }
}

TEST_F(Typing, ACharacterLongerThanAKeyEventIsRefused) {
    const QString huge = u"e"_s + QString(20, QChar(0x0301));  // one character of 21 code units
    EXPECT_EQ(type(u"ok"_s + huge), u"单个字符超过按键长度"_s);
    EXPECT_EQ(clicks(), 1u);
    EXPECT_TRUE(chunks().isEmpty());  // nothing typed, not even the part before it
}

TEST_F(Typing, CaretFallbackUsesCommandArrow) {
    struct Case {
        QString role;
        std::uint16_t key;
    };
    for (const auto& c : std::vector<Case>{{u"AXTextField"_s, 124}, {u"AXTextArea"_s, 125}}) {
        SCOPED_TRACE(c.key);
        field->attributes[u"AXRole"_s] = c.role;
        field->attributes[u"AXValue"_s] = u"abc"_s;
        field->settable.erase(u"AXSelectedTextRange"_s);
        desk.clearPosted();
        desk.onPost = [&](const Sim::Posted& p) {
            if (p.event.type == EventType::keyDown && p.event.keyCode == c.key && p.event.unicode.isEmpty())
                desk.after(0.1, [&] { field->attributes[u"AXSelectedTextRange"_s] = AXTextRange{3, 0}; });
        };
        EXPECT_EQ(type(u"d"_s), u"已回读验证 · 新增 1 字"_s + keyboard);
        using Key = std::pair<std::uint16_t, std::uint64_t>;
        EXPECT_EQ(plainKeys(), (std::vector<Key>{{c.key, EventFlags::command}}));
        field->attributes.erase(u"AXSelectedTextRange"_s);
    }

    // Never confirmed: the original text is kept.
    field->attributes[u"AXValue"_s] = u"abc"_s;
    desk.onPost = nullptr;
    desk.clearPosted();
    mark();
    EXPECT_EQ(type(u"d"_s), u"无法确认插入点，保留原文"_s);
    EXPECT_GE(elapsed(), 0.45);
    EXPECT_LT(elapsed(), 0.5);
    EXPECT_TRUE(chunks().isEmpty());
    EXPECT_EQ(value(), u"abc"_s);
}

TEST_F(Typing, FocusMustLandAndStayOnTheField) {
    field->refusesFocus = true;  // neither the click nor the write moves focus to it
    desk.focus(elsewhere);
    mark();
    EXPECT_EQ(type(u"abc"_s), u"点击后输入焦点未命中目标"_s);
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
    EXPECT_EQ(type(QString(30, u'x')), u"输入焦点已移走"_s);
    EXPECT_EQ(chunks(), QStringList{QString(20, u'x')});
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(Typing, WithoutAFocusedElementTheFieldsOwnFocusDecides) {
    // The application names no focused element; the field answers for itself.
    auto gone = add(window, u"AXGroup"_s, u""_s);
    desk.focus(gone);
    gone->vanish();
    field->refusesFocus = true;
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::keyDown && !p.event.unicode.isEmpty())
            field->attributes[u"AXValue"_s] = value() + p.event.unicode;
    };
    for (const bool ownFocus : {true, false}) {
        SCOPED_TRACE(ownFocus);
        field->attributes[u"AXValue"_s] = QString();
        field->attributes[u"AXFocused"_s] = ownFocus;
        desk.clearPosted();
        EXPECT_EQ(type(u"abc"_s), ownFocus ? u"已回读验证 · 新增 3 字"_s + keyboard : u"点击后输入焦点未命中目标"_s);
        EXPECT_EQ(chunks(), ownFocus ? QStringList{u"abc"_s} : QStringList{});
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
        {"private content", [&] { field->attributes[u"AXValue"_s] = u"token sk-abcdefghijklmnop"_s; },
         u"输入框包含敏感内容，已阻止追加"_s, 0},
        {"no live frame", [&] { field->attributes.erase(u"AXPosition"_s); }, u"无法定位输入框，未发送按键"_s, 0},
        {"empty live frame", [&] { field->setFrame(QRectF(200, 200, 0, 30)); }, u"无法定位输入框，未发送按键"_s, 0},
        {"secure field", [&] { field->attributes[u"AXSubrole"_s] = u"AXSecureTextField"_s; },
         u"输入目标已变化或含敏感信息"_s, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field->attributes = {{u"AXRole"_s, u"AXTextField"_s}, {u"AXTitle"_s, u"Name"_s}, {u"AXValue"_s, QString()}};
        field->setFrame(QRectF(200, 200, 300, 30));
        const SceneState s = scene();
        c.arrange();
        desk.clearPosted();
        EXPECT_EQ(type(u"x"_s, s), c.message);
        EXPECT_EQ(clicks(), c.clicks);
        EXPECT_TRUE(chunks().isEmpty());
    }

    SceneState sensitive = scene();
    sensitive.sensitive = true;
    EXPECT_EQ(type(u"x"_s, sensitive), u"当前应用不可输入文字"_s);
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
    field->unreadable.insert(u"AXValue"_s);  // the final read-back waits
    desk.onPost = [&](const Sim::Posted& p) {
        if (p.event.type == EventType::keyUp && !p.event.unicode.isEmpty()) desk.after(0.2, [&] { stop.request_stop(); });
    };
    mark();
    EXPECT_THROW(type(u"abc"_s), Cancelled);
    EXPECT_LT(elapsed(), 0.25);
    EXPECT_TRUE(desk.held().empty());
}
