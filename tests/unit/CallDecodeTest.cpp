#include "Core/Failure.h"
#include "Core/Tool.h"

#include <gtest/gtest.h>

namespace {

QString decodeFailure(const QString& name, const QString& arguments) {
    try {
        Call::decode(name, arguments);
        return {};
    } catch (const Failure& failure) {
        return failure.errorDescription();
    }
}

}  // namespace

TEST(CallDecode, BuildsCallsWithTextValues) {
    EXPECT_EQ(Call::decode("click_element", R"({"target":"确定"})"), Call(Tool::click_element, {{"target", "确定"}}));
    EXPECT_EQ(Call::decode("scroll", R"({"lines":3})"), Call(Tool::scroll, {{"lines", "3"}}));
    EXPECT_EQ(Call::decode("scroll", R"({"lines":-3})"), Call(Tool::scroll, {{"lines", "-3"}}));
    // Integral numbers written with a fraction or an exponent are still plain digits for the gate.
    for (const auto& [written, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"3.0", "3"}, {"-2.0", "-2"}, {"1e1", "10"}, {"-1E0", "-1"}})
        EXPECT_EQ(Call::decode("scroll", QStringLiteral(R"({"lines":%1})").arg(QLatin1String(written))),
                  Call(Tool::scroll, {{"lines", text}}))
            << written;
    EXPECT_EQ(Call::decode("get_ui_tree", "{}"), Call(Tool::get_ui_tree));
    EXPECT_EQ(Call::decode("mark_screen", R"({"x":-5,"y":0,"width":10,"height":10,"style":"arrow","color":"#00FF00",
                                             "label":"看这里","stroke":2,"seconds":3})")["x"],
              "-5");
}

TEST(CallDecode, RefusesWhatTheSchemaDoesNotAllow) {
    const struct {
        const char* what;
        const char* name;
        const char* arguments;
        const char* message;
    } rows[] = {
        {"unknown tool", "open_browser", "{}", "工具格式错误"},
        {"tool names are case-sensitive", "Wait", R"({"ms":100})", "工具格式错误"},
        {"unknown tool, arguments not read", "Wait", "{", "工具格式错误"},
        {"array", "wait", "[100]", "工具格式错误"},
        {"bare number", "wait", "100", "工具格式错误"},
        {"bare string", "wait", R"("100")", "工具格式错误"},
        {"null", "wait", "null", "工具格式错误"},
        {"number for a string", "click_element", R"({"target":5})", "参数类型不符"},
        {"string for an integer", "scroll", R"({"lines":"3"})", "参数类型不符"},
        {"boolean for an integer", "wait", R"({"ms":true})", "参数类型不符"},
        {"boolean for a string", "click_element", R"({"target":false})", "参数类型不符"},
        {"null member", "click_element", R"({"target":null})", "参数类型不符"},
        {"array member", "click_element", R"({"target":["a"]})", "参数类型不符"},
        {"object member", "click_element", R"({"target":{"name":"a"}})", "参数类型不符"},
        {"member of a tool without arguments", "get_ui_tree", R"({"depth":2})", "参数类型不符"},
        {"extra member", "scroll", R"({"lines":3,"speed":1})", "参数类型不符"},
        {"fraction reaches the gate", "scroll", R"({"lines":2.5})", "数值越界"},
        {"beyond 64 bits reaches the gate", "scroll", R"({"lines":18446744073709551615})", "数值越界"},
        {"missing member reaches the gate", "scroll", "{}", "参数不完整或多余"},
        {"gate refusal passes through", "click_element", R"({"target":"删除文件"})", "敏感按钮已拦截，请手动操作"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(decodeFailure(row.name, QString::fromUtf8(row.arguments)), QString::fromUtf8(row.message)) << row.what;
}

TEST(CallDecode, MalformedJsonIsTheReadersOwnError) {
    EXPECT_THROW(Call::decode("wait", R"({"ms":)"), nlohmann::json::parse_error);
    EXPECT_THROW(Call::decode("wait", ""), nlohmann::json::parse_error);
}
