#include "Core/AppCatalog.h"
#include "Core/Attribute.h"
#include "Core/Scene.h"
#include "Core/Text.h"
#include "Platform/Sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Sim::element;

namespace {

// Nodes need distinct element handles; the scene keeps the elements alive for the test.
struct Scene {
    std::vector<std::shared_ptr<Sim::Element>> elements;
    SceneState state{.pid = 7, .name = "Mail"};

    Node& add(Node node) {
        elements.push_back(element(node.role));
        node.ref = elements.back()->ref();
        if (node.label.isEmpty()) node.label = node.title;
        state.nodes.push_back(std::move(node));
        return state.nodes.back();
    }
    // A second record of the element of node `index`.
    void repeat(size_t index) { state.nodes.push_back(state.nodes.at(index)); }

    // The index of the located node, or the failure's sentence.
    QString find(const QString& target, bool field = false, bool button = false) const {
        try {
            const Node& found = state.locate(target, field, button);
            return QString::number(&found - state.nodes.data());
        } catch (const Failure& f) {
            return f.errorDescription();
        }
    }
};

const QString notFound = QStringLiteral("未找到目标元素");
const QString ambiguous = QStringLiteral("多个同名控件，请用 AXDOMIdentifier、AXIdentifier 或 AX角色:名称 指定目标");
const QString disabled = QStringLiteral("目标控件已禁用");
const QString empty = QStringLiteral("目标名称为空");

}  // namespace

TEST(Scene, LocateRanksQualifiersNamesAndStates) {
    Scene s;
    s.add({.role = "AXButton", .title = "确定"});                                           // 0
    s.add({.role = "AXButton", .title = "确定", .enabled = false});                         // 1
    s.add({.role = "AXButton", .identifier = "send", .title = "Send mail"});                // 2
    s.add({.role = "AXTextField", .identifier = "q", .placeholder = "Search mail"});        // 3
    s.add({.role = "AXTextArea", .label = "Message body", .description = "Message body"});  // 4
    s.add({.role = "AXLink", .domIdentifier = "help-link", .title = "Help center"});        // 5
    s.add({.role = "AXCheckBox", .title = "Remember", .visible = false});                   // 6
    s.add({.role = "AXCheckBox", .title = "Remember"});                                     // 7
    s.add({.role = "AXStaticText", .title = "Status AXButton: ready"});                     // 8
    s.add({.role = "AXStaticText", .title = "Foo=bar"});                                    // 9
    s.add({.role = "AXButton", .title = "删除", .enabled = false});                          // 10
    s.add({.role = "AXStaticText", .title = "Duplicate"});                                  // 11
    s.repeat(11);                                                                           // 12
    s.add({.role = "AXButton", .title = "Sendmail"});                                       // 13
    s.state.nodes[3].label = "Search mail";

    struct Row {
        const char* target;
        bool field;
        bool button;
        QString expected;
    } rows[] = {
        {" \n\t ", false, false, empty},
        {"确定", false, false, "0"},             // enabled beats disabled at equal rank
        {"确定", false, true, "0"},
        {"AXButton: 确定", false, false, "0"},
        {"axbutton:确定", false, false, notFound},  // keys are case-sensitive: a plain name
        {"AXButton:", false, false, "8"},          // a key without a value is a plain name
        {"Foo=bar", false, false, "9"},            // a key outside the list is a plain name
        {"AXIdentifier=send", false, false, "2"},
        {"AXIdentifier=sen", false, false, notFound},
        {"help-link", false, false, "5"},
        {"AXDOMIdentifier = help-link", false, false, "5"},
        {"AXLink:help", false, false, "5"},
        {"AXButton:Help", false, false, notFound},
        {"SEND MAIL", false, false, "2"},          // exact name ignoring case (70) beats containment (40)
        {"send", false, false, "2"},               // the identifier (90) beats the names containing it
        {"正文", false, false, "4"},
        {"正文", false, true, notFound},
        {"输入框", false, false, ambiguous},
        {"Message", true, false, "4"},
        {"Message", false, true, notFound},
        {"Remember", false, false, "7"},           // visible beats hidden
        {"删除", false, false, "10"},              // a disabled node is still found without filters
        {"删除", false, true, disabled},
        {"Duplicate", false, false, "11"},         // one element recorded twice is not ambiguous
        {"确定", true, true, notFound},
    };
    for (const Row& r : rows) EXPECT_EQ(s.find(r.target, r.field, r.button), r.expected) << r.target;
}

