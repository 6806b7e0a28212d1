#include "Core/InputArbiter.h"

#include "Core/Task.h"
#include "Platform/Sim/SimDesktop.h"
#include "support/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

class ArbiterTest : public ::testing::Test {
protected:
    void SetUp() override {
        InputArbiter::releaseAll();  // the ledger is process-wide
        desk.clearPosted();
    }
    void TearDown() override { InputArbiter::releaseAll(); }

    void advance(int ms) { desk.sleep(ms, {}); }

    Sim::SimDesktop desk;
    Platform::ScopedServices scope{desk.services()};
};

}  // namespace

TEST_F(ArbiterTest, RecordsPressesAndReleasesThemWithoutModifiers) {
    InputArbiter::post(keyEvent(EventType::keyDown, 45, EventFlags::command), 7);
    InputArbiter::post(mouseEvent(EventType::rightMouseDown, {10, 20}, 1), std::nullopt);
    ASSERT_EQ(desk.posted().size(), 2u);
    EXPECT_EQ(desk.posted()[0].event.userData, InputArbiter::eventTag);
    EXPECT_EQ(desk.posted()[0].event.flags, EventFlags::command);
    EXPECT_EQ(desk.posted()[0].pid, 7);
    EXPECT_EQ(desk.held().size(), 2u);

    desk.clearPosted();
    InputArbiter::releaseAll();
    const auto released = desk.posted();
    ASSERT_EQ(released.size(), 2u);
    std::map<EventType, Sim::Posted> byType;
    for (const auto& p : released) byType.emplace(p.event.type, p);
    ASSERT_TRUE(byType.count(EventType::keyUp));
    ASSERT_TRUE(byType.count(EventType::rightMouseUp));
    const auto& up = byType.at(EventType::keyUp);
    EXPECT_EQ(up.event.keyCode, 45);
    EXPECT_EQ(up.event.flags, 0u);  // releasing must not press Command again
    EXPECT_EQ(up.event.userData, InputArbiter::eventTag);
    EXPECT_EQ(up.pid, 7);
    const auto& button = byType.at(EventType::rightMouseUp);
    EXPECT_EQ(button.event.button, 1);
    EXPECT_EQ(button.pid, std::nullopt);  // back into the system-wide stream
    EXPECT_TRUE(desk.held().empty());

    desk.clearPosted();
    InputArbiter::releaseAll();
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(ArbiterTest, LedgerKeysOnTargetKindAndCode) {
    struct Case {
        const char* name;
        std::vector<std::pair<InputEvent, std::optional<std::int32_t>>> posts;
        size_t releases;
    };
    const std::vector<Case> cases = {
        {"press then release", {{keyEvent(EventType::keyDown, 3), 7}, {keyEvent(EventType::keyUp, 3), 7}}, 0},
        {"release never pressed", {{keyEvent(EventType::keyUp, 9), 7}}, 0},
        {"same press twice", {{keyEvent(EventType::keyDown, 3), 7}, {keyEvent(EventType::keyDown, 3), 7}}, 1},
        {"same key, two targets", {{keyEvent(EventType::keyDown, 3), 7}, {keyEvent(EventType::keyDown, 3), std::nullopt}}, 2},
        {"release to another target", {{keyEvent(EventType::keyDown, 3), 7}, {keyEvent(EventType::keyUp, 3), 8}}, 1},
        {"key and button with one code",
         {{keyEvent(EventType::keyDown, 0), 7}, {mouseEvent(EventType::leftMouseDown, {1, 1}, 0), 7}}, 2},
        {"pointer moves and scrolls", {{mouseEvent(EventType::mouseMoved, {5, 5}), std::nullopt},
                                       {mouseEvent(EventType::scrollWheel, {5, 5}), 7}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desk.clearPosted();
        for (const auto& [event, pid] : c.posts) InputArbiter::post(event, pid);
        EXPECT_EQ(desk.posted().size(), c.posts.size());  // everything is posted, recorded or not
        for (const auto& p : desk.posted()) EXPECT_EQ(p.event.userData, InputArbiter::eventTag);
        desk.clearPosted();
        InputArbiter::releaseAll();
        EXPECT_EQ(desk.posted().size(), c.releases);
    }
}

TEST_F(ArbiterTest, PairPostsPressThenReleaseAndHoldsNothing) {
    InputArbiter::postPair(keyEvent(EventType::keyDown, 45, EventFlags::command),
                           keyEvent(EventType::keyUp, 45, EventFlags::command), 7);
    const auto posted = desk.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.type, EventType::keyDown);
    EXPECT_EQ(posted[1].event.type, EventType::keyUp);
    EXPECT_EQ(posted[1].event.flags, EventFlags::command);  // the caller's release, as given
    for (const auto& p : posted) {
        EXPECT_EQ(p.pid, 7);
        EXPECT_EQ(p.event.userData, InputArbiter::eventTag);
    }
    EXPECT_TRUE(desk.held().empty());
    desk.clearPosted();
    InputArbiter::releaseAll();
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(ArbiterTest, PairInCancelledTaskPostsNothing) {
    std::stop_source source;
    source.request_stop();
    TaskScope task(source.get_token());
    EXPECT_THROW(InputArbiter::postPair(keyEvent(EventType::keyDown, 1), keyEvent(EventType::keyUp, 1), 7), Cancelled);
    EXPECT_TRUE(desk.posted().empty());
    InputArbiter::releaseAll();
    EXPECT_TRUE(desk.posted().empty());
}

TEST_F(ArbiterTest, ReleaseAllBetweenPressAndReleaseSendsTheReleaseOnce) {
    // The emergency release arrives right after the press went out.
    int releasesCalled = 0;
    desk.onPost = [&](const Sim::Posted& p) {
        const bool press = p.event.type == EventType::leftMouseDown;  // p dies once more is posted
        if (press && releasesCalled++ == 0) InputArbiter::releaseAll();
    };
    InputArbiter::postPair(mouseEvent(EventType::leftMouseDown, {3, 4}), mouseEvent(EventType::leftMouseUp, {3, 4}), 7);
    desk.onPost = nullptr;
    const auto posted = desk.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.type, EventType::leftMouseDown);
    EXPECT_EQ(posted[1].event.type, EventType::leftMouseUp);
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(ArbiterTest, ConcurrentReleaseAllNeverDuplicatesOrDropsAPairsRelease) {
    constexpr int pairs = 400;
    std::atomic<bool> done = false;
    std::jthread releaser([&] {
        while (!done) InputArbiter::releaseAll();
    });
    for (int i = 0; i < pairs; ++i)
        InputArbiter::postPair(keyEvent(EventType::keyDown, std::uint16_t(i)), keyEvent(EventType::keyUp, std::uint16_t(i)),
                               7);
    done = true;
    releaser.join();

    std::map<int, std::vector<EventType>> perKey;
    for (const auto& p : desk.posted()) perKey[p.event.keyCode].push_back(p.event.type);
    ASSERT_EQ(perKey.size(), size_t(pairs));
    for (const auto& [code, types] : perKey) {
        SCOPED_TRACE(code);
        EXPECT_EQ(types, (std::vector<EventType>{EventType::keyDown, EventType::keyUp}));
    }
    EXPECT_TRUE(desk.held().empty());
}

TEST_F(ArbiterTest, StopReleasesEverything) {
    InputArbiter arbiter;
    ASSERT_TRUE(arbiter.start([] {}, [] {}));
    InputArbiter::post(keyEvent(EventType::keyDown, 56), 7);
    InputArbiter::post(mouseEvent(EventType::leftMouseDown, {1, 1}), 7);
    EXPECT_EQ(desk.held().size(), 2u);
    arbiter.stop();
    EXPECT_FALSE(arbiter.isRunning());
    EXPECT_TRUE(desk.held().empty());
    desk.clearPosted();
    InputArbiter::releaseAll();
    EXPECT_TRUE(desk.posted().empty());
}

namespace {

class WatchTest : public ArbiterTest {
protected:
    void SetUp() override {
        ArbiterTest::SetUp();
        desk.pointerLocation = QPointF(100, 100);
        ASSERT_TRUE(arbiter.start([this] { ++interrupts; }, [this] {
            ++kills;
            heldAtKill = desk.held().size();
        }));
    }

    InputEvent escape(bool autorepeat = false) {
        auto e = keyEvent(EventType::keyDown, 53);
        e.autorepeat = autorepeat;
        return e;
    }
    InputEvent own(InputEvent e) {
        e.userData = InputArbiter::eventTag;
        return e;
    }

    InputArbiter arbiter;
    int interrupts = 0;
    int kills = 0;
    size_t heldAtKill = 99;
};

}  // namespace

TEST_F(WatchTest, DoubleEscapeCases) {
    enum Kind { esc, escRepeat, escOwn, otherKey, click, scroll, modifier, wait };
    struct Step {
        Kind kind;
        int ms = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int kills;
    };
    const std::vector<Case> cases = {
        {"two presses", {{esc}, {esc}}, 1},
        {"exactly 1.0 s apart", {{esc}, {wait, 1000}, {esc}}, 1},
        {"more than 1.0 s apart", {{esc}, {wait, 1001}, {esc}}, 0},
        {"a third press starts a new pair", {{esc}, {esc}, {esc}}, 1},
        {"four presses are two pairs", {{esc}, {esc}, {esc}, {esc}}, 2},
        {"another key in between", {{esc}, {otherKey}, {esc}}, 0},
        {"a click in between", {{esc}, {click}, {esc}}, 1},
        {"a scroll in between", {{esc}, {scroll}, {esc}}, 1},
        {"a modifier change in between", {{esc}, {modifier}, {esc}}, 1},
        {"holding Escape", {{esc}, {escRepeat}, {escRepeat}}, 0},
        {"own Escape does not count", {{escOwn}, {esc}}, 0},
        {"own Escape in between is ignored", {{esc}, {escOwn}, {esc}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(arbiter.start([this] { ++interrupts; }, [this] { ++kills; }));
        kills = 0;
        std::uint64_t flags = 0;
        for (const auto& s : c.steps) {
            switch (s.kind) {
            case esc: desk.deliver(escape()); break;
            case escRepeat: desk.deliver(escape(true)); break;
            case escOwn: desk.deliver(own(escape())); break;
            case otherKey: desk.deliver(keyEvent(EventType::keyDown, 0)); break;
            case click: desk.deliver(mouseEvent(EventType::leftMouseDown, {400, 400})); break;
            case scroll: desk.deliver(mouseEvent(EventType::scrollWheel, {400, 400})); break;
            case modifier:
                flags ^= EventFlags::shift;
                desk.deliver(keyEvent(EventType::flagsChanged, 56, flags));
                break;
            case wait: advance(s.ms); break;
            }
        }
        EXPECT_EQ(kills, c.kills);
        EXPECT_EQ(interrupts, 0);  // interruptOnUserInput is off
    }
}

TEST_F(WatchTest, KillReleasesEverythingBeforeCallingBack) {
    InputArbiter::post(keyEvent(EventType::keyDown, 4), 7);
    desk.deliver(escape());
    EXPECT_EQ(desk.held().size(), 1u);  // one Escape releases nothing
    desk.deliver(escape());
    EXPECT_EQ(kills, 1);
    EXPECT_EQ(heldAtKill, 0u);
}

TEST_F(WatchTest, WithoutInterruptPhysicalInputChangesNothing) {
    InputArbiter::post(keyEvent(EventType::keyDown, 4), 7);
    desk.deliver(mouseEvent(EventType::leftMouseDown, {900, 900}));
    desk.deliver(keyEvent(EventType::keyDown, 12));
    desk.deliver(mouseEvent(EventType::mouseMoved, {0, 0}));
    desk.deliver(keyEvent(EventType::flagsChanged, 56, EventFlags::shift));
    desk.deliver(escape());
    EXPECT_EQ(interrupts, 0);
    EXPECT_EQ(kills, 0);
    EXPECT_EQ(desk.held().size(), 1u);
}

TEST_F(WatchTest, InterruptPathReleasesAndCallsBack) {
    arbiter.interruptOnUserInput = true;
    struct Case {
        const char* name;
        InputEvent event;
        int interrupts;
    };
    const std::vector<Case> cases = {
        {"first Escape", escape(), 1},
        {"other key", keyEvent(EventType::keyDown, 12), 1},
        {"auto-repeat", [&] { auto e = keyEvent(EventType::keyDown, 12); e.autorepeat = true; return e; }(), 0},
        {"key up", keyEvent(EventType::keyUp, 12), 0},
        {"right click", mouseEvent(EventType::rightMouseDown, {5, 5}, 1), 1},
        {"mouse up", mouseEvent(EventType::leftMouseUp, {5, 5}), 0},
        {"own click", own(mouseEvent(EventType::leftMouseDown, {5, 5})), 0},
        {"modifier outside the mask", keyEvent(EventType::flagsChanged, 0, 0x100), 0},
        {"Command", keyEvent(EventType::flagsChanged, 55, EventFlags::command), 1},
        {"tap disabled by timeout", mouseEvent(EventType::tapDisabledByTimeout, {}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(arbiter.start([this] { ++interrupts; }, [this] { ++kills; }));
        interrupts = 0;
        InputArbiter::post(keyEvent(EventType::keyDown, 4), 7);
        desk.deliver(c.event);
        EXPECT_EQ(interrupts, c.interrupts);
        EXPECT_EQ(desk.held().empty(), c.interrupts == 1);
        InputArbiter::releaseAll();
    }
}

TEST_F(WatchTest, DoubleEscapeWithInterruptKillsWithoutSecondInterrupt) {
    arbiter.interruptOnUserInput = true;
    desk.deliver(escape());
    desk.deliver(escape());
    EXPECT_EQ(interrupts, 1);
    EXPECT_EQ(kills, 1);
}

TEST_F(WatchTest, PointerTravelIsMeasuredFromTheAnchor) {
    arbiter.interruptOnUserInput = true;  // the anchor starts at the pointer, (100, 100)
    struct Step {
        InputEvent event;
        int interrupts;  // total so far
    };
    const std::vector<Step> steps = {
        {mouseEvent(EventType::mouseMoved, {104, 100}), 0},
        {mouseEvent(EventType::mouseMoved, {106, 100}), 0},           // exactly 6.0
        {mouseEvent(EventType::leftMouseDragged, {100, 106.01}), 1},  // beyond: new anchor
        {mouseEvent(EventType::mouseMoved, {104, 104}), 1},           // 4.47 from (100, 106.01)
        {own(mouseEvent(EventType::mouseMoved, {500, 500})), 1},      // own move: new anchor, no interrupt
        {mouseEvent(EventType::mouseMoved, {503, 503}), 1},
        {own(mouseEvent(EventType::leftMouseDragged, {900, 900})), 1},  // own drag leaves the anchor
        {mouseEvent(EventType::otherMouseDragged, {505, 500}), 1},
        {mouseEvent(EventType::leftMouseDown, {800, 800}), 2},  // a click moves the anchor too
        {mouseEvent(EventType::mouseMoved, {805, 800}), 2},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        desk.deliver(steps[i].event);
        EXPECT_EQ(interrupts, steps[i].interrupts);
    }
}

TEST_F(WatchTest, WithoutAnchorTheFirstMoveInterrupts) {
    desk.pointerLocation.reset();
    ASSERT_TRUE(arbiter.start([this] { ++interrupts; }, [] {}));
    arbiter.interruptOnUserInput = true;
    desk.deliver(mouseEvent(EventType::mouseMoved, {1, 1}));
    desk.deliver(mouseEvent(EventType::mouseMoved, {2, 2}));
    EXPECT_EQ(interrupts, 1);
}

TEST_F(WatchTest, ModifierStateStartsFromTheSessionMasked) {
    desk.modifiers = EventFlags::shift | 0x100;
    ASSERT_TRUE(arbiter.start([this] { ++interrupts; }, [] {}));
    arbiter.interruptOnUserInput = true;
    desk.deliver(keyEvent(EventType::flagsChanged, 56, EventFlags::shift));  // same under the mask
    EXPECT_EQ(interrupts, 0);
    desk.deliver(keyEvent(EventType::flagsChanged, 56, EventFlags::shift | EventFlags::fn));
    EXPECT_EQ(interrupts, 1);
    desk.deliver(keyEvent(EventType::flagsChanged, 56, EventFlags::shift | EventFlags::fn | 0x1));
    EXPECT_EQ(interrupts, 1);
}

TEST_F(WatchTest, DisabledWatchIsReenabled) {
    EXPECT_TRUE(arbiter.isRunning());
    desk.watchEnabled = false;
    EXPECT_FALSE(arbiter.isRunning());
    desk.deliver(mouseEvent(EventType::tapDisabledByUserInput, {}));
    EXPECT_TRUE(arbiter.isRunning());
    EXPECT_EQ(interrupts, 0);
}

TEST_F(WatchTest, RestartAndStopDropEarlierCallbacks) {
    int secondKills = 0;
    ASSERT_TRUE(arbiter.start([] {}, [&] { ++secondKills; }));
    desk.deliver(escape());
    desk.deliver(escape());
    EXPECT_EQ(kills, 0);
    EXPECT_EQ(secondKills, 1);

    arbiter.stop();
    desk.deliver(escape());
    desk.deliver(escape());
    EXPECT_EQ(secondKills, 1);
    EXPECT_FALSE(arbiter.isRunning());
}

TEST_F(WatchTest, StopForgetsAPendingEscape) {
    desk.deliver(escape());
    ASSERT_TRUE(arbiter.start([] {}, [this] { ++kills; }));  // starts with stop()
    desk.deliver(escape());
    EXPECT_EQ(kills, 0);
}

TEST_F(WatchTest, KillCallbackMayStopTheArbiter) {
    ASSERT_TRUE(arbiter.start([] {}, [this] {
        ++kills;
        arbiter.stop();
    }));
    desk.deliver(escape());
    desk.deliver(escape());
    EXPECT_EQ(kills, 1);
    EXPECT_FALSE(arbiter.isRunning());
}

TEST(ArbiterStart, FailsWhenTheWatchCannotBeInstalled) {
    Sim::SimDesktop desk;
    Platform::ScopedServices scope(desk.services());
    desk.watchFails = true;
    InputArbiter arbiter;
    EXPECT_FALSE(arbiter.start([] {}, [] {}));
    EXPECT_FALSE(arbiter.isRunning());
}
