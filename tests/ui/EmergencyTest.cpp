#include "ui/UiApp.h"

#include "App/Emergency.h"
#include "Core/NotificationCenter.h"
#include "Platform/HotKeys.h"
#include "Platform/Input.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// A registrar that records what is registered and presses combinations on request.
class RecordingHotKeys final : public Platform::HotKeys {
public:
    bool installs = true;
    std::set<std::uint16_t> taken;  // key codes another application holds
    std::map<std::uint32_t, std::pair<std::uint16_t, std::uint64_t>> added;
    std::function<void(std::uint32_t)> handler;

    bool install(std::function<void(std::uint32_t)> h) override {
        if (!installs) return false;
        handler = std::move(h);
        return true;
    }
    bool add(std::uint32_t id, std::uint16_t keyCode, std::uint64_t modifiers) override {
        if (!handler || taken.count(keyCode)) return false;
        added[id] = {keyCode, modifiers};
        return true;
    }
};

struct EmergencyTest : ::testing::Test {
    QStringList posted;
    QMetaObject::Connection connection;
    void SetUp() override {
        uiApp();
        connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                      [this](const QString& name) { posted << name; });
    }
    void TearDown() override { QObject::disconnect(connection); }
};

}  // namespace

TEST_F(EmergencyTest, RegistersTheStopAndBarKeys) {
    RecordingHotKeys keys;
    Emergency emergency(&keys);
    EXPECT_EQ(emergency.ref, Emergency::stopId);
    EXPECT_EQ(emergency.hudRef, Emergency::hudId);
    using Combination = std::pair<std::uint16_t, std::uint64_t>;
    EXPECT_EQ(keys.added[1], Combination(53, EventFlags::command | EventFlags::shift));
    EXPECT_EQ(keys.added[2], Combination(49, EventFlags::control));
}

TEST_F(EmergencyTest, EachPressPostsItsNotificationOnceAndUnknownIdsStop) {
    RecordingHotKeys keys;
    Emergency emergency(&keys);
    keys.handler(2);
    keys.handler(2);
    keys.handler(1);
    keys.handler(0);  // an unreadable identifier
    EXPECT_EQ(posted, (QStringList{QStringLiteral("ToggleHUD"), QStringLiteral("ToggleHUD"),
                                   QStringLiteral("EmergencyStop"), QStringLiteral("EmergencyStop")}));
}

TEST_F(EmergencyTest, FailuresLeaveTheOtherKeyOrNothingSilently) {
    RecordingHotKeys taken;
    taken.taken = {53};
    Emergency partly(&taken);
    EXPECT_FALSE(partly.ref);
    EXPECT_EQ(partly.hudRef, Emergency::hudId);

    RecordingHotKeys broken;
    broken.installs = false;
    Emergency none(&broken);
    EXPECT_FALSE(none.ref);
    EXPECT_FALSE(none.hudRef);
    EXPECT_TRUE(broken.added.empty());

    Emergency without(nullptr);
    EXPECT_FALSE(without.ref);
}
