// The executor against a real editor through the Linux backend: launching, typing with read-back, keys,
// the pointer and the safe click, with nothing left held afterwards.

#include "CoreDesktop.h"
#include "TypingTexts.h"

#include "Core/Attribute.h"
#include "Core/Task.h"
#include "Platform/Services.h"
#include "Platform/WindowCapture.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QWidget>

// X11's macros after Qt.
#include "KeymapChanges.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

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

qsizetype distinct(const QString& text) {
    const QList<uint> characters = text.toUcs4();
    return qsizetype(std::set<uint>(characters.begin(), characters.end()).size());
}

// The keycodes the server's keymap leaves without a symbol, times the four levels typing may put on each:
// at least the slots typing has for characters without a key.
int spareSlotsAtMost(Display* d) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym* syms = XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &per);
    int spare = 0;
    for (int code = 0; syms && code <= high - low; ++code)
        spare += std::all_of(syms + code * per, syms + (code + 1) * per, [](KeySym s) { return s == NoSymbol; });
    if (syms) XFree(syms);
    return spare * 4;
}

QString typedInFull(const QString& text) {
    return QStringLiteral("已回读验证 · 新增 %1 字 · 键盘").arg(text.toUcs4().size());
}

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

    // The text area's value now, and once it has held still for half a second.
    QString areaText() {
        const auto area = textArea();
        return area ? Attribute::text(area->ref, QStringLiteral("AXValue")) : QString();
    }
    QString settledText() {
        QString last = QStringLiteral("\x01");
        QElapsedTimer still;
        e2e::waitFor([&] {
            if (const QString now = areaText(); now != last) {
                last = now;
                still.start();
            }
            return still.elapsed() >= 500;
        }, 20000);
        return last;
    }

    static Call typing(const QString& text) {
        return Call(Tool::type_text, {{QStringLiteral("target"), QStringLiteral("正文")}, {QStringLiteral("text"), text}});
    }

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

// More distinct characters than the spare keys can hold at once, coming back after others: every one of them
// arrives, after text already in the document (so the keyboard types them).
TEST_F(ActionDesktop, LongTextsOfMoreDistinctCharactersThanSpareKeysArriveExact) {
    launchEditor();
    ASSERT_EQ(perform(typing(QStringLiteral("Hello"))), QStringLiteral("已回读验证 · 新增 5 字"));
    struct Case {
        const char* name;
        QString text;
    };
    const std::vector<Case> cases = {
        {"a passage typed four times, then ASCII", e2e::passageFourTimes()},
        {"150 distinct characters, each coming back after many others", e2e::returningText()},
    };
    QString document = QStringLiteral("Hello");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(distinct(c.text), spareSlotsAtMost(desktopDisplay.get()));
        EXPECT_EQ(perform(typing(c.text)), typedInFull(c.text));
        const QString shown = settledText();
        EXPECT_EQ(shown, document + c.text);
        document = shown;
    }
    EXPECT_TRUE(e2e::keysDown().empty());
}

// A run stopped while its text is being typed leaves the text's beginning in the document, and no key
// arrives after the stop.
TEST_F(ActionDesktop, AStopWhileTypingLeavesAPrefixOfTheTextAndNothingMore) {
    launchEditor();
    ASSERT_EQ(perform(typing(QStringLiteral("Hello"))), QStringLiteral("已回读验证 · 新增 5 字"));
    const QString text = e2e::passageFourTimes();
    const SceneState scene = perception.snapshot(true);
    e2e::KeymapChanges changes;
    std::stop_source stop;
    std::atomic<bool> ended = false;
    QString result;
    std::jthread run([&] {
        TaskScope task(stop.get_token());
        try {
            result = resultOf([&] { return engine->perform(typing(text), scene); });
        } catch (const Cancelled&) {
            result = QStringLiteral("cancelled");
        }
        ended = true;
    });
    // Stopped after the fifth keymap change: past where the spare keys stop holding every distinct character
    // of the passage, and well before the text's end.
    ASSERT_TRUE(e2e::waitFor([&] { return ended || changes.changes() >= 5; }, 20000));
    stop.request_stop();
    run.join();
    // The stop ends the step unconfirmed: cancelled, or failed by a read the stop cut short (the run ends as
    // stopped either way).
    EXPECT_TRUE(result == QStringLiteral("cancelled") || result.startsWith(QStringLiteral("Failure: ")))
        << result.toStdString();

    const QString shown = settledText();
    ASSERT_TRUE(shown.startsWith(QStringLiteral("Hello"))) << shown.toStdString();
    const QString typed = shown.mid(5);
    EXPECT_FALSE(typed.isEmpty());
    EXPECT_LT(typed.size(), text.size());
    EXPECT_TRUE(text.startsWith(typed)) << typed.toStdString();
    // Past the quiet restore of the spare keys, nothing more arrives.
    EXPECT_FALSE(e2e::waitFor([&] { return areaText() != shown; }, 1500));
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
