#include "Core/Tool.h"

#include <gtest/gtest.h>

#include <set>

TEST(Tool, NineteenToolsInWireOrderWithExactNames) {
    const char* expected[] = {"open_app",     "activate_app",  "get_active_window", "get_ui_tree",
                              "find_element", "click_element", "click_coordinate",  "type_text",
                              "press_key",    "scroll",        "move_mouse",        "navigate_url",
                              "capture_screen", "wait",        "verify_state",      "mark_screen",
                              "clear_marks",  "finish_task",   "report_blocked"};
    ASSERT_EQ(allTools.size(), 19u);
    for (size_t i = 0; i < allTools.size(); ++i) {
        EXPECT_EQ(rawValue(allTools[i]), QString::fromLatin1(expected[i]));
        EXPECT_EQ(toolFromRawValue(QString::fromLatin1(expected[i])), allTools[i]);
    }
    EXPECT_EQ(toolFromRawValue("Wait"), std::nullopt);
    EXPECT_EQ(toolFromRawValue(""), std::nullopt);
}

TEST(Tool, ExactlyNineToolsAreReadOnly) {
    std::set<QString> readOnlyNames;
    for (Tool t : allTools)
        if (readOnly(t)) readOnlyNames.insert(rawValue(t));
    EXPECT_EQ(readOnlyNames, (std::set<QString>{"get_active_window", "get_ui_tree", "find_element", "wait",
                                                "verify_state", "mark_screen", "clear_marks", "finish_task",
                                                "report_blocked"}));
}

TEST(Tool, FieldsCarryTheBoundsOfTheTable) {
    struct Row {
        Tool tool;
        const char* arg;
        const char* key;
        long long value;
    } rows[] = {
        {Tool::open_app, "app", "maxLength", 80},      {Tool::type_text, "text", "maxLength", 500},
        {Tool::type_text, "target", "maxLength", 128}, {Tool::click_coordinate, "x", "maximum", 16000},
        {Tool::scroll, "lines", "minimum", -30},       {Tool::wait, "ms", "minimum", 50},
        {Tool::wait, "ms", "maximum", 5000},           {Tool::mark_screen, "x", "minimum", -32000},
        {Tool::mark_screen, "width", "minimum", 6},    {Tool::mark_screen, "color", "maxLength", 7},
        {Tool::mark_screen, "seconds", "maximum", 60}, {Tool::finish_task, "step", "maximum", 60},
        {Tool::report_blocked, "problem", "maxLength", 180}, {Tool::navigate_url, "url", "maxLength", 1024},
    };
    for (const Row& r : rows) {
        const auto& f = fields(r.tool);
        ASSERT_TRUE(f.count(r.arg)) << r.arg;
        EXPECT_EQ(f.at(r.arg).at(r.key).get<long long>(), r.value) << rawValue(r.tool).toStdString() << " " << r.arg;
    }
    const auto keys = fields(Tool::press_key).at("key");
    EXPECT_EQ(keys.at("enum"), nlohmann::json({"cmd+n", "cmd+l", "cmd+f", "tab", "escape", "return", "cmd+a"}));
    EXPECT_FALSE(keys.contains("maxLength"));
    EXPECT_EQ(fields(Tool::mark_screen).size(), 9u);
    for (Tool t : {Tool::get_active_window, Tool::get_ui_tree, Tool::capture_screen, Tool::clear_marks})
        EXPECT_TRUE(fields(t).empty());
}

TEST(Tool, SchemaOfAToolWithoutArgumentsHasOnlyPurposeAndExpected) {
    const nlohmann::json s = schema(Tool::get_ui_tree);
    EXPECT_EQ(s.at("type"), "function");
    EXPECT_EQ(s.at("function").at("name"), "get_ui_tree");
    const auto& params = s.at("function").at("parameters");
    EXPECT_EQ(params.at("type"), "object");
    EXPECT_EQ(params.at("additionalProperties"), false);
    EXPECT_EQ(params.at("properties").size(), 2u);
    EXPECT_EQ(params.at("properties").at("purpose").at("maxLength"), 120);
    EXPECT_FALSE(params.at("properties").at("purpose").contains("minLength"));
    std::set<std::string> required(params.at("required").begin(), params.at("required").end());
    EXPECT_EQ(required, (std::set<std::string>{"purpose", "expected"}));
    EXPECT_FALSE(s.at("function").contains("description"));
}

TEST(Tool, SchemaRequiresEveryArgument) {
    const nlohmann::json s = schema(Tool::type_text);
    const auto& params = s.at("function").at("parameters");
    std::set<std::string> required(params.at("required").begin(), params.at("required").end());
    EXPECT_EQ(required, (std::set<std::string>{"target", "text", "purpose", "expected"}));
    EXPECT_EQ(params.at("properties").at("text").at("maxLength"), 500);
}

TEST(Call, SubscriptGivesEmptyTextForAbsentKeysAndEqualityIgnoresInsertionOrder) {
    const Call capture(Tool::capture_screen);
    EXPECT_TRUE(capture.args.empty());
    EXPECT_EQ(capture["anything"], QString());

    Call a(Tool::click_coordinate);
    a.args["x"] = "10";
    a.args["y"] = "20";
    Call b(Tool::click_coordinate);
    b.args["y"] = "20";
    b.args["x"] = "10";
    EXPECT_EQ(a, b);
    b.args["y"] = "21";
    EXPECT_NE(a, b);
    EXPECT_NE(Call(Tool::get_ui_tree), Call(Tool::capture_screen));
}

TEST(RunMode, RawValuesRoundTrip) {
    EXPECT_EQ(rawValue(RunMode::drive), QStringLiteral("代操"));
    EXPECT_EQ(rawValue(RunMode::guide), QStringLiteral("仅引导"));
    EXPECT_EQ(rawValue(RunMode::dryRun), QStringLiteral("预演"));
    for (RunMode m : allRunModes) EXPECT_EQ(runModeFromRawValue(rawValue(m)), m);
    EXPECT_EQ(runModeFromRawValue("drive"), std::nullopt);
}
