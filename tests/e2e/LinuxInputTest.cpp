#include "LinuxSession.h"

#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/X11HotKeys.h"
#include "Platform/Linux/X11Input.h"
#include "Platform/Linux/X11InputWatch.h"
#include "Platform/Linux/X11Screens.h"
#include "Platform/Linux/X11Workspace.h"
#include "support/Events.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <thread>

using namespace Platform;
using namespace Platform::Linux;

namespace {

constexpr std::int64_t tag = 0x5461677465737421;

std::vector<KeySym> keymap(Display* display) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* syms = XGetKeyboardMapping(display, KeyCode(low), high - low + 1, &per);
    std::vector<KeySym> out(syms, syms + (high - low + 1) * per);
    XFree(syms);
    return out;
}

class LinuxInput : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        e2e::qtApp();
        screens = std::make_unique<X11Screens>(openDisplay());
        auto origin = [this] { return screens->origin(); };
        input = std::make_unique<X11Input>(openDisplay(), origin);
        watch = std::make_unique<X11InputWatch>(origin);
        watch->setOwnEventTag(tag);
        x = std::make_unique<X11Connection>(openDisplay());
        ASSERT_TRUE(input->available());
    }

    void press(std::uint16_t code, std::uint64_t flags = 0) {
        input->postSystemWide(keyEvent(EventType::keyDown, code, flags));
        input->postSystemWide(keyEvent(EventType::keyUp, code));
    }

    // Collects what the watch reports until `done` holds for the events so far.
    bool collect(const std::function<bool(const std::vector<InputEvent>&)>& done) {
        return e2e::waitFor([&] { return done(events); }, 3000);
    }

    std::unique_ptr<X11Screens> screens;
    std::unique_ptr<X11Input> input;
    std::unique_ptr<X11InputWatch> watch;
    std::unique_ptr<X11Connection> x;
    std::vector<InputEvent> events;
};

TEST_F(LinuxInput, TypesAsciiAndChineseIntoAnEditor) {
    DesktopDirectory directory;
    X11Workspace workspace(openDisplay(), directory);
    const auto location = workspace.urlForApplication(QStringLiteral("org.xfce.mousepad"));
    ASSERT_TRUE(location);
    // The typed document is never saved: the editor is killed and must not restore it in a later test.
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.xfce.mousepad.preferences.file"), QStringLiteral("session-restore"),
                                        QStringLiteral("never")});
    const RunningApplication editor = workspace.openApplication(*location);
    e2e::Started started(editor.pid, SIGKILL);
    ASSERT_TRUE(e2e::waitFor([&] {
        const auto front = workspace.frontmost();
        return front && front->pid == editor.pid;
    }));
    e2e::waitFor([] { return false; }, 300);  // the text view takes focus once mapped
    const auto before = keymap(x->display());

    const QString ascii = QStringLiteral("Hello, World! ~`@#$%^&*()_+{}|:\"<>? 0-9=[]\\;',./");
    const QString chinese = QStringLiteral("你好，世界。中文输入测试：汉字逐个键入！");
    const QString latin = QStringLiteral("café ß");
    QString typed;
    for (const QString& text : {ascii, chinese, latin}) {
        InputEvent down = keyEvent(EventType::keyDown, 0), up = keyEvent(EventType::keyUp, 0);
        down.unicode = up.unicode = text;
        QElapsedTimer timer;
        timer.start();
        input->postToProcess(down, editor.pid);
        input->postToProcess(up, editor.pid);
        std::cout << "[measure] typing " << text.size() << " characters: "
                  << double(timer.nsecsElapsed()) / 1e6 / double(text.size()) << " ms per character\n";
        typed += text;
    }
    // The spare keycodes go back to no symbol once typing is quiet.
    EXPECT_TRUE(e2e::waitFor([&] { return keymap(x->display()) == before; }, 3000));

    // Command+A, Command+C: Command is Control here.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    press(0, EventFlags::command);
    press(8, EventFlags::command);
    EXPECT_TRUE(e2e::waitFor([&] { return clipboard->text() == typed; }))
        << clipboard->text().toStdString() << "\nexpected\n" << typed.toStdString();
    EXPECT_TRUE(e2e::keysDown(x->display()).empty());
}

