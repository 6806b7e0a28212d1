// The real program's command bar as a person uses it while a run works in another window, and its
// microphone: the bar read and clicked over the accessibility bus and XTest, the model decided by the
// loopback server, speech played into the session's sound server.

#include "support/ModelServer.h"

#include "e2e/SoundSession.h"

// X11's macros last.
#include "e2e/AppSession.h"

#include <gtest/gtest.h>

#include <QProcess>

using nlohmann::json;

namespace {

const QString mainTitle = QStringLiteral("Talvorin 设置");
const QString barTitle = QStringLiteral("Talvorin");

class AppBar : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        e2e::qtApp();
        if (const QString missing = AtSpiTest::missingDesktop(ax); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    }

    void startApp() {
        e2e::useModelServer(server.base());
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(e2e::waitFor([&] { return app.viewable(mainTitle).has_value(); }, 15000));
        ASSERT_TRUE(e2e::waitFor([&] { return app.anyViewable(barTitle); }, 5000));
        widgets.emplace(ax, app.pid());
    }

    // The bar's element `name` (of `role`, any when empty; `attribute` says what names it): where it is
    // once it can be clicked, and where it is shown now.
    std::optional<QPointF> still(const QString& role, const QString& name,
                                 const QString& attribute = QStringLiteral("AXTitle"), double seconds = 10) {
        return widgets->steadyCenter(barTitle, named(role, name, attribute), seconds);
    }
    std::optional<QPointF> shown(const QString& role, const QString& name, const QString& attribute) {
        const auto at = widgets->placed(barTitle, named(role, name, attribute));
        return at ? std::optional(at->first.center()) : std::nullopt;
    }
    std::function<bool(const AtSpiTest::Found&)> named(const QString& role, const QString& name, const QString& attribute) {
        return [this, role, name, attribute](const AtSpiTest::Found& found) {
            return (role.isEmpty() || found.role == role) &&
                   AtSpiTest::text(ax, found.ref, attribute).value_or(QString()) == name;
        };
    }

    // The process whose window the window manager calls active.
    std::optional<std::int32_t> activePid() {
        const auto window = app.x().activeWindow();
        return window ? app.x().windowPid(*window) : std::nullopt;
    }

    AtSpiTest::AtSpiAccessibility ax;
    ModelServer server;
    e2e::AppSession app;
    std::optional<e2e::AppWidgets> widgets;
    e2e::UserInput user{app.x().display()};
};

}  // namespace

