#include "support/ModelServer.h"

#include "Core/Vault.h"
#include "Platform/Linux/SecretKeychain.h"
#include "Platform/Services.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstring>

// X11's macros last.
#include "e2e/AppSession.h"

#include <X11/extensions/XInput2.h>

#include <gtest/gtest.h>

namespace {

const QString mainTitle = QStringLiteral("Talvorin 设置");
const QString barTitle = QStringLiteral("Talvorin");

}  // namespace

TEST(AppDesktop, TheSettingsSaveACustomEndpointWithItsKeyInTheKeyringOnly) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    AtSpiTest::AtSpiAccessibility ax;
    if (const QString missing = AtSpiTest::missingDesktop(ax); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ModelServer server;
    e2e::AppSession app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::waitFor([&] { return app.viewable(mainTitle).has_value(); }, 15000));
    e2e::AppWidgets widgets(ax, app.pid());
    e2e::UserInput user(app.x().display());
    // A line edit reads as a text area, a password field as a text field.
    auto field = [&](const QString& title) {
        return title == QStringLiteral("API Key") ? QStringLiteral("AXTextField") : QStringLiteral("AXTextArea");
    };
    ASSERT_TRUE(widgets.eventuallyFind(field(QStringLiteral("API Base URL")), QStringLiteral("API Base URL"))) << widgets.dump().toStdString();

    // The custom preset: the last one, chosen with the keyboard on the focused picker.
    const auto picker = widgets.center(QStringLiteral("AXPopUpButton"), QStringLiteral("DeepSeek"));
    ASSERT_TRUE(picker);
    user.click(*picker);
    user.key(XK_End);
    user.key(XK_Return);
    ASSERT_TRUE(widgets.eventuallyFind(QStringLiteral("AXPopUpButton"), QStringLiteral("自定义 HTTPS"), 5))
        << widgets.dump().toStdString();

    const QString key = QStringLiteral("sk-e2e-4711");
    auto fill = [&](const QString& title, const QString& text) {
        // A password field does not read back what it holds.
        EXPECT_TRUE(e2e::typeInto(widgets, user, mainTitle, field(title), title, text, title != QStringLiteral("API Key")))
            << title.toStdString();
    };
    fill(QStringLiteral("API Base URL"), server.base());
    fill(QStringLiteral("模型"), QStringLiteral("test-model"));
    fill(QStringLiteral("API Key"), key);
    const auto save = widgets.center(QStringLiteral("AXButton"), QStringLiteral("保存密钥"));
    ASSERT_TRUE(save);
    user.click(*save);
    EXPECT_TRUE(widgets.eventuallyFind(QStringLiteral("AXStaticText"), QStringLiteral("已保存到钥匙串"), 5));

    const auto enable = widgets.center(QStringLiteral("AXCheckBox"), QStringLiteral("允许所有任务使用云端/本地模型决策"));
    ASSERT_TRUE(enable);
    user.click(*enable);

    // The store holds the endpoint, model and switch; the key is in the keyring only.
    const QString path = e2e::settingsPath();
    ASSERT_TRUE(e2e::waitFor([&] { return QSettings(path, QSettings::IniFormat).value(QStringLiteral("enabled")).toBool(); }, 5000));
    QSettings stored(path, QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("endpoint")).toString(), server.base());
    EXPECT_EQ(stored.value(QStringLiteral("model")).toString(), QStringLiteral("test-model"));
    EXPECT_EQ(stored.value(QStringLiteral("provider")).toString(), QStringLiteral("自定义 HTTPS"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(key.toUtf8()));

    Platform::Linux::SecretKeychain keychain;
    Platform::Services services;
    services.keychain = &keychain;
    Platform::ScopedServices scope(services);
    EXPECT_EQ(Vault::load(server.base()), key);
    EXPECT_TRUE(e2e::keysDown().empty());
}