TEST_F(LinuxInput, AKeyHeldWithCommandIsReleasedWithItsPlainRelease) {
    const unsigned int control = XKeysymToKeycode(x->display(), XK_Control_L);
    const unsigned int a = XKeysymToKeycode(x->display(), XK_a);
    input->postSystemWide(keyEvent(EventType::keyDown, 0, EventFlags::command));
    EXPECT_EQ(e2e::keysDown(x->display()), (std::vector<unsigned int>{std::min(control, a), std::max(control, a)}));
    // The ledger's stored release carries no modifiers.
    input->postSystemWide(keyEvent(EventType::keyUp, 0));
    EXPECT_TRUE(e2e::keysDown(x->display()).empty());

    input->postSystemWide(keyEvent(EventType::keyDown, 56));  // Shift alone
    EXPECT_EQ(e2e::keysDown(x->display()), std::vector<unsigned int>{XKeysymToKeycode(x->display(), XK_Shift_L)});
    input->postSystemWide(keyEvent(EventType::keyUp, 56));
    EXPECT_TRUE(e2e::keysDown(x->display()).empty());
}

TEST_F(LinuxInput, PointerMovesToGlobalPoints) {
    input->postSystemWide(mouseEvent(EventType::mouseMoved, QPointF(321, 654)));
    EXPECT_EQ(screens->pointer(), QPointF(321, 654));
    input->postSystemWide(mouseEvent(EventType::leftMouseDown, QPointF(10, 20)));
    input->postSystemWide(mouseEvent(EventType::leftMouseUp, QPointF(10, 20)));
    EXPECT_EQ(screens->pointer(), QPointF(10, 20));
}

TEST_F(LinuxInput, WatchMarksPostedEscapeAsOwn) {
    ASSERT_TRUE(watch->install([&](const InputEvent& e) { events.push_back(e); }));
    EXPECT_TRUE(watch->enabled());
    press(53);
    press(53);
    ASSERT_TRUE(collect([](const auto& seen) { return seen.size() >= 2; }));
    e2e::waitFor([] { return false; }, 100);  // nothing else may follow
    ASSERT_EQ(events.size(), 2u);  // key releases are not reported
    for (const InputEvent& e : events) {
        EXPECT_EQ(e.type, EventType::keyDown);
        EXPECT_EQ(e.keyCode, 53);
        EXPECT_EQ(e.userData, tag);
        EXPECT_FALSE(e.autorepeat);
    }
}

TEST_F(LinuxInput, WatchReportsModifiersPointerButtonsAndWheel) {
    ASSERT_TRUE(watch->install([&](const InputEvent& e) { events.push_back(e); }));
    input->postSystemWide(keyEvent(EventType::keyDown, 56));
    ASSERT_TRUE(collect([](const auto& seen) { return !seen.empty(); }));
    EXPECT_EQ(events.back().type, EventType::flagsChanged);
    EXPECT_EQ(events.back().flags & EventFlags::modifierMask, EventFlags::shift);
    EXPECT_EQ(watch->modifierState(), EventFlags::shift);
    input->postSystemWide(keyEvent(EventType::keyUp, 56));
    ASSERT_TRUE(collect([](const auto& seen) { return seen.size() >= 2; }));
    EXPECT_EQ(events.back().type, EventType::flagsChanged);
    EXPECT_EQ(events.back().flags & EventFlags::modifierMask, 0u);
    EXPECT_EQ(watch->modifierState(), 0u);

    // One at a time: the watch reads the pointer's location when an event arrives.
    events.clear();
    auto count = [](const std::vector<InputEvent>& seen, EventType type) {
        return std::count_if(seen.begin(), seen.end(), [&](const InputEvent& e) { return e.type == type; });
    };
    auto postAndSee = [&](const InputEvent& event, EventType seen) {
        const auto before = count(events, seen);
        input->postSystemWide(event);
        EXPECT_TRUE(collect([&](const auto& all) { return count(all, seen) > before; })) << int(seen);
    };
    postAndSee(mouseEvent(EventType::mouseMoved, QPointF(400, 300)), EventType::mouseMoved);
    postAndSee(mouseEvent(EventType::leftMouseDown, QPointF(400, 300)), EventType::leftMouseDown);
    postAndSee(mouseEvent(EventType::leftMouseDragged, QPointF(450, 320)), EventType::leftMouseDragged);
    input->postSystemWide(mouseEvent(EventType::leftMouseUp, QPointF(450, 320)));
    InputEvent wheel = mouseEvent(EventType::scrollWheel, {});
    wheel.scrollLines = 2;
    input->postSystemWide(wheel);
    wheel.scrollLines = -1;
    input->postSystemWide(wheel);
    ASSERT_TRUE(collect([&](const auto& seen) { return count(seen, EventType::scrollWheel) == 3; }));
    for (const InputEvent& e : events) EXPECT_EQ(e.userData, tag);

    const auto moved = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.type == EventType::mouseMoved; });
    ASSERT_NE(moved, events.end());
    EXPECT_EQ(moved->location, QPointF(400, 300));
    const auto down = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.type == EventType::leftMouseDown; });
    ASSERT_NE(down, events.end());
    EXPECT_EQ(down->button, 0);
    EXPECT_EQ(down->location, QPointF(400, 300));
    const auto dragged = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.type == EventType::leftMouseDragged; });
    ASSERT_NE(dragged, events.end());
    EXPECT_EQ(dragged->location, QPointF(450, 320));
    EXPECT_EQ(count(events, EventType::leftMouseUp), 0);
    std::vector<std::int32_t> lines;
    for (const InputEvent& e : events)
        if (e.type == EventType::scrollWheel) lines.push_back(e.scrollLines);
    EXPECT_EQ(lines, (std::vector<std::int32_t>{1, 1, -1}));
}