TEST(Scene, LocateSpecialWordsNeverFallBackToNames) {
    struct Case {
        std::vector<Node> nodes;
        const char* target;
        QString expected;
    } cases[] = {
        {{{.role = "AXStaticText", .title = "焦点"}}, "焦点", notFound},
        {{{.role = "AXStaticText", .title = "焦点"}, {.role = "AXButton", .focus = true, .title = "OK"}}, "焦点", "1"},
        {{{.role = "AXButton", .title = "正文"}}, "正文", notFound},
        {{{.role = "AXTextField", .title = "Name"}, {.role = "AXSearchField"}}, "搜索框", "1"},
        {{{.role = "AXTextField", .title = "Name"}, {.role = "AXComboBox", .placeholder = "查询城市"}}, "搜索框", "1"},
        {{{.role = "AXTextField", .title = "Name"}, {.role = "AXTextField", .description = "SEARCH"}}, "搜索框", "1"},
        {{{.role = "AXTextField", .title = "Name"}}, "搜索框", "0"},
        {{{.role = "AXButton", .title = "搜索框"}}, "搜索框", notFound},
        {{{.role = "AXButton", .title = "输入框"}, {.role = "AXTextArea"}}, "输入框", "1"},
        {{{.role = "AXTextField", .title = "Name"}, {.role = "AXTextArea"}}, "输入框", ambiguous},
        {{{.role = "AXButton", .title = "OK"}, {.role = "AXButton", .title = "OK"}}, "OK", ambiguous},
        {{{.role = "AXButton", .title = "OK", .enabled = false}, {.role = "AXButton", .title = "OK", .visible = false}},
         "OK", "1"},  // enabled outweighs visible
        {{{.role = "AXButton", .title = "OK", .enabled = false, .visible = false},
          {.role = "AXButton", .title = "OK", .enabled = false}},
         "OK", "1"},
    };
    for (Case& c : cases) {
        Scene s;
        for (Node& n : c.nodes) s.add(n);
        EXPECT_EQ(s.find(c.target), c.expected) << c.target << " among " << c.nodes.size();
    }
}

TEST(Scene, BrowserCandidatesArePageElementsOnly) {
    Scene s;
    s.state.bundle = Apps::browsers().front();
    s.add({.role = "AXButton", .title = "Reload"});
    s.add({.role = "AXTextField", .title = "Address"});
    s.add({.role = "AXButton", .web = true, .title = "Reload"});
    ASSERT_TRUE(s.state.browser());
    EXPECT_EQ(s.find("Reload"), "2");
    EXPECT_EQ(s.find("Address"), notFound);
    EXPECT_EQ(s.state.observation(), "Mail\nAXButton Reload");
    EXPECT_EQ(s.state.digest(), "Mail\nAXButton Reload");

    s.state.bundle = "org.example.Mail";
    EXPECT_FALSE(s.state.browser());
    EXPECT_EQ(s.find("Reload"), ambiguous);
    EXPECT_EQ(s.state.digest(), "Mail\nAXTextField Address\nAXButton Reload\nAXButton Reload");
}

TEST(Scene, ObservationListsInputsFirstWithHintsAndFrames) {
    Scene s;
    s.add({.role = "AXButton", .label = "", .rect = QRectF(-3.7, 10.9, 40, 20.5)});
    s.add({.role = "AXTextArea", .label = "正文", .focus = true, .rect = QRectF(320.4, 180, 880, 640.9)});
    s.add({.role = "AXLink", .domIdentifier = "nav", .identifier = "ignored", .title = "Home"});
    s.add({.role = "AXSearchField", .identifier = QString(80, 'i'), .title = QString(64, QChar(0x4E2D))});
    s.add({.role = "AXCell", .identifier = QString(81, 'i'), .title = "Long id"});
    s.add({.role = "AXCell", .identifier = "Ab3dEf7hIj1lMn5pQr9tUv2xYz4BcD6f", .title = "Token id"});
    s.add({.role = "AXCell", .identifier = "password-field", .title = "Credential id"});
    s.add({.role = "AXStaticText", .rect = QRectF(std::nan(""), 0, std::numeric_limits<double>::infinity(), 1),
           .title = "Not a number"});
    s.add({.role = "AXStaticText", .rect = QRectF(1e30, 0, 1, 1), .title = "Far"});

    const QStringList lines = s.state.observation().split('\n');
    const QStringList expected{
        "Mail",
        "AXTextArea 正文 • 焦点 [x,y,w,h]=[320,180,880,640]",
        "AXSearchField " + QString(64, QChar(0x4E2D)) + " [AXIdentifier=" + QString(80, 'i') + "]",
        "AXButton  [x,y,w,h]=[-3,10,40,20]",
        "AXLink Home [AXDOMIdentifier=nav]",
        "AXCell Long id",
        "AXCell Token id",
        "AXCell Credential id",
        "AXStaticText Not a number",
        "AXStaticText Far",
    };
    EXPECT_EQ(lines, expected);
}

