// The input arbiter on the real X server: Escapes it posts itself through XTest are its own and never read as
// the user's double Escape, and releasing everything leaves no key held in the server.

#include "LinuxSession.h"

#include "Core/InputArbiter.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "support/Events.h"

namespace {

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
        InputArbiter::post(keyEvent(EventType::keyDown, 53), std::nullopt);
        InputArbiter::post(keyEvent(EventType::keyUp, 53), std::nullopt);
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
    EXPECT_TRUE(e2e::keysDown().empty());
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
    ASSERT_TRUE(e2e::keysDown().empty());

    // A command chord and a shifted key held down, as a run cut short between press and release leaves them.
    InputArbiter::post(keyEvent(EventType::keyDown, 0, EventFlags::command), std::nullopt);  // cmd+a
    InputArbiter::post(keyEvent(EventType::keyDown, 56), std::nullopt);                      // Shift
    ASSERT_FALSE(e2e::keysDown().empty());
    InputArbiter::releaseAll();
    EXPECT_TRUE(e2e::keysDown().empty());
}

}  // namespace
