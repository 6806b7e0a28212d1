#include "Core/AppCatalog.h"
#include "Core/NotificationCenter.h"
#include "Core/PerceptionEngine.h"
#include "Core/Task.h"
#include "Platform/Sim/SimDesktop.h"

#include <gtest/gtest.h>

using Sim::element;

namespace {

struct Perception : ::testing::Test {
    Sim::SimDesktop desk;
    Platform::ScopedServices scope{desk.services()};
    Sim::App* app = nullptr;
    std::shared_ptr<Sim::Element> window;
    PerceptionEngine engine;

    void SetUp() override {
        app = &desk.addApp(10, "org.example.Mail", "Mail");
        window = desk.addWindow(*app, "Inbox", QRectF(0, 0, 800, 600));
        desk.setFrontmost(10);
    }

    static std::shared_ptr<Sim::Element> button(const QString& title, QRectF frame = QRectF(10, 10, 50, 20)) {
        auto e = element("AXButton", {{"AXTitle", title}});
        e->setFrame(frame);
        return e;
    }

    static QStringList summaries(const SceneState& s) {
        QStringList out;
        for (const Node& n : s.nodes) out << n.summary();
        return out;
    }

    // Elements visited by the walk, the window included: each gets its own messaging timeout.
    int visited() const { return static_cast<int>(desk.timeouts.size()) - 1; }  // less the application
};

}  // namespace

TEST_F(Perception, NoFrontmostGivesTheEmptyStateAndUncontrolledAppsOnlyTheirFields) {
    desk.setFrontmost(0);
    EXPECT_EQ(engine.snapshot(), SceneState());

    desk.setFrontmost(10);
    desk.trust = false;
    EXPECT_EQ(engine.snapshot(), (SceneState{.pid = 10, .bundle = "org.example.Mail", .name = "Mail"}));
    desk.trust = true;

    const QString blockedBundles[] = {*AppCatalog::viewOnlyBundles().begin(), *AppCatalog::blockedBundles().begin(), ""};
    std::int32_t pid = 20;
    for (const QString& bundle : blockedBundles) {
        auto& other = desk.addApp(pid, bundle, "Other");
        desk.addWindow(other, "Secret", QRectF(0, 0, 100, 100))->add(button("OK"));
        desk.setFrontmost(pid);
        EXPECT_EQ(engine.snapshot(), (SceneState{.pid = pid, .bundle = bundle, .name = "Other"})) << bundle.toStdString();
        EXPECT_EQ(desk.observersMade[pid], 0);
        ++pid;
    }
}

