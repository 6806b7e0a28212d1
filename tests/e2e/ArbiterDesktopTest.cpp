// The input arbiter on the real X server: Escapes it posts itself through XTest are its own and never read as
// the user's double Escape, and releasing everything leaves no key held in the server.

#include "LinuxSession.h"

#include "Core/InputArbiter.h"
#include "Platform/Linux/LinuxDesktop.h"

#include <X11/Xlib.h>

#include <algorithm>

namespace {

InputEvent key(EventType type, std::uint16_t code, std::uint64_t flags = 0) {
    InputEvent event;
    event.type = type;
    event.keyCode = code;
    event.flags = flags;
    return event;
}

bool anyKeyDown() {
    Platform::Linux::X11Connection x(Platform::Linux::openDisplay());
    char keys[32] = {};
    XQueryKeymap(x.display(), keys);
    return std::any_of(std::begin(keys), std::end(keys), [](char c) { return c != 0; });
}

class ArbiterDesktop : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        e2e::qtApp();
    }
    void TearDown() override { InputArbiter::releaseAll(); }
};

// With the desktop built on the arbiter's tag, the watch reports XTest events as the system's own and the
// double Escape is ignored; built on another tag, the same Escapes look physical and end the run.
TEST_P(ArbiterDesktop, TwoPostedEscapesEndTheRunOnlyWhenTheyAreNotOwn) {
    const bool own = GetParam();
    Platform::Linux::LinuxDesktop desktop(own ? InputArbiter::eventTag : InputArbiter::eventTag + 1);
    ASSERT_TRUE(desktop.available());
    desktop.install();

    InputArbiter arbiter;
    int interrupts = 0, kills = 0;
    ASSERT_TRUE(arbiter.start([&] { ++interrupts; }, [&] { ++kills; }));
    arbiter.interruptOnUserInput = true;
    for (int i = 0; i < 2; ++i) {
        InputArbiter::post(key(EventType::keyDown, 53), std::nullopt);
        InputArbiter::post(key(EventType::keyUp, 53), std::nullopt);
    }
    if (own) {
        // Long enough for both presses to come back through the watch.
        e2e::waitFor([] { return false; }, 300);
        EXPECT_EQ(kills, 0);
        EXPECT_EQ(interrupts, 0);
    } else {
        EXPECT_TRUE(e2e::waitFor([&] { return kills == 1; }, 3000));
        EXPECT_EQ(interrupts, 1);  // the first Escape, before the second made it a double
    }
    arbiter.stop();
    EXPECT_FALSE(anyKeyDown());
}

INSTANTIATE_TEST_SUITE_P(Tags, ArbiterDesktop, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OwnTag" : "ForeignTag"; });

TEST(ArbiterRelease, ReleaseAllLeavesNoKeyDownInTheServer) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    Platform::Linux::LinuxDesktop desktop(InputArbiter::eventTag);
    ASSERT_TRUE(desktop.available());
    desktop.install();
    InputArbiter::releaseAll();
    ASSERT_FALSE(anyKeyDown());

    // A command chord and a shifted key held down, as a run cut short between press and release leaves them.
    InputArbiter::post(key(EventType::keyDown, 0, EventFlags::command), std::nullopt);  // cmd+a
    InputArbiter::post(key(EventType::keyDown, 56), std::nullopt);                      // Shift
    ASSERT_TRUE(anyKeyDown());
    InputArbiter::releaseAll();
    EXPECT_FALSE(anyKeyDown());
}

}  // namespace