namespace {

// A second pair of master devices ("xinput create-master"), a keyboard a person could plug in beside the
// one the agent types through. XTest on this connection goes through the new master's own XTest keyboard,
// whose events the input watch cannot take for the agent's. Its keyboard focuses nothing, so a key reaches
// no window: only the watch of raw events sees it. Removed again at the end.
class SecondMaster {
public:
    SecondMaster() : display_(Platform::Linux::openDisplay()) {
        Display* d = display_.get();
        char name[] = "e2e-second";
        XIAddMasterInfo add{XIAddMaster, name, True, True};
        XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(d, False);
        int count = 0;
        if (XIDeviceInfo* devices = XIQueryDevice(d, XIAllMasterDevices, &count)) {
            for (int i = 0; i < count; ++i) {
                if (devices[i].use != XIMasterPointer || std::strcmp(devices[i].name, "e2e-second pointer") != 0) continue;
                pointer_ = devices[i].deviceid;
                keyboard_ = devices[i].attachment;
            }
            XIFreeDeviceInfo(devices);
        }
        if (!pointer_) return;
        XISetClientPointer(d, None, pointer_);
        XISetFocus(d, keyboard_, None, CurrentTime);
        XSync(d, False);
    }
    ~SecondMaster() {
        if (!pointer_) return;
        XIRemoveMasterInfo remove{XIRemoveMaster, pointer_, XIFloating, 0, 0};
        XIChangeHierarchy(display_.get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        XSync(display_.get(), False);
    }
    SecondMaster(const SecondMaster&) = delete;
    SecondMaster& operator=(const SecondMaster&) = delete;

    bool made() const { return pointer_ != 0; }
    Display* display() const { return display_.get(); }

private:
    Platform::Linux::DisplayHandle display_;
    int pointer_ = 0, keyboard_ = 0;
};

// A click on the "停止" button of the program's window titled `window`, once it is on screen.
std::function<void(e2e::AppWidgets&, e2e::UserInput&)> clickStop(const QString& window) {
    return [window](e2e::AppWidgets& widgets, e2e::UserInput& user) {
        std::optional<QPointF> at;
        ASSERT_TRUE(AtSpiTest::eventually([&] {
            at = widgets.shownCenter(window, QStringLiteral("AXButton"), QStringLiteral("停止"));
            return at.has_value();
        }, 5)) << widgets.dump().toStdString();
        user.click(*at);
    };
}

// A double Esc as a person types it on a keyboard of their own, which the input watch takes for theirs.
void doubleEscape(e2e::AppWidgets&, e2e::UserInput&) {
    SecondMaster keyboard;
    ASSERT_TRUE(keyboard.made()) << "no second master device";
    e2e::UserInput person(keyboard.display());
    person.key(XK_Escape);
    person.key(XK_Escape);
}

}  // namespace

TEST(AppDesktop, AGoalTypedIntoTheBarRunsAndEachStopEndsItStopped) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    AtSpiTest::AtSpiAccessibility ax;
    if (const QString missing = AtSpiTest::missingDesktop(ax); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    struct Case {
        const char* name;
        std::function<void(e2e::AppWidgets&, e2e::UserInput&)> stop;
        QString logged;  // the line the stop leaves in the run's log, if any
    };
    const Case cases[] = {
        {"Shift+Super+Escape", [](e2e::AppWidgets&, e2e::UserInput& user) { user.key(XK_Escape, {XK_Shift_L, XK_Super_L}); }},
        {"the bar's stop button", clickStop(barTitle)},
        {"the main window's Stop button", clickStop(mainTitle)},
        {"a double Esc on a second keyboard", doubleEscape, QStringLiteral("收到 Esc×2 急停")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelServer server;
        ModelServer::Reply stall;
        stall.end = ModelServer::End::stall;
        server.enqueue(stall);
        e2e::useModelServer(server.base());

        e2e::AppSession app;
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(e2e::waitFor([&] { return app.viewable(mainTitle).has_value(); }, 15000));
        e2e::AppWidgets widgets(ax, app.pid());
        e2e::UserInput user(app.x().display());
        ASSERT_TRUE(e2e::enterGoal(widgets, user, barTitle, QStringLiteral("read the window title")))
            << widgets.dump().toStdString();
        user.key(XK_Return);

        // Running: the header's clock symbol; the status soon shows the agent's step heading.
        ASSERT_TRUE(widgets.eventuallyFind(QStringLiteral("AXStaticText"), QStringLiteral("◷"), 10))
            << widgets.dump().toStdString();
        ASSERT_TRUE(e2e::waitFor([&] { return !server.requests().empty(); }, 10000));
        c.stop(widgets, user);
        EXPECT_TRUE(widgets.eventuallyFind(QStringLiteral("AXStaticText"), QStringLiteral("已停止"), 10))
            << widgets.dump().toStdString();
        if (!c.logged.isEmpty()) EXPECT_TRUE(widgets.texts(barTitle).contains(c.logged)) << widgets.texts(barTitle).join(u'\n').toStdString();
        EXPECT_TRUE(e2e::keysDown().empty());
    }
}

TEST(AppDesktop, WithTracingOnTheRunLeavesATraceWithoutTheKey) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    AtSpiTest::AtSpiAccessibility ax;
    if (const QString missing = AtSpiTest::missingDesktop(ax); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ModelServer server;
    server.enqueue(ModelServer::stream(ModelServer::callEvents(
        "get_active_window", {{"purpose", "读取当前窗口"}, {"expected", "看到窗口标题"}}, 50)));
    e2e::useModelServer(server.base());
    {
        QSettings settings(e2e::settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("provider"), QStringLiteral("自定义 HTTPS"));  // a preset that sends the key
        settings.setValue(QStringLiteral("telemetry"), true);
    }
    const QString key = QStringLiteral("sk-trace-0815");
    Platform::Linux::SecretKeychain keychain;
    Platform::Services services;
    services.keychain = &keychain;
    {
        Platform::ScopedServices scope(services);
        Vault::save(key, server.base());
    }
    const QDir runs(QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Talvorin/runs")));
    const QStringList before = runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files);

    e2e::AppSession app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::waitFor([&] { return app.viewable(mainTitle).has_value(); }, 15000));
    e2e::AppWidgets widgets(ax, app.pid());
    e2e::UserInput user(app.x().display());
    ASSERT_TRUE(e2e::enterGoal(widgets, user, barTitle, QStringLiteral("read the window title")))
        << widgets.dump().toStdString();
    user.key(XK_Return);
    ASSERT_TRUE(e2e::waitFor([&] { return !server.requests().empty(); }, 10000));
    // The request carried the key, so a trace could have held it.
    EXPECT_EQ(server.requests().front().header("authorization").value_or(""), "Bearer " + key.toStdString());
    ASSERT_TRUE(AtSpiTest::eventually([&] { return !widgets.find(QStringLiteral("AXStaticText"), QStringLiteral("◷")); }, 20))
        << widgets.dump().toStdString();
    app.stop();

    const QStringList after = runs.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const QString& name : after) {
        QFile trace(runs.filePath(name));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        const QByteArray text = trace.readAll();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(key.toUtf8()));
    }
}

