// The executor against a real editor through the Linux backend: launching, typing with read-back, keys,
// the pointer and the safe click, with nothing left held afterwards.

#include "CoreDesktop.h"

#include "Core/Attribute.h"
#include "Platform/Services.h"
#include "Platform/WindowCapture.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QWidget>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>

namespace {

// Counts the key events, button presses and wheel turns a widget receives.
struct Received : QObject {
    int keys = 0;
    int clicks = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        keys += dynamic_cast<QKeyEvent*>(e) != nullptr;
        clicks += e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel;
        return false;
    }
};

class ActionDesktop : public e2e::CoreDesktop {
protected:
    // Opens the editor through the executor and waits for its text area.
    void launchEditor() {
        // The typed document is never saved: the editor is killed and must not restore it in a later test.
        QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.xfce.mousepad.preferences.file"), QStringLiteral("session-restore"),
                                           QStringLiteral("never")});
        ASSERT_EQ(perform(Call(Tool::open_app, {{QStringLiteral("app"), QStringLiteral("org.xfce.mousepad")}})),
                  QStringLiteral("已切换至 org.xfce.mousepad"));
        const auto front = Platform::services().workspace->frontmost();
        ASSERT_TRUE(front);
        started.emplace(front->pid, SIGKILL);
        ASSERT_TRUE(e2e::waitFor([&] { return textArea().has_value(); })) << "no text area in the editor";
    }

    std::optional<Node> textArea() { return CoreDesktop::textArea(perception.snapshot(true)); }

    std::optional<e2e::Started> started;
    Platform::Linux::DisplayHandle desktopDisplay = Platform::Linux::openDisplay();
};

}  // namespace

TEST_F(ActionDesktop, EditorIsLaunchedFilledAndDriven) {
    launchEditor();
    // An empty text area takes the whole text in one accessibility write.
    EXPECT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral("Hello 你好")}})),
              QStringLiteral("已回读验证 · 新增 8 字"));
    const auto area = textArea();
    ASSERT_TRUE(area && area->rect);
    EXPECT_EQ(Attribute::text(area->ref, QStringLiteral("AXValue")), QStringLiteral("Hello 你好"));

    const QString key = perform(Call(Tool::press_key, {{QStringLiteral("key"), QStringLiteral("cmd+a")}}));
    EXPECT_TRUE(key.startsWith(QStringLiteral("已投递快捷键 · "))) << key.toStdString();

    const QPoint centre = area->rect->center().toPoint();
    const std::map<QString, QString> point = {{QStringLiteral("x"), QString::number(centre.x())},
                                              {QStringLiteral("y"), QString::number(centre.y())}};
    EXPECT_EQ(perform(Call(Tool::move_mouse, point)), QStringLiteral("已验证指针位置"));
    EXPECT_EQ(perform(Call(Tool::scroll, {{QStringLiteral("lines"), QStringLiteral("2")}})), QStringLiteral("已投递滚动事件"));
    EXPECT_TRUE(e2e::keysDown().empty());
}

TEST_F(ActionDesktop, TextIsAppendedThroughTheKeyboardAfterExistingText) {
    launchEditor();
    ASSERT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral("Hello")}})),
              QStringLiteral("已回读验证 · 新增 5 字"));
    // The focusing click must find the text area under its centre for the keyboard path to start; in GTK 3 the
    // text view sits below a notebook page that reports no frame of its own.
    EXPECT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral(", 你好 café ✓")}})),
              QStringLiteral("已回读验证 · 新增 11 字 · 键盘"));
    const auto area = textArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(Attribute::text(area->ref, QStringLiteral("AXValue")), QStringLiteral("Hello, 你好 café ✓"));
    EXPECT_TRUE(e2e::keysDown().empty());
}

TEST_F(ActionDesktop, TypingIgnoresCapsLockAndWaitsOutAHeldModifier) {
    launchEditor();
    ASSERT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral("Hello")}})),
              QStringLiteral("已回读验证 · 新增 5 字"));
    Display* d = desktopDisplay.get();
    const auto locked = [&] {
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        return state.locked_mods;
    };
    // Caps Lock on: the letters still arrive as typed, and the lock is on again afterwards.
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d, False);
    ASSERT_TRUE(locked() & LockMask);
    EXPECT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral(" abc")}})),
              QStringLiteral("已回读验证 · 新增 4 字 · 键盘"));
    EXPECT_TRUE(locked() & LockMask);
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    XSync(d, False);

    // Control held down by the user: the letters would be shortcuts, so none is posted.
    const unsigned int control = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XSync(d, False);
    EXPECT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral(" xyz")}})),
              QStringLiteral("Failure: 输入焦点已移走"));
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    const auto area = textArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(Attribute::text(area->ref, QStringLiteral("AXValue")), QStringLiteral("Hello abc"));
    EXPECT_TRUE(e2e::keysDown().empty());
}