TEST(Scene, ObservationAndDigestAreCutAndDigestIgnoresFrames) {
    Scene s;
    EXPECT_EQ(s.state.observation(), "Mail");
    EXPECT_EQ(s.state.digest(), "Mail");
    s.state.name.clear();
    EXPECT_EQ(s.state.observation(), "");
    s.state.name = "Mail";

    for (int i = 0; i < 70; ++i)
        s.add({.role = "AXButton", .rect = QRectF(i, i, 10, 10), .title = QString::number(i)});
    const QStringList observed = s.state.observation().split('\n');
    ASSERT_EQ(observed.size(), 65);
    EXPECT_EQ(observed.last(), "AXButton 63 [x,y,w,h]=[63,63,10,10]");

    const QString digest = s.state.digest();
    const QStringList digested = digest.split('\n');
    ASSERT_EQ(digested.size(), 25);
    EXPECT_EQ(digested.last(), "AXButton 23");

    SceneState moved = s.state;
    for (Node& n : moved.nodes) n.rect = QRectF(0, 0, 1, 1);
    moved.nodes[30].label = "changed beyond the cut";
    EXPECT_EQ(moved.digest(), digest);

    SceneState focused = s.state;
    focused.nodes[0].focus = true;
    EXPECT_NE(focused.digest(), digest);
    SceneState renamed = s.state;
    renamed.name = "Other";
    EXPECT_NE(renamed.digest(), digest);
    SceneState reordered = s.state;
    std::swap(reordered.nodes[0], reordered.nodes[1]);
    EXPECT_NE(reordered.digest(), digest);
}

TEST(Scene, NodeAndSceneTexts) {
    Node n{.role = "AXButton"};
    EXPECT_EQ(n.summary(), "AXButton ");
    n.label = "发送";
    n.focus = true;
    EXPECT_EQ(n.summary(), "AXButton 发送 • 焦点");
    for (const char* role : {"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"})
        EXPECT_TRUE(Node{.role = role}.field()) << role;
    EXPECT_FALSE(Node{.role = "AXButton"}.field());
    EXPECT_FALSE(Node{.role = "AXStaticText"}.field());

    struct Row {
        const char* name;
        const char* title;
        const char* summary;
    } rows[] = {{"Mail", "Inbox", "Mail · Inbox"}, {"Mail", "", "Mail"}, {"", "Inbox", "Inbox"}, {"", "", ""}};
    for (const Row& r : rows) EXPECT_EQ((SceneState{.name = r.name, .title = r.title}.summary()), r.summary);

    EXPECT_EQ(SceneState::clickableRoles(),
              (std::set<QString>{"AXButton", "AXLink", "AXCheckBox", "AXMenuButton", "AXPopUpButton", "AXRadioButton",
                                 "AXTabButton", "AXMenuItem", "AXRow", "AXCell"}));
}

TEST(Scene, PrefixCountsGraphemeClusters) {
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    const QString accented = QString::fromUtf8("e\u0301");
    EXPECT_EQ(Text::prefix(family + family + "x", 2), family + family);
    EXPECT_EQ(Text::prefix(accented + "ab", 1), accented);
    EXPECT_EQ(Text::prefix("abc", 5), "abc");
    EXPECT_EQ(Text::prefix("abc", 0), "");
}

TEST(Scene, AccessorsReadThroughTheInstalledAccessibility) {
    Sim::SimDesktop desk;
    auto button = element("AXButton", {{"AXTitle", QString("OK")}, {"AXEnabled", true}});
    button->setFrame(QRectF(5, 6, 70, 20));
    auto odd = element("AXButton", {{"AXPosition", QString("5,6")}, {"AXSize", QSizeF(1, 1)}});
    auto sizeless = element("AXButton", {{"AXPosition", QPointF(1, 1)}});

    EXPECT_EQ(Attribute::read(button->ref(), "AXTitle"), std::nullopt);  // nothing installed
    EXPECT_EQ(Attribute::text(button->ref(), "AXTitle"), "");
    EXPECT_EQ(Attribute::frame(button->ref()), std::nullopt);

    Platform::ScopedServices scope(desk.services());
    EXPECT_EQ(Attribute::read(button->ref(), "AXTitle"), AXValue(QString("OK")));
    EXPECT_EQ(Attribute::text(button->ref(), "AXTitle"), "OK");
    EXPECT_EQ(Attribute::text(button->ref(), "AXEnabled"), "");
    EXPECT_EQ(Attribute::text(button->ref(), "AXMissing"), "");
    EXPECT_EQ(Attribute::frame(button->ref()), QRectF(5, 6, 70, 20));
    EXPECT_EQ(Attribute::frame(odd->ref()), std::nullopt);
    EXPECT_EQ(Attribute::frame(sizeless->ref()), std::nullopt);
    EXPECT_EQ(Attribute::read(AXUIElementRef(), "AXTitle"), std::nullopt);

    button->unreadable.insert("AXTitle");
    EXPECT_EQ(Attribute::read(button->ref(), "AXTitle"), std::nullopt);
    button->vanish();
    EXPECT_EQ(Attribute::frame(button->ref()), std::nullopt);
}