namespace {

// Closes the program's main window as a person does, with Alt+F4 while it is the active window.
void closeMainWindow(e2e::AppSession& app, e2e::UserInput& user) {
    const auto main = app.viewable(mainTitle);
    ASSERT_TRUE(main);
    ASSERT_TRUE(e2e::waitFor([&] { return app.x().activeWindow() == *main; }, 10000)) << "the main window never became active";
    user.key(XK_F4, {XK_Alt_L});
    ASSERT_TRUE(e2e::waitFor([&] { return !app.viewable(mainTitle); }, 5000)) << "the main window did not close";
}

}  // namespace

// With the main window closed, the bar alone runs commands, shows each run and its end, and the emergency
// key, the double Esc and the bar's stop still stop: the hot keys and the bar's feed belong to the
// controller, not to the main window. (Esc in the bar needs the bar's focus, which it never takes in a run.)
TEST(AppDesktop, WithTheMainWindowClosedTheBarRunsShowsEachEndAndEveryStopStops) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    AtSpiTest::AtSpiAccessibility ax;
    if (const QString missing = AtSpiTest::missingDesktop(ax); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ModelServer server;
    e2e::useModelServer(server.base());
    e2e::AppSession app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(e2e::waitFor([&] { return app.viewable(mainTitle).has_value(); }, 15000));
    e2e::AppWidgets widgets(ax, app.pid());
    e2e::UserInput user(app.x().display());
    ASSERT_NO_FATAL_FAILURE(closeMainWindow(app, user));
    // The window the runs work in.
    AtSpiTest::App calculator(ax, QStringLiteral("gnome-calculator"), {});
    ASSERT_TRUE(calculator.ready()) << "the calculator did not come up";

    const auto decide = [&](const std::string& tool, nlohmann::json arguments) {
        arguments["purpose"] = "读取当前窗口";
        arguments["expected"] = "看到窗口标题";
        server.enqueue(ModelServer::stream(ModelServer::callEvents(tool, arguments, 10)));
    };
    const auto stall = [&] {
        ModelServer::Reply reply;
        reply.end = ModelServer::End::stall;
        server.enqueue(reply);
    };
    using Action = std::function<void(e2e::AppWidgets&, e2e::UserInput&)>;
    struct Case {
        const char* name;
        std::function<void()> replies;
        Action stop;  // none: the run ends by itself
        QString notice;
        QString logged;  // a line the end leaves in the run's log, if any
    };
    const Case cases[] = {
        {"finished",
         [&] {
             decide("get_active_window", {});
             decide("finish_task", {{"step", 1}, {"evidence", "窗口是计算器"}});
         },
         {}, QStringLiteral("已完成")},
        {"blocked", [&] { decide("report_blocked", {{"problem", "看不到目标"}}); }, {},
         QStringLiteral("未完成 · 查看记录"), QStringLiteral("模型报告阻碍 · 看不到目标")},
        {"Shift+Super+Escape", stall,
         [](e2e::AppWidgets&, e2e::UserInput& u) { u.key(XK_Escape, {XK_Shift_L, XK_Super_L}); },
         QStringLiteral("已停止")},
        {"a double Esc on a second keyboard", stall, doubleEscape, QStringLiteral("已停止"),
         QStringLiteral("收到 Esc×2 急停")},
        {"the bar's stop button", stall, clickStop(barTitle), QStringLiteral("已停止")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t asked = server.requests().size();
        c.replies();
        // The person works in the calculator, which has the keyboard back after each run.
        ASSERT_TRUE(e2e::waitFor([&] { return app.focusPid() == calculator.pid(); }, 10000))
            << "the calculator does not hold the focus";
        ASSERT_TRUE(e2e::enterGoal(widgets, user, barTitle, QStringLiteral("read the window title")))
            << widgets.dump().toStdString();
        user.key(XK_Return);
        if (c.stop) {
            // The bar shows the run: its running pill with the stop button, while the model is asked.
            EXPECT_TRUE(AtSpiTest::eventually([&] {
                return widgets.shownCenter(barTitle, QStringLiteral("AXButton"), QStringLiteral("停止")).has_value();
            }, 10)) << widgets.dump().toStdString();
            ASSERT_TRUE(e2e::waitFor([&] { return server.requests().size() > asked; }, 10000));
            c.stop(widgets, user);
        }
        // The end shows as the bar's notice, which lasts three seconds.
        EXPECT_TRUE(AtSpiTest::eventually([&] {
            return widgets.shownCenter(barTitle, QStringLiteral("AXButton"), c.notice).has_value();
        }, 20)) << widgets.texts(barTitle).join(u'\n').toStdString();
        EXPECT_FALSE(widgets.shownCenter(barTitle, QStringLiteral("AXButton"), QStringLiteral("停止")));
        if (!c.logged.isEmpty())
            EXPECT_TRUE(widgets.texts(barTitle).contains(c.logged)) << widgets.texts(barTitle).join(u'\n').toStdString();
        EXPECT_FALSE(app.viewable(mainTitle));
        EXPECT_TRUE(e2e::keysDown().empty());
    }
}

namespace {

// The program as it starts: its main window and the bar on screen, each test with its own.
class AppWindows : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        e2e::qtApp();
        if (const QString missing = AtSpiTest::missingDesktop(ax); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(e2e::waitFor([&] { return app.viewable(mainTitle).has_value(); }, 15000));
        ASSERT_TRUE(e2e::waitFor([&] { return app.anyViewable(barTitle); }, 5000));
        widgets.emplace(ax, app.pid());
    }

    AtSpiTest::AtSpiAccessibility ax;
    e2e::AppSession app;
    std::optional<e2e::AppWidgets> widgets;
    e2e::UserInput user{app.x().display()};
};

}  // namespace

