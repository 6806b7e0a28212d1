#include "LinuxSession.h"

#include "Platform/Input.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Services.h"

#include <gtest/gtest.h>

using namespace Platform;
using namespace Platform::Linux;

namespace {

TEST(LinuxDesktop, InstallsItsServicesWithTheLinuxProfileWhileItLives) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    constexpr std::int64_t tag = 0x1234567890;
    {
        LinuxDesktop desktop(tag);
        ASSERT_TRUE(desktop.available());
        EXPECT_NE(desktop.hotKeys(), nullptr);
        desktop.install();
        const Services& installed = services();
        EXPECT_EQ(installed.profile, ProfileKind::Linux);
        EXPECT_NE(installed.workspace, nullptr);
        EXPECT_NE(installed.directory, nullptr);
        EXPECT_NE(installed.input, nullptr);
        EXPECT_NE(installed.watch, nullptr);
        EXPECT_NE(installed.screens, nullptr);
        EXPECT_NE(installed.capture, nullptr);
        EXPECT_NE(installed.keychain, nullptr);
        EXPECT_NE(installed.clock, nullptr);
        EXPECT_NE(installed.accessibility, nullptr);
        EXPECT_NE(installed.recognizer, nullptr);

        // The watch reports the desktop's own posts with the tag it was given.
        std::vector<InputEvent> seen;
        ASSERT_TRUE(installed.watch->install([&](const InputEvent& e) { seen.push_back(e); }));
        InputEvent escape;
        escape.type = EventType::keyDown;
        escape.keyCode = 53;
        installed.input->postSystemWide(escape);
        escape.type = EventType::keyUp;
        installed.input->postSystemWide(escape);
        ASSERT_TRUE(e2e::waitFor([&] { return !seen.empty(); }));
        EXPECT_EQ(seen.front().keyCode, 53);
        EXPECT_EQ(seen.front().userData, tag);
        installed.watch->remove();
    }
    EXPECT_EQ(services().workspace, nullptr);
    EXPECT_EQ(services().profile, ProfileKind::macOS);
}

TEST(LinuxDesktop, UnavailableWithoutAnXDisplay) {
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    LinuxDesktop desktop(1);
    qputenv("DISPLAY", display);
    EXPECT_FALSE(desktop.available());
    EXPECT_EQ(desktop.hotKeys(), nullptr);
    const Services offered = desktop.services();
    EXPECT_EQ(offered.workspace, nullptr);
    EXPECT_EQ(offered.keychain, nullptr);
    EXPECT_EQ(offered.accessibility, nullptr);
    desktop.install();
    EXPECT_EQ(services().workspace, nullptr);
}

}  // namespace