// A window of another process stacked over the target's point takes no click and no wheel, and the hit
// test does not vouch for the element below it.
TEST_F(ActionDesktop, AForeignWindowOverThePointReceivesNothing) {
    launchEditor();
    const auto area = textArea();
    ASSERT_TRUE(area && area->rect);
    const QPoint centre = area->rect->center().toPoint();
    // The test's own window, above the editor without taking the focus from it.
    QWidget cover;
    cover.setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    cover.setAttribute(Qt::WA_ShowWithoutActivating);
    cover.setGeometry(QRect(centre - QPoint(100, 80), QSize(200, 160)));
    Received received;
    cover.installEventFilter(&received);
    cover.show();
    const auto covered = [&] {
        const auto windows = Platform::services().capture->onScreenWindows();
        for (const auto& w : windows)
            if (w.frame.contains(QPointF(centre))) return w.ownerPid == ::getpid();
        return false;
    };
    ASSERT_TRUE(e2e::waitFor(covered)) << "the cover did not come above the editor";
    ASSERT_NE(Platform::services().workspace->frontmost()->pid, ::getpid());

    const std::map<QString, QString> point = {{QStringLiteral("x"), QString::number(centre.x())},
                                              {QStringLiteral("y"), QString::number(centre.y())}};
    EXPECT_EQ(perform(Call(Tool::click_coordinate, point)), QStringLiteral("Failure: 坐标未对应安全按钮"));
    EXPECT_EQ(perform(Call(Tool::move_mouse, point)), QStringLiteral("已验证指针位置"));
    EXPECT_EQ(perform(Call(Tool::scroll, {{QStringLiteral("lines"), QStringLiteral("-2")}})), QStringLiteral("Failure: 坐标未对应安全按钮"));
    e2e::waitFor([] { return false; }, 300);
    EXPECT_EQ(received.clicks, 0);
    EXPECT_EQ(Attribute::text(area->ref, QStringLiteral("AXValue")), QStringLiteral(""));
    EXPECT_TRUE(e2e::keysDown().empty());
}

// While one of our own windows holds the keyboard focus, the editor is still the application in front for
// the agent, but no key is made for it: keys would land in our window.
TEST_F(ActionDesktop, NoKeyGoesToOurOwnWindowWhileItHoldsTheFocus) {
    launchEditor();
    ASSERT_EQ(perform(Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), QStringLiteral("Hello")}})),
              QStringLiteral("已回读验证 · 新增 5 字"));
    const std::int32_t editor = Platform::services().workspace->frontmost()->pid;
    Platform::InputPoster& input = *desktop->services().input;
    ASSERT_TRUE(input.keysReach(editor));
    QWidget own;
    own.setGeometry(60, 60, 320, 80);
    auto* line = new QLineEdit(&own);
    line->setGeometry(10, 10, 300, 40);
    Received received;
    line->installEventFilter(&received);
    own.show();
    own.activateWindow();
    line->setFocus();
    ASSERT_TRUE(e2e::waitFor([&] { return input.keysReach(::getpid()); })) << "the test's window took no focus";
    ASSERT_EQ(Platform::services().workspace->frontmost()->pid, editor);
    EXPECT_FALSE(input.keysReach(editor));

    EXPECT_EQ(perform(Call(Tool::press_key, {{QStringLiteral("key"), QStringLiteral("return")}})), QStringLiteral("Failure: 无法创建键盘事件"));
    // A typing event posted all the same (the focus moved after the check) is dropped by the poster.
    InputEvent down, up;
    down.type = EventType::keyDown;
    up.type = EventType::keyUp;
    down.unicode = up.unicode = QStringLiteral("xyz");
    input.postToProcess(down, editor);
    input.postToProcess(up, editor);
    e2e::waitFor([] { return false; }, 300);
    EXPECT_EQ(received.keys, 0);
    EXPECT_EQ(line->text(), QString());
    const auto area = textArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(Attribute::text(area->ref, QStringLiteral("AXValue")), QStringLiteral("Hello"));
    EXPECT_TRUE(e2e::keysDown().empty());
}