// Control+Space shows and hides the bar, once per press however long it is held, whether the main window
// is open or closed; closed, the bar's settings button brings it back.
TEST_F(AppWindows, StartsWithTheMainWindowAndTheBarWhichControlSpaceTogglesOncePerPressWithTheWindowOpenOrClosed) {
    Display* d = app.x().display();
    const auto fake = [d](KeySym keysym, bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, CurrentTime);
        XSync(d, False);
    };

    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "the main window closed" : "the main window open");
        if (closed) ASSERT_NO_FATAL_FAILURE(closeMainWindow(app, user));
        user.key(XK_space, {XK_Control_L});
        EXPECT_TRUE(e2e::waitFor([&] { return !app.anyViewable(barTitle); }, 3000));
        user.key(XK_space, {XK_Control_L});
        EXPECT_TRUE(e2e::waitFor([&] { return app.anyViewable(barTitle); }, 3000));

        // Held for two seconds, the keyboard repeats the key dozens of times; the bar changes once.
        fake(XK_Control_L, true);
        fake(XK_space, true);
        int changes = 0;
        bool shown = true;
        e2e::waitFor([&] {
            const bool now = app.anyViewable(barTitle);
            changes += now != shown;
            shown = now;
            return false;
        }, 2000);
        fake(XK_space, false);
        fake(XK_Control_L, false);
        e2e::waitFor([] { return false; }, 300);
        changes += app.anyViewable(barTitle) != shown;
        EXPECT_EQ(changes, 1);
        EXPECT_FALSE(app.anyViewable(barTitle));
        user.key(XK_space, {XK_Control_L});
        ASSERT_TRUE(e2e::waitFor([&] { return app.anyViewable(barTitle); }, 3000));
    }

    // The bar's tools row holds the settings button, which raises the main window again.
    for (const QString& name : {QStringLiteral("任务指令"), QStringLiteral("更多工具"), QStringLiteral("设置")}) {
        const auto at = widgets->steadyCenter(barTitle, QString(), name);
        ASSERT_TRUE(at) << name.toStdString() << "\n" << widgets->dump().toStdString();
        user.click(*at);
    }
    EXPECT_TRUE(e2e::waitFor([&] { return app.viewable(mainTitle).has_value(); }, 5000)) << "the main window did not come back";
    EXPECT_TRUE(app.running());
    EXPECT_TRUE(e2e::keysDown().empty());
}

