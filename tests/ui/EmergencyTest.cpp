#include "ui/UiApp.h"

#include "App/Emergency.h"
#include "Core/NotificationCenter.h"
#include "Platform/HotKeys.h"
#include "Platform/Input.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace {

// A registrar that records what is registered and presses combinations on request, as a keyboard does:
// a key held down repeats its press until it comes up.
class RecordingHotKeys final : public Platform::HotKeys {
public:
    bool installs = true;
    std::set<std::uint16_t> taken;  // key codes another application holds
    std::map<std::uint32_t, std::pair<std::uint16_t, std::uint64_t>> added;
    Handler handler;

    void press(std::uint32_t id, int repeats = 0) {
        for (int i = 0; i <= repeats; ++i) handler(id, true);
        handler(id, false);
    }

    bool install(Handler h) override {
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
    keys.press(2);
    keys.press(2);
    keys.press(1);
    keys.press(0);  // an unreadable identifier
    EXPECT_EQ(posted, (QStringList{QStringLiteral("ToggleHUD"), QStringLiteral("ToggleHUD"),
                                   QStringLiteral("EmergencyStop"), QStringLiteral("EmergencyStop")}));
}

TEST_F(EmergencyTest, AHeldKeyPostsOncePerPressHoweverOftenItRepeats) {
    const auto toggle = QStringLiteral("ToggleHUD"), stop = QStringLiteral("EmergencyStop");
    struct Case {
        const char* name;
        std::function<void(RecordingHotKeys&)> keys;
        QStringList expected;
    };
    const Case cases[] = {
        {"the bar's key held", [](RecordingHotKeys& k) { k.press(2, 35); }, {toggle}},
        {"the stop key held", [](RecordingHotKeys& k) { k.press(1, 20); }, {stop}},
        {"held, let go, held again", [](RecordingHotKeys& k) { k.press(2, 10); k.press(2, 10); }, {toggle, toggle}},
        {"one key held while the other is pressed",
         [](RecordingHotKeys& k) {
             k.handler(2, true);
             k.press(1, 3);
             k.handler(2, true);
             k.handler(2, false);
         },
         {toggle, stop}},
        {"a release alone", [](RecordingHotKeys& k) { k.handler(2, false); k.press(2); }, {toggle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted.clear();
        RecordingHotKeys keys;
        Emergency emergency(&keys);
        c.keys(keys);
        EXPECT_EQ(posted, c.expected);
    }
}

TEST_F(EmergencyTest, AKeyReportedAfterTheRegistrarIsGoneDoesNothing) {
    RecordingHotKeys keys;
    std::optional<Emergency> emergency(std::in_place, &keys);
    emergency.reset();
    keys.press(1);
    EXPECT_TRUE(posted.isEmpty());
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
