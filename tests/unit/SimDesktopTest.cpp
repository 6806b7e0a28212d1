#include "Core/Task.h"
#include "Platform/Sim/SimDesktop.h"

#include <gtest/gtest.h>

using Sim::element;

namespace {

struct SimFixture : ::testing::Test {
    Sim::SimDesktop desk;
    Platform::ScopedServices scope{desk.services()};
};

}  // namespace

TEST_F(SimFixture, HandlesKeepIdentityAndADeadElementReadsAsAbsent) {
    auto& app = desk.addApp(10, "com.example.Notes", "Notes");
    auto window = desk.addWindow(app, "Main", QRectF(0, 0, 800, 600));
    auto button = window->add(element("AXButton", {{"AXTitle", QString("OK")}}));
    EXPECT_EQ(button->ref(), button->ref());
    EXPECT_NE(button->ref(), window->ref());
    EXPECT_FALSE(AXUIElementRef() == button->ref());

    auto children = desk.copy(window->ref(), "AXChildren");
    ASSERT_TRUE(children);
    ASSERT_EQ(std::get<std::vector<AXUIElementRef>>(*children).size(), 1u);
    EXPECT_EQ(std::get<AXUIElementRef>(*desk.copy(button->ref(), "AXParent")), window->ref());
    EXPECT_EQ(std::get<AXUIElementRef>(*desk.copy(desk.application(10), "AXFocusedWindow")), window->ref());

    const AXUIElementRef kept = button->ref();
    button->vanish();
    EXPECT_EQ(desk.copy(kept, "AXTitle"), std::nullopt);
    EXPECT_EQ(desk.perform(kept, "AXPress"), Platform::ActionOutcome::refused);
    EXPECT_EQ(kept, button->ref());  // identity survives death
    EXPECT_EQ(desk.copy(desk.application(99), "AXFocusedWindow"), std::nullopt);
}

TEST_F(SimFixture, UntrustedProcessReadsNothing) {
    auto& app = desk.addApp(10, "com.example.Notes", "Notes");
    auto window = desk.addWindow(app, "Main", QRectF(0, 0, 800, 600));
    desk.trust = false;
    EXPECT_EQ(desk.copy(window->ref(), "AXTitle"), std::nullopt);
    EXPECT_FALSE(desk.trusted());
}

TEST_F(SimFixture, TypedUnicodeAppendsToTheFocusedFieldAndHeldStateFollowsPresses) {
    auto& app = desk.addApp(10, "com.example.Notes", "Notes");
    desk.setFrontmost(10);
    auto window = desk.addWindow(app, "Main", QRectF(0, 0, 800, 600));
    auto field = window->add(element("AXTextField", {{"AXValue", QString("ab")}}));
    ASSERT_TRUE(desk.set(field->ref(), "AXFocused", true));
    EXPECT_EQ(std::get<bool>(*desk.copy(field->ref(), "AXFocused")), true);

    InputEvent down;
    down.type = EventType::keyDown;
    down.unicode = QStringLiteral("c中");
    desk.postToProcess(down, 10);
    EXPECT_EQ(field->string("AXValue"), QStringLiteral("abc中"));
    EXPECT_EQ(desk.held(), (std::set<std::pair<bool, std::int64_t>>{{true, 0}}));
    InputEvent up;
    up.type = EventType::keyUp;
    desk.postToProcess(up, 10);
    EXPECT_TRUE(desk.held().empty());
    EXPECT_EQ(desk.posted().size(), 2u);
}

TEST_F(SimFixture, VirtualSleepsAdvanceTimeAndRunTimers) {
    bool fired = false;
    const double start = tick();
    desk.after(0.25, [&] { fired = true; });
    pause(200);
    EXPECT_FALSE(fired);
    pause(100);
    EXPECT_TRUE(fired);
    EXPECT_NEAR(tick() - start, 0.3, 1e-9);
}

TEST_F(SimFixture, ActivationComesAfterTheNeededRequests) {
    auto& app = desk.addApp(10, "com.example.Notes", "Notes");
    app.activationsNeeded = 2;
    desk.addApp(11, "com.example.Other", "Other");
    desk.setFrontmost(11);
    desk.activate(10);
    EXPECT_EQ(desk.frontmost()->pid, 11);
    desk.activate(10);
    EXPECT_EQ(desk.frontmost()->pid, 10);
    desk.quit(10);
    EXPECT_TRUE(desk.terminated(10));
    EXPECT_EQ(desk.frontmost(), std::nullopt);
}