TEST_F(LinuxInput, AWatchRemovedByItsHandlerStopsReporting) {
    int calls = 0;
    ASSERT_TRUE(watch->install([&](const InputEvent&) {
        ++calls;
        watch->remove();
    }));
    press(53);
    press(53);
    press(53);
    ASSERT_TRUE(e2e::waitFor([&] { return calls > 0; }));
    e2e::waitFor([] { return false; }, 100);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(watch->enabled());
}

TEST_F(LinuxInput, HotKeysFireAndATakenCombinationIsRefused) {
    X11HotKeys keys, other;
    std::vector<std::uint32_t> pressed;
    EXPECT_FALSE(keys.add(2, 49, EventFlags::control));  // no handler yet
    ASSERT_TRUE(keys.install([&](std::uint32_t id, bool down) {
        if (down) pressed.push_back(id);
    }));
    ASSERT_TRUE(other.install([](std::uint32_t, bool) {}));
    ASSERT_TRUE(keys.add(1, 53, EventFlags::shift | EventFlags::command));
    ASSERT_TRUE(keys.add(2, 49, EventFlags::control));
    // Held by another client: the grab fails with BadAccess, and the process goes on.
    EXPECT_FALSE(other.add(7, 49, EventFlags::control));
    EXPECT_FALSE(other.add(8, 53, EventFlags::shift | EventFlags::command));
    EXPECT_TRUE(other.add(9, 49, EventFlags::shift));

    press(49, EventFlags::control);
    ASSERT_TRUE(e2e::waitFor([&] { return pressed == std::vector<std::uint32_t>{2}; }));

    // Command is Super for hot keys, which posted input never presses: press it through XTest directly.
    Display* d = x->display();
    auto fake = [d](KeySym keysym, bool down) { XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, CurrentTime); };
    fake(XK_Super_L, true);
    fake(XK_Shift_L, true);
    fake(XK_Escape, true);
    fake(XK_Escape, false);
    fake(XK_Shift_L, false);
    fake(XK_Super_L, false);
    XSync(d, False);
    ASSERT_TRUE(e2e::waitFor([&] { return pressed == std::vector<std::uint32_t>{2, 1}; }));

    // Num Lock on does not hide the combination.
    fake(XK_Num_Lock, true);
    fake(XK_Num_Lock, false);
    XSync(d, False);
    press(49, EventFlags::control);
    EXPECT_TRUE(e2e::waitFor([&] { return pressed == std::vector<std::uint32_t>{2, 1, 2}; }));
    fake(XK_Num_Lock, true);
    fake(XK_Num_Lock, false);
    XSync(d, False);
}

// The server repeats a held key; the hot keys report its repeats as presses and its one release last,
// also when the modifiers are let go first.
TEST_F(LinuxInput, AHeldHotKeyComesUpOnceAfterItsRepeats) {
    X11HotKeys keys;
    std::vector<std::pair<std::uint32_t, bool>> reported;
    ASSERT_TRUE(keys.install([&](std::uint32_t id, bool down) { reported.emplace_back(id, down); }));
    ASSERT_TRUE(keys.add(1, 53, EventFlags::shift | EventFlags::command));
    ASSERT_TRUE(keys.add(2, 49, EventFlags::control));
    Display* d = x->display();
    auto fake = [d](KeySym keysym, bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, CurrentTime);
        XSync(d, False);
    };
    struct Case {
        const char* name;
        std::uint32_t id;
        std::vector<KeySym> modifiers;
        KeySym key;
        bool modifiersFirst;  // the modifiers are let go before the key
    };
    const Case cases[] = {
        {"Control+Space", 2, {XK_Control_L}, XK_space, false},
        {"Shift+Super+Escape", 1, {XK_Super_L, XK_Shift_L}, XK_Escape, false},
        {"Control+Space, Control let go first", 2, {XK_Control_L}, XK_space, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        for (const KeySym m : c.modifiers) fake(m, true);
        fake(c.key, true);
        // Past the server's repeat delay, long enough for a dozen repeats.
        e2e::waitFor([] { return false; }, 1500);
        if (c.modifiersFirst)
            for (const KeySym m : c.modifiers) fake(m, false);
        fake(c.key, false);
        if (!c.modifiersFirst)
            for (const KeySym m : c.modifiers) fake(m, false);
        ASSERT_TRUE(e2e::waitFor([&] { return !reported.empty() && !reported.back().second; }));
        e2e::waitFor([] { return false; }, 100);
        ASSERT_GE(reported.size(), 3u) << "the held key did not repeat";
        for (std::size_t i = 0; i + 1 < reported.size(); ++i)
            EXPECT_EQ(reported[i], std::make_pair(c.id, true)) << "report " << i;
        EXPECT_EQ(reported.back(), std::make_pair(c.id, false));
    }
}

}  // namespace