// While each approval card waits, the status pill is clicked (it opens or closes the log) and the running
// mark dragged; the editor keeps the keyboard all along, so the key step that follows still reaches it.
TEST_F(AppBar, ClickingAndDraggingTheBarDuringARunLeavesTheKeyboardWithTheTargetWindow) {
    const auto decide = [&](const std::string& tool, json arguments) {
        arguments["purpose"] = "编辑文档";
        arguments["expected"] = "编辑器随之变化";
        server.enqueue(ModelServer::stream(ModelServer::callEvents(tool, arguments, 100), 9));
    };
    decide("type_text", {{"target", "正文"}, {"text", "Hello"}});
    decide("press_key", {{"key", "cmd+a"}});
    decide("finish_task", {{"step", 2}, {"evidence", "已全选"}});
    // The typed document is never saved: the editor is killed and must not restore it later.
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.xfce.mousepad.preferences.file"),
                                                    QStringLiteral("session-restore"), QStringLiteral("never")});
    ASSERT_NO_FATAL_FAILURE(startApp());
    AtSpiTest::App editor(ax, QStringLiteral("mousepad"), {});
    ASSERT_TRUE(editor.ready()) << "the editor did not come up";
    ASSERT_TRUE(AtSpiTest::eventually([&] {
        const auto all = AtSpiTest::walk(ax, editor.window());
        return std::any_of(all.begin(), all.end(), [](const auto& found) { return found.role == QStringLiteral("AXTextArea"); });
    })) << "the editor's text area never showed";
    ASSERT_TRUE(e2e::waitFor([&] { return app.focusPid() == editor.pid(); }, 10000)) << "the editor never held the focus";

    ASSERT_TRUE(e2e::enterGoal(*widgets, user, barTitle, QStringLiteral("type Hello and select it")))
        << widgets->dump().toStdString();
    user.key(XK_Return);
    ASSERT_TRUE(e2e::waitFor([&] { return app.focusPid() == editor.pid(); }, 5000)) << "the run's start kept the focus";

    bool logOpen = false;
    for (const char* step : {"type_text", "press_key"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(still(QStringLiteral("AXButton"), QStringLiteral("允许"), QStringLiteral("AXTitle"), 20))
            << "no card; " << widgets->texts(barTitle).join(u'\n').toStdString();

        const auto pill = still(QStringLiteral("AXButton"), QStringLiteral("等待确认"));
        ASSERT_TRUE(pill) << widgets->dump().toStdString();
        user.click(*pill);
        logOpen = !logOpen;
        EXPECT_TRUE(AtSpiTest::eventually([&] {
            return shown(QStringLiteral("AXButton"), QStringLiteral("收起记录"), QStringLiteral("AXTitle")).has_value() == logOpen;
        }, 5)) << "the pill's click did not " << (logOpen ? "open" : "close") << " the log";

        const auto grip = still(QString(), QStringLiteral("拖动悬浮栏"), QStringLiteral("AXDescription"));
        ASSERT_TRUE(grip) << widgets->dump().toStdString();
        const QPointF by(logOpen ? 80 : -80, 40);
        user.drag(*grip, *grip + by);
        EXPECT_TRUE(AtSpiTest::eventually([&] {
            const auto moved = shown(QString(), QStringLiteral("拖动悬浮栏"), QStringLiteral("AXDescription"));
            return moved && QLineF(*moved, *grip + by).length() < 4;
        }, 5)) << "the drag did not move the bar";

        // Long enough for a window manager to act on the clicks.
        e2e::waitFor([] { return false; }, 500);
        EXPECT_EQ(app.focusPid(), editor.pid()) << "the bar took the X input focus";
        EXPECT_EQ(activePid(), editor.pid()) << "the bar became the active window";

        const auto allow = still(QStringLiteral("AXButton"), QStringLiteral("允许"));
        ASSERT_TRUE(allow);
        // The pointer stays where the click left it: warped away at once, it was seen to take the click's
        // release with it, outside the button, so that nothing was clicked.
        user.click(*allow);
        ASSERT_TRUE(AtSpiTest::eventually([&] { return !shown(QStringLiteral("AXButton"), QStringLiteral("允许"), QStringLiteral("AXTitle")); }, 10));
    }

    ASSERT_TRUE(AtSpiTest::eventually([&] { return widgets->status(mainTitle) == QStringLiteral("已完成"); }, 30))
        << widgets->status(mainTitle).value_or(QStringLiteral("<no status>")).toStdString() << "\n"
        << widgets->texts(barTitle).join(u'\n').toStdString();
    const QStringList logs = widgets->texts(barTitle);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString& line) { return line.startsWith(QStringLiteral("✓ 已投递快捷键")); }))
        << logs.join(u'\n').toStdString();
    EXPECT_EQ(app.focusPid(), editor.pid());

    // Idle again, the goal field takes the keyboard from a click as before.
    ASSERT_TRUE(e2e::enterGoal(*widgets, user, barTitle, QStringLiteral("next goal"))) << widgets->dump().toStdString();
    EXPECT_EQ(app.focusPid(), app.pid());
    EXPECT_TRUE(e2e::keysDown().empty());
}

// The bar's microphone dictates in the language the health report found a model for: a spoken goal lands
// in the goal field.
TEST_F(AppBar, TheMicDictatesASpokenGoalIntoTheGoalField) {
    REQUIRE_SOUND();
    const std::vector<std::int16_t> goal = e2e::spoken(QStringLiteral("open the calculator"));
    ASSERT_GT(goal.size(), 8000u) << "espeak-ng and sox made no audio";
    ASSERT_NO_FATAL_FAILURE(startApp());

    const auto mic = still(QStringLiteral("AXButton"), QStringLiteral("语音输入"));
    ASSERT_TRUE(mic) << widgets->dump().toStdString();
    user.click(*mic);
    ASSERT_TRUE(e2e::waitFor([] { return e2e::sourceOutputs() > 0; }, 10000))
        << "the capture never started; " << widgets->texts(barTitle).join(u'\n').toStdString();
    EXPECT_TRUE(widgets->find(QStringLiteral("AXButton"), QStringLiteral("停止听写")));

    e2e::MicFeed feed(goal, 0.5, 2.5);
    const auto field = widgets->findIn(barTitle, QString(), QStringLiteral("任务指令"));
    ASSERT_TRUE(field);
    // Recognition of a synthetic voice is rough; the key word comes through.
    EXPECT_TRUE(AtSpiTest::eventually([&] {
        return AtSpiTest::text(ax, *field, QStringLiteral("AXValue")).value_or(QString()).contains(QStringLiteral("calculator"));
    }, 30)) << AtSpiTest::text(ax, *field, QStringLiteral("AXValue")).value_or(QString()).toStdString() << "\n"
            << widgets->texts(barTitle).join(u'\n').toStdString();
    // The session ended by itself: the button offers dictation again and the recording stream is gone.
    EXPECT_TRUE(widgets->eventuallyFind(QStringLiteral("AXButton"), QStringLiteral("语音输入"), 10));
    EXPECT_TRUE(e2e::waitFor([] { return e2e::sourceOutputs() == 0; }, 5000));
    EXPECT_FALSE(widgets->texts(barTitle).contains(QStringLiteral("本机语音识别服务当前不可用")));
}