// Menus, notifications and our overlay are override-redirect windows, which the window manager does not
// list: one over the target's point takes the click, unless it lets clicks through as the overlay does.
TEST_F(ActionDesktop, AnUnlistedWindowOverThePointTakesTheClickUnlessItLetsClicksThrough) {
    launchEditor();
    const auto area = textArea();
    ASSERT_TRUE(area && area->rect);
    const QPoint centre = area->rect->center().toPoint();
    const std::map<QString, QString> point = {{QStringLiteral("x"), QString::number(centre.x())},
                                              {QStringLiteral("y"), QString::number(centre.y())}};
    for (const bool clickThrough : {false, true}) {
        SCOPED_TRACE(clickThrough ? "click-through" : "taking clicks");
        QWidget popup;
        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus;
        if (clickThrough) flags |= Qt::WindowTransparentForInput;
        popup.setWindowFlags(flags);
        popup.setAttribute(Qt::WA_ShowWithoutActivating);
        popup.setGeometry(QRect(centre - QPoint(100, 80), QSize(200, 160)));
        Received received;
        popup.installEventFilter(&received);
        popup.show();
        Display* d = desktopDisplay.get();
        const Window id = Window(popup.winId());
        ASSERT_TRUE(e2e::waitFor([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(d, id, &a) && a.map_state == IsViewable && a.override_redirect;
        })) << "the popup is not an override-redirect window on screen";
        const auto listed = Platform::services().capture->onScreenWindows();
        ASSERT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const auto& w) { return w.id == id; }));
        ASSERT_NE(Platform::services().workspace->frontmost()->pid, ::getpid());

        const QString clicked = perform(Call(Tool::click_coordinate, point));
        if (clickThrough) {
            // Posted: the editor saw the click or nothing changed in its tree; never refused.
            EXPECT_NE(clicked, QStringLiteral("Failure: 坐标未对应安全按钮"));
        } else {
            EXPECT_EQ(clicked, QStringLiteral("Failure: 坐标未对应安全按钮"));
            EXPECT_EQ(perform(Call(Tool::move_mouse, point)), QStringLiteral("已验证指针位置"));
            EXPECT_EQ(perform(Call(Tool::scroll, {{QStringLiteral("lines"), QStringLiteral("-2")}})), QStringLiteral("Failure: 坐标未对应安全按钮"));
        }
        e2e::waitFor([] { return false; }, 300);
        EXPECT_EQ(received.clicks, 0);
    }
    EXPECT_TRUE(e2e::keysDown().empty());
}

// The poster without XTest posts nothing, so the core is given no poster and reports each event it cannot make.
TEST_F(ActionDesktop, WithoutXTestNoPosterIsOffered) {
    const int number = 700 + ::getpid() % 200;
    QProcess server;
    server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), QStringLiteral("-extension"), QStringLiteral("XTEST"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForStarted(5000));
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", QStringLiteral(":%1").arg(number).toUtf8());
    ASSERT_TRUE(e2e::waitFor([] { return Platform::Linux::openDisplay() != nullptr; }, 5000));
    {
        Platform::Linux::LinuxDesktop bare(InputArbiter::eventTag);
        ASSERT_TRUE(bare.available());
        EXPECT_EQ(bare.services().input, nullptr);
        EXPECT_NE(bare.services().workspace, nullptr);
    }
    qputenv("DISPLAY", saved);
    server.terminate();
    server.waitForFinished(5000);
    EXPECT_NE(desktop->services().input, nullptr);  // the session's server has XTest
}

// A program without a desktop entry is still read: a zenity password prompt in front makes a sensitive scene.
TEST_F(ActionDesktop, APasswordPromptWithoutAnEntryIsReadAndSensitive) {
    QProcess zenity;
    zenity.start(QStringLiteral("zenity"), {QStringLiteral("--password"), QStringLiteral("--title=Unlock")});
    ASSERT_TRUE(zenity.waitForStarted(5000));
    const auto pid = static_cast<std::int32_t>(zenity.processId());
    SceneState scene;
    EXPECT_TRUE(e2e::waitFor([&] {
        scene = perception.snapshot(true);
        return scene.pid == pid && scene.sensitive;
    }, 8000)) << scene.bundle.toStdString() << " " << scene.observation().toStdString();
    EXPECT_EQ(scene.bundle, QStringLiteral("Zenity"));
    EXPECT_TRUE(scene.window.has_value());
    zenity.kill();
    zenity.waitForFinished(5000);
}