namespace {

// Run by the tests below in a process of its own: maps spare keycodes by typing, says so with a window of
// the typing connection (which XKillClient can end), and waits to be ended.
TEST(LinuxInputChild, DISABLED_TypesAndWaits) {
    X11Screens screens(openDisplay());
    DisplayHandle display = openDisplay();
    Display* d = display.get();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSync(d, False);
    // Never quiet long enough to put the keycodes back by itself, unless the test asks for a quiet restore.
    const int restoreMs = qEnvironmentVariableIntValue("CHILD_RESTORE_MS");
    X11Input input(std::move(display), [&] { return screens.origin(); },
                   TypingTiming{std::chrono::milliseconds(1), std::chrono::milliseconds(100),
                                restoreMs > 0 ? std::chrono::milliseconds(restoreMs) : std::chrono::minutes(5)});
    InputEvent down = keyEvent(EventType::keyDown, 0), up = keyEvent(EventType::keyUp, 0);
    down.unicode = up.unicode = u"键码测试"_qs;
    input.postSystemWide(down);
    input.postSystemWide(up);
    std::printf("mapped %lu\n", window);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
}

// The spare-keycode claims on the root window.
int claims(const X11Connection& x) {
    int count = 0, found = 0;
    Platform::Linux::XPointer<Atom> names(XListProperties(x.display(), x.root(), &count));
    for (int i = 0; names && i < count; ++i) {
        Platform::Linux::XPointer<char> name(XGetAtomName(x.display(), names.get()[i]));
        found += name && QByteArray(name.get()).startsWith("_TALVORIN_SPARES_");
    }
    return found;
}

}  // namespace

TEST_F(LinuxInput, SpareKeycodesGoBackOnEveryWayOut) {
    const auto before = keymap(x->display());
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_also_run_disabled_tests"_qs, u"--gtest_filter=LinuxInputChild.DISABLED_TypesAndWaits"_qs});
        ASSERT_TRUE(child.waitForStarted(5000));
        ASSERT_TRUE(e2e::waitFor([&] { return child.readAllStandardOutput().contains("mapped"); }, 15000));
        ASSERT_NE(keymap(x->display()), before);
        ::kill(static_cast<pid_t>(child.processId()), signal);
        ASSERT_TRUE(child.waitForFinished(10000));
        if (signal == SIGKILL) {
            // Nothing could run in the killed process: the next instance puts its keycodes back.
            EXPECT_NE(keymap(x->display()), before);
            X11Input next(openDisplay(), [this] { return screens->origin(); });
        }
        EXPECT_TRUE(e2e::waitFor([&] { return keymap(x->display()) == before; }, 3000));
        EXPECT_EQ(claims(*x), 0);
    }
}

TEST_F(LinuxInput, SpareKeycodesGoBackWhenTheXConnectionIsLost) {
    const auto before = keymap(x->display());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"CHILD_RESTORE_MS"_qs, u"1500"_qs);  // the quiet restore finds the connection gone
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_also_run_disabled_tests"_qs, u"--gtest_filter=LinuxInputChild.DISABLED_TypesAndWaits"_qs});
    ASSERT_TRUE(child.waitForStarted(5000));
    QByteArray out;
    ASSERT_TRUE(e2e::waitFor([&] { return (out += child.readAllStandardOutput()).contains("mapped "); }, 15000));
    const QList<QByteArray> words = out.mid(out.indexOf("mapped ")).simplified().split(' ');
    ASSERT_GE(words.size(), 2);
    ASSERT_NE(keymap(x->display()), before);
    ASSERT_EQ(claims(*x), 1);
    // The server drops the typing connection; the child learns of it on its next request and ends.
    XKillClient(x->display(), XID(words[1].toULong()));
    XSync(x->display(), False);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_FALSE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0);
    EXPECT_EQ(keymap(x->display()), before);
    EXPECT_EQ(claims(*x), 0);
}