// Ctrl+, opens the one settings window from each of the program's own windows, as the standard settings
// item's keys do: from the main window, from the settings window itself, and from the About window.
TEST_F(AppWindows, ControlCommaOpensTheOneSettingsWindowFromTheProgramsWindows) {
    const QString settingsTitle = QStringLiteral("Talvorin 设置项");
    const QString aboutTitle = QStringLiteral("关于 Talvorin");
    const auto settingsWindows = [&] {
        int count = 0;
        for (const auto window : app.x().cardinals(app.x().root(), "_NET_CLIENT_LIST", 33 /* XA_WINDOW */))
            count += app.x().windowPid(window) == app.pid() &&
                     app.x().text(window, "_NET_WM_NAME").value_or(QString()) == settingsTitle && app.x().viewable(window);
        return count;
    };
    const auto active = [&](const QString& title) {
        const auto window = app.viewable(title);
        return window && app.x().activeWindow() == *window;
    };

    struct Case {
        const char* name;
        QString window;  // the window active when the keys are pressed
        std::function<void()> open;  // brings it up and to the front
    };
    const Case cases[] = {
        {"the main window", mainTitle, [] {}},
        {"the settings window", settingsTitle, [] {}},
        {"the About window", aboutTitle,
         [&] {
             // The application menu of the main window, then its About item.
             for (const QString& item : {QStringLiteral("Talvorin"), aboutTitle}) {
                 std::optional<QPointF> at;
                 ASSERT_TRUE(AtSpiTest::eventually([&] {
                     at = widgets->center(QStringLiteral("AXMenuItem"), item);
                     return at.has_value();
                 }, 5)) << widgets->dump().toStdString();
                 user.click(*at);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.open());
        ASSERT_TRUE(e2e::waitFor([&] { return active(c.window); }, 10000)) << "the window never became active";
        user.key(XK_comma, {XK_Control_L});
        EXPECT_TRUE(e2e::waitFor([&] { return active(settingsTitle); }, 5000)) << "the settings window is not in front";
        EXPECT_EQ(settingsWindows(), 1);
    }
    EXPECT_TRUE(e2e::keysDown().empty());
}
