#include "Core/ActionEngine.h"
#include "Core/Attribute.h"
#include "Core/MessagingTimeout.h"
#include "Core/PerceptionEngine.h"
#include "Core/Text.h"
#include "Platform/Services.h"
#include "Platform/Sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The part of a desktop each case leaves out, and the message that names it.
struct PartialDesktop {
    const char* name;
    void (*drop)(Platform::Services&);
    const char* missing;
};

class ServicesContract : public ::testing::TestWithParam<PartialDesktop> {
protected:
    Sim::SimDesktop desk;
};

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "<no error>";
}

}  // namespace

TEST_P(ServicesContract, PartOfADesktopIsRefusedWhenInstalledAndWhenAnEngineIsBuilt) {
    Platform::Services partial = desk.services();
    GetParam().drop(partial);
    const std::string message = std::string("the desktop services are incomplete; missing: ") + GetParam().missing;

    const bool installable = partial.hasDesktop() || (!partial.accessibility && !partial.workspace);
    if (installable) {
        Platform::ScopedServices scope(partial);  // perception needs no screens
        EXPECT_EQ(Platform::services().accessibility, partial.accessibility);
    } else {
        EXPECT_EQ(messageOf([&] { Platform::install(partial); }), message);
        EXPECT_EQ(Platform::services().accessibility, nullptr);  // nothing was installed
        EXPECT_EQ(Platform::services().workspace, nullptr);
    }

    PerceptionEngine perception;
    EXPECT_EQ(messageOf([&] { ActionEngine engine(perception, partial); }), message);
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServicesContract,
    ::testing::Values(PartialDesktop{"NoAccessibility", [](Platform::Services& s) { s.accessibility = nullptr; },
                                     "accessibility"},
                      PartialDesktop{"NoWorkspace", [](Platform::Services& s) { s.workspace = nullptr; }, "workspace"},
                      PartialDesktop{"NoScreens", [](Platform::Services& s) { s.screens = nullptr; }, "screens"},
                      PartialDesktop{"OnlyScreens",
                                     [](Platform::Services& s) {
                                         s.accessibility = nullptr;
                                         s.workspace = nullptr;
                                     },
                                     "accessibility, workspace"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Services, NoDesktopAtAllAndTheOptionalServicesMissingAreAccepted) {
    Sim::SimDesktop desk;
    Platform::Services withoutOptional = desk.services();
    withoutOptional.input = nullptr;
    withoutOptional.watch = nullptr;
    withoutOptional.capture = nullptr;
    {
        Platform::ScopedServices scope(withoutOptional);
        EXPECT_EQ(Platform::services().accessibility, &desk);
        PerceptionEngine perception;
        EXPECT_NO_THROW(ActionEngine(perception, withoutOptional));
    }
    Platform::Services none;
    Platform::ScopedServices scope(none);
    EXPECT_FALSE(Platform::services().hasDesktop());
    EXPECT_NE(Platform::services().clock, nullptr);  // the system clock
}

TEST(MessagingTimeout, IsResetWhenTheReadThrows) {
    Sim::SimDesktop desk;
    auto& app = desk.addApp(10, "com.example.Notes", "Notes");
    auto window = desk.addWindow(app, "Main", QRectF(0, 0, 800, 600));
    std::vector<double> during;
    EXPECT_THROW(patiently(desk, window->ref(),
                           [&]() -> int {
                               during.push_back(desk.timeouts[window.get()]);
                               throw std::runtime_error("read failed");
                           }),
                 std::runtime_error);
    EXPECT_EQ(during, std::vector<double>{MessagingTimeout::seconds});
    EXPECT_EQ(desk.timeouts[window.get()], 0.0);
}

TEST(Attribute, TypedReadsAnswerOnlyTheirOwnType) {
    Sim::SimDesktop desk;
    Platform::ScopedServices scope(desk.services());
    auto& app = desk.addApp(10, "com.example.Notes", "Notes");
    auto window = desk.addWindow(app, "Main", QRectF(0, 0, 800, 600));
    auto box = window->add(Sim::element("AXCheckBox", {{"AXValue", true}, {"AXTitle", QString("Bold")}}));

    EXPECT_EQ(Attribute::get<bool>(box->ref(), "AXValue"), true);
    EXPECT_EQ(Attribute::get<QString>(box->ref(), "AXValue"), std::nullopt);
    EXPECT_EQ(Attribute::get<bool>(box->ref(), "AXTitle"), std::nullopt);
    EXPECT_EQ(Attribute::get<AXUIElementRef>(box->ref(), "AXParent"), window->ref());
    EXPECT_EQ(Attribute::get<AXUIElementRef>(box->ref(), "AXMissing"), std::nullopt);
}

TEST(Text, CharactersAreGraphemeClustersAndEqualityIsCanonical) {
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    const QString composed = QString::fromUtf8("\u00e9");
    const QString decomposed = QString::fromUtf8("e\u0301");
    EXPECT_EQ(Text::characters(family + decomposed + "x"), (QStringList{family, decomposed, "x"}));
    EXPECT_EQ(Text::characterCount(family + decomposed), 2);
    EXPECT_EQ(Text::dropPrefix(family + decomposed + "x", 2), "x");
    EXPECT_EQ(Text::dropPrefix("ab", 2), "");
    EXPECT_EQ(Text::dropPrefix("ab", 5), "");
    EXPECT_EQ(Text::dropPrefix("ab", 0), "ab");
    EXPECT_TRUE(Text::canonicallyEqual(composed, decomposed));
    EXPECT_FALSE(Text::canonicallyEqual(composed, "e"));
}