// A readable application whose focused window cannot be read is said to be so, never shown as an empty
// window, and each snapshot asks it again. Where the application itself is not to be read, nothing is said.
TEST_F(Perception, AWindowThatCannotBeReadIsSaidSoAndAskedForAgain) {
    window->add(button("OK"));
    auto& silent = desk.addApp(20, "org.example.Viewer", "Viewer");  // no window the interface gives
    const QString unreadable = QStringLiteral("Viewer\n当前窗口无法读取：该应用没有响应辅助功能接口");
    struct Case {
        const char* name;
        std::int32_t front;
        bool trusted;
        bool windowUnreadable;
    };
    const Case cases[] = {
        {"readable window", 10, true, false},
        {"no window to read", 20, true, true},
        {"not trusted", 20, false, false},
        {"no application in front", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.setFrontmost(c.front);
        desk.trust = c.trusted;
        for (const bool tree : {true, false}) {
            const SceneState scene = engine.snapshot(tree);
            EXPECT_EQ(scene.windowUnreadable, c.windowUnreadable);
            if (c.windowUnreadable) {
                EXPECT_FALSE(scene.window);
                EXPECT_TRUE(scene.nodes.empty());
                EXPECT_EQ(scene.observation(), unreadable);
            }
        }
    }
    desk.trust = true;
    desk.setFrontmost(20);
    desk.addWindow(silent, "Picture", QRectF(0, 0, 300, 200))->add(button("Next"));
    const SceneState again = engine.snapshot();
    EXPECT_FALSE(again.windowUnreadable);
    EXPECT_TRUE(again.window);
    EXPECT_EQ(again.observation(), "Viewer\nAXButton Next [x,y,w,h]=[10,10,50,20]");
}

TEST_F(Perception, WalkRecordsTheFifteenRolesInPreOrderWithTheirAttributes) {
    auto group = window->add(element("AXGroup", {{"AXTitle", QString("Toolbar")}}));
    auto send = group->add(button("Send"));
    send->attributes["AXIdentifier"] = QString("send");
    send->attributes["AXEnabled"] = false;
    auto empty = group->add(element("AXStaticText"));  // not recorded, but its children are
    empty->add(element("AXLink", {{"AXDescription", QString("Help")}, {"AXDOMIdentifier", QString("help")}}));
    auto unnamed = window->add(element("AXButton"));
    unnamed->attributes["AXEnabled"] = QString("yes");  // not a Boolean: enabled
    auto field = window->add(element("AXTextField", {{"AXPlaceholderValue", QString("To")}}));
    field->setFrame(QRectF(900, 10, 100, 20));  // outside the window
    field->attributes["AXFocused"] = true;
    auto longLabel = window->add(element("AXStaticText", {{"AXTitle", QString(70, QChar(0x4E2D))}}));
    longLabel->setFrame(QRectF(0, 0, 0, 10));  // empty frame
    window->add(element("AXImage", {{"AXTitle", QString("Logo")}}));

    const SceneState s = engine.snapshot();
    EXPECT_EQ(s.title, "Inbox");
    ASSERT_TRUE(s.window);
    EXPECT_EQ(*s.window, window->ref());
    EXPECT_EQ(summaries(s), (QStringList{"AXButton Send", "AXLink Help", "AXButton ", "AXTextField To • 焦点",
                                         "AXStaticText " + QString(64, QChar(0x4E2D))}));
    ASSERT_EQ(s.nodes.size(), 5u);
    const Node& n = s.nodes[0];
    EXPECT_EQ(n.ref, send->ref());
    EXPECT_EQ(n.depth, 2);
    EXPECT_EQ(n.identifier, "send");
    EXPECT_FALSE(n.enabled);
    EXPECT_TRUE(n.visible);
    EXPECT_EQ(n.rect, QRectF(10, 10, 50, 20));
    EXPECT_FALSE(n.focus);
    EXPECT_EQ(s.nodes[1].depth, 3);
    EXPECT_EQ(s.nodes[1].domIdentifier, "help");
    EXPECT_EQ(s.nodes[1].description, "Help");
    EXPECT_FALSE(s.nodes[1].visible);  // no frame
    EXPECT_TRUE(s.nodes[2].enabled);
    EXPECT_FALSE(s.nodes[3].visible);
    EXPECT_EQ(s.nodes[3].placeholder, "To");
    EXPECT_EQ(s.nodes[4].title, QString(70, QChar(0x4E2D)));
    EXPECT_FALSE(s.nodes[4].visible);
    EXPECT_FALSE(s.sensitive);
    EXPECT_EQ(s.page, "");

    const SceneState shallow = engine.snapshot(false);
    EXPECT_EQ(shallow.title, "Inbox");
    EXPECT_EQ(shallow.window, s.window);
    EXPECT_TRUE(shallow.nodes.empty());
}

TEST_F(Perception, WindowTitleIsCutAndAPrivateTitleLeftEmpty) {
    window->attributes["AXTitle"] = QString(100, 'x');
    EXPECT_EQ(engine.snapshot(false).title, QString(90, 'x'));
    window->attributes["AXTitle"] = QString("验证码 123456");
    EXPECT_EQ(engine.snapshot(false).title, "");
    app->focusedWindow.reset();
    const SceneState none = engine.snapshot();
    EXPECT_EQ(none.window, std::nullopt);
    EXPECT_EQ(none.name, "Mail");
}

TEST_F(Perception, SecureAndCredentialInputsMarkTheWindowOrVanish) {
    struct Case {
        const char* subrole;
        const char* placeholder;
        QRectF frame;
        bool sensitive;
        const char* reason;
    } cases[] = {
        {"AXSecureTextField", "", QRectF(10, 10, 100, 20), true, "可见密码框 (AXTextField)"},
        {"AXSecureTextField", "", QRectF(2000, 10, 100, 20), false, ""},
        {"", "Password", QRectF(10, 10, 100, 20), true, "凭据输入框 (AXTextField)"},
        {"", "Password", QRectF(10, 10, 0, 0), false, ""},
        {"", "Name", QRectF(10, 10, 100, 20), false, ""},
    };
    for (const Case& c : cases) {
        window->children.clear();
        auto form = window->add(element("AXGroup"));
        auto input = form->add(element("AXTextField", {{"AXSubrole", QString(c.subrole)},
                                                       {"AXPlaceholderValue", QString(c.placeholder)}}));
        input->setFrame(c.frame);
        input->add(button("Inside"));
        form->add(button("Sign in"));
        const SceneState s = engine.snapshot();
        EXPECT_EQ(s.sensitive, c.sensitive) << c.subrole << c.placeholder;
        EXPECT_EQ(s.sensitiveReason, c.reason);
        const bool kept = !c.sensitive && QString(c.placeholder) == "Name";
        const QStringList expected = kept ? QStringList{"AXTextField Name", "AXButton Inside", "AXButton Sign in"}
                                          : QStringList{"AXButton Sign in"};
        EXPECT_EQ(summaries(s), expected);
    }
}

TEST_F(Perception, LastVisibleSensitiveInputNamesTheReason) {
    auto secure = window->add(element("AXTextField", {{"AXSubrole", QString("AXSecureTextField")}}));
    secure->setFrame(QRectF(10, 10, 100, 20));
    auto code = window->add(element("AXComboBox", {{"AXIdentifier", QString("otp-passcode")}}));
    code->setFrame(QRectF(10, 40, 100, 20));
    const SceneState s = engine.snapshot();
    EXPECT_TRUE(s.sensitive);
    EXPECT_EQ(s.sensitiveReason, "凭据输入框 (AXComboBox)");
    EXPECT_TRUE(s.nodes.empty());
}

TEST_F(Perception, PrivateLabelDropsTheElementWithItsSubtree) {
    auto table = window->add(element("AXTable"));
    auto row = table->add(element("AXRow", {{"AXTitle", QString("482913")}}));
    row->add(element("AXCell", {{"AXTitle", QString("Code")}}));
    row->add(element("AXCell", {{"AXTitle", QString("Bank")}}));
    auto other = table->add(element("AXRow", {{"AXTitle", QString("Lunch")}}));
    other->add(element("AXCell", {{"AXTitle", QString("Noon")}}));
    EXPECT_EQ(summaries(engine.snapshot()), (QStringList{"AXRow Lunch", "AXCell Noon"}));
}

TEST_F(Perception, ClassifyNodeAppliesTheSameRules) {
    using K = NodeSensitivity;
    struct Row {
        const char* role;
        const char* subrole;
        const char* title;
        const char* placeholder;
        const char* identifier;
        bool visible;
        NodeSensitivity expected;
    } rows[] = {
        {"AXTextField", "AXSecureTextField", "", "", "", true, K::blockWindow("可见密码框 (AXTextField)")},
        {"AXButton", "SecureThing", "", "", "", true, K::blockWindow("可见密码框 (AXButton)")},
        {"AXTextField", "secure", "", "", "", true, K::allow()},  // case-sensitive
        {"AXTextField", "AXSecureTextField", "", "", "", false, K::dropNode()},
        {"AXSearchField", "", "", "", "api_key", true, K::blockWindow("凭据输入框 (AXSearchField)")},
        {"AXTextArea", "", "", "密码", "", false, K::dropNode()},
        {"AXButton", "", "Reset password", "", "", true, K::dropNode()},  // private label
        {"AXButton", "", "", "", "api_key", true, K::allow()},
        {"AXCell", "", "12345678", "", "", true, K::dropNode()},
        {"AXCell", "", "Total", "123456", "", true, K::allow()},  // the label is the title
        {"AXTextField", "", "Name", "", "", true, K::allow()},
    };
    for (const Row& r : rows)
        EXPECT_EQ(PerceptionEngine::classifyNode(r.role, r.subrole, r.title, "", r.placeholder, "", r.identifier,
                                                 r.visible),
                  r.expected)
            << r.role << " " << r.subrole << " " << r.title << r.placeholder << r.identifier;
}

TEST_F(Perception, WalkStopsAfterSixHundredFiftyVisits) {
    for (int g = 0; g < 20; ++g) {
        auto group = window->add(element("AXGroup"));
        for (int b = 0; b < 100; ++b) group->add(button(QString("%1-%2").arg(g).arg(b)));
    }
    const SceneState s = engine.snapshot();
    // The window, six groups of 101 and the seventh group with 42 of its buttons.
    EXPECT_EQ(visited(), 650);
    ASSERT_EQ(s.nodes.size(), 642u);
    EXPECT_EQ(s.nodes.back().label, "6-41");
    for (const auto& [element, seconds] : desk.timeouts) EXPECT_EQ(seconds, 0) << "timeout left set";
}

TEST_F(Perception, DeepTreeIsCutBelowDepthThirtyFive) {
    std::shared_ptr<Sim::Element> level = window;
    for (int depth = 1; depth <= 40; ++depth) {
        level->add(button(QString::number(depth)));
        level = level->add(element("AXGroup"));
    }
    const SceneState s = engine.snapshot();
    ASSERT_EQ(s.nodes.size(), 35u);
    EXPECT_EQ(s.nodes.back().depth, 35);
    EXPECT_EQ(s.nodes.back().label, "35");
}

TEST_F(Perception, WalkStartsNoElementAfterNineTenthsOfASecond) {
    for (int i = 0; i < 10; ++i) window->add(element("AXGroup"));
    bool walking = false;
    desk.onRead = [&](const Sim::Element&, const QString& attribute) {
        if (attribute == "AXRole") walking = true;
        if (walking) desk.sleep(100, {});  // every read of the walk takes 0.1 s
    };
    engine.snapshot();
    // Role and children of the window (0.2 s), then of groups starting at 0.2, 0.4, 0.6 and 0.8 s.
    EXPECT_EQ(visited(), 5);
}

TEST_F(Perception, CancellationStopsTheWalkAtTheNextElement) {
    for (int i = 1; i <= 10; ++i) window->add(button("B" + QString::number(i)));
    std::stop_source stop;
    TaskScope task(stop.get_token());
    desk.onRead = [&](const Sim::Element& e, const QString& attribute) {
        if (attribute == "AXRole" && e.string("AXTitle") == "B3") stop.request_stop();
    };
    const SceneState s = engine.snapshot();
    EXPECT_EQ(summaries(s), (QStringList{"AXButton B1", "AXButton B2", "AXButton B3"}));
    EXPECT_EQ(s.title, "Inbox");
}

TEST_F(Perception, ReadsHappenUnderTimeoutsInsideTheSnapshotScope) {
    auto group = window->add(element("AXGroup"));
    group->add(button("OK"));
    int reads = 0;
    int outsideScope = 0;
    int withoutTimeout = 0;
    desk.onRead = [&](const Sim::Element& e, const QString& attribute) {
        ++reads;
        auto t = desk.timeouts.find(&e);
        if (t == desk.timeouts.end() || t->second != 3.0) ++withoutTimeout;
        const bool beforeWalk = attribute == "AXFocusedWindow" ||
                                (&e == window.get() && attribute != "AXRole" && attribute != "AXChildren");
        if (!beforeWalk && desk.snapshotsOpen != 1) ++outsideScope;
    };
    EXPECT_EQ(summaries(engine.snapshot()), QStringList{"AXButton OK"});
    EXPECT_GT(reads, 10);
    EXPECT_EQ(withoutTimeout, 0);
    EXPECT_EQ(outsideScope, 0);
    ASSERT_EQ(desk.snapshotsBegun.size(), 1u);
    EXPECT_EQ(desk.snapshotsBegun[0].window, window->ref());
    EXPECT_FALSE(desk.snapshotsBegun[0].browser);
    EXPECT_EQ(desk.snapshotsOpen, 0);
    for (const auto& [element, seconds] : desk.timeouts) EXPECT_EQ(seconds, 0);

    engine.snapshot(false);
    EXPECT_EQ(desk.snapshotsBegun.size(), 1u);  // no walk, no scope
}

TEST_F(Perception, BrowserRecordsOnlyThePageAndReachesItFirst) {
    auto& browser = desk.addApp(30, Apps::browsers().front(), "Browser");
    auto w = desk.addWindow(browser, "Docs", QRectF(0, 0, 1200, 800));
    desk.setFrontmost(30);
    auto toolbar = w->add(element("AXToolbar"));
    for (int i = 0; i < 645; ++i) toolbar->add(button("Tool " + QString::number(i)));
    auto tabs = w->add(element("AXTabGroup"));
    tabs->add(element("AXTabButton", {{"AXTitle", QString("Tab 1")}}));
    auto blank = w->add(element("AXGroup"))->add(element("AXWebArea"));
    blank->add(button("Blank"));
    auto page = w->add(element("AXScrollArea"))->add(element("AXWebArea", {{"AXURL", QUrl("https://example.org/docs")}}));
    page->add(element("AXLink", {{"AXTitle", QString("Guide")}}));
    page->add(element("AXWebArea", {{"AXURL", QUrl("https://later.example/")}}));

    const SceneState s = engine.snapshot();
    EXPECT_EQ(summaries(s), (QStringList{"AXButton Blank", "AXLink Guide"}));
    for (const Node& n : s.nodes) EXPECT_TRUE(n.web);
    EXPECT_EQ(s.page, "https://example.org/docs");
    // So a prefetch may leave out what the walk never reads outside the pages.
    ASSERT_EQ(desk.snapshotsBegun.size(), 1u);
    EXPECT_TRUE(desk.snapshotsBegun[0].browser);
}

TEST_F(Perception, OnlyTheFirstSixHundredFiftyChildrenAreWalked) {
    auto& browser = desk.addApp(30, Apps::browsers().front(), "Browser");
    auto w = desk.addWindow(browser, "Docs", QRectF(0, 0, 1200, 800));
    desk.setFrontmost(30);
    for (int i = 0; i < 660; ++i) w->add(element("AXButton"));
    w->add(element("AXWebArea", {{"AXURL", QUrl("https://example.org/")}}))->add(button("Page"));
    const SceneState s = engine.snapshot();
    EXPECT_TRUE(s.nodes.empty());  // the web area is child 661: never sorted forward
    EXPECT_EQ(s.page, "");
}

TEST_F(Perception, ObserverIsRemadeOnlyWhenTheFrontmostProcessChanges) {
    auto& other = desk.addApp(20, "org.example.Notes", "Notes");
    desk.addWindow(other, "Notes", QRectF(0, 0, 400, 300));

    engine.snapshot();
    engine.snapshot(false);
    EXPECT_EQ(desk.observersMade[10], 1);
    desk.setFrontmost(20);
    engine.snapshot();
    engine.snapshot();
    EXPECT_EQ(desk.observersMade[20], 1);
    EXPECT_EQ(desk.observersAlive(), 1);
    desk.setFrontmost(10);
    engine.snapshot();
    EXPECT_EQ(desk.observersMade[10], 2);
    EXPECT_EQ(desk.observersAlive(), 1);

    QStringList posted;
    const QMetaObject::Connection listening = QObject::connect(
        &NotificationCenter::defaultCenter(), &NotificationCenter::posted, [&](const QString& name) { posted << name; });
    desk.notifyObservers(20);
    EXPECT_TRUE(posted.isEmpty());
    desk.notifyObservers(10);
    EXPECT_EQ(posted, QStringList{"VeskAXChanged"});
    QObject::disconnect(listening);
}

TEST_F(Perception, FailedObserverIsNotRetriedForTheSameProcessAndTeardownDetaches) {
    desk.observerFails = true;
    engine.snapshot();
    engine.snapshot();
    EXPECT_EQ(desk.observersMade[10], 1);
    {
        desk.observerFails = false;
        PerceptionEngine second;
        second.snapshot();
        EXPECT_EQ(desk.observersAlive(), 1);
    }
    EXPECT_EQ(desk.observersAlive(), 0);
}
