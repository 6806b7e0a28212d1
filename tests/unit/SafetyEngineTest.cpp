#include "Core/AppCatalog.h"
#include "Core/SafetyEngine.h"
#include "Core/Scene.h"

#include <gtest/gtest.h>

namespace {

// The refusal message, or "" when the call is admitted.
QString refusal(const Call& call) {
    try {
        SafetyEngine::check(call);
        return {};
    } catch (const Failure& failure) {
        return failure.errorDescription();
    }
}

Call scroll(const QString& lines) { return Call(Tool::scroll, {{"lines", lines}}); }
Call clickElement(const QString& target) { return Call(Tool::click_element, {{"target", target}}); }
Call typeText(const QString& text) { return Call(Tool::type_text, {{"target", "正文"}, {"text", text}}); }
Call pressKey(const QString& key) { return Call(Tool::press_key, {{"key", key}}); }
Call navigate(const QString& url) { return Call(Tool::navigate_url, {{"url", url}}); }
Call openApp(const QString& app) { return Call(Tool::open_app, {{"app", app}}); }
Call mark(const QString& color, const QString& label = "这里", const QString& style = "ellipse") {
    return Call(Tool::mark_screen, {{"x", "10"}, {"y", "-20"}, {"width", "100"}, {"height", "40"}, {"style", style},
                                    {"color", color}, {"label", label}, {"stroke", "3"}, {"seconds", "5"}});
}

const QString blockedContent = QStringLiteral("已阻止敏感内容或非法参数");
const QString outOfRange = QStringLiteral("数值越界");
const QString invalidValue = QStringLiteral("参数无效");
const QString addressRefused = QStringLiteral("仅允许 HTTPS 或本机测试页");

struct Case {
    const char* what;
    Call call;
    QString message;  // "" = admitted
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(refusal(c.call), c.message) << c.what;
}

}  // namespace

TEST(SafetyCheck, ArgumentSetMustMatchTheToolExactly) {
    expectCases({
        {"extra argument", Call(Tool::scroll, {{"lines", "3"}, {"speed", "2"}}), "参数不完整或多余"},
        {"missing argument", Call(Tool::scroll), "参数不完整或多余"},
        {"set checked before values", Call(Tool::scroll, {{"lines", "0"}, {"speed", "x"}}), "参数不完整或多余"},
        {"one of two missing", Call(Tool::type_text, {{"text", "你好"}}), "参数不完整或多余"},
        {"tool without arguments", Call(Tool::get_ui_tree), ""},
        {"argument for a tool without any", Call(Tool::capture_screen, {{"depth", "2"}}), "参数不完整或多余"},
    });
}

TEST(SafetyCheck, IntegersFollowTheStrictDecimalRule) {
    expectCases({
        {"plus sign", scroll("+5"), ""},
        {"leading zero", scroll("05"), ""},
        {"negative bound", scroll("-30"), ""},
        {"below bound", scroll("-31"), outOfRange},
        {"above bound", scroll("31"), outOfRange},
        {"zero lines", scroll("0"), outOfRange},
        {"negative zero lines", scroll("-0"), outOfRange},
        {"leading space", scroll(" 5"), outOfRange},
        {"trailing space", scroll("5 "), outOfRange},
        {"only spaces", scroll("   "), invalidValue},
        {"empty", scroll(""), invalidValue},
        {"fraction", scroll("2.5"), outOfRange},
        {"two signs", scroll("+-5"), outOfRange},
        {"non-ASCII digit", scroll("٣"), outOfRange},
        {"beyond 64 bits", scroll("99999999999999999999"), outOfRange},
        {"zero ms is not the lines rule", Call(Tool::wait, {{"ms", "0"}}), outOfRange},
        {"ms at lower bound", Call(Tool::wait, {{"ms", "50"}}), ""},
        {"ms at upper bound", Call(Tool::wait, {{"ms", "5000"}}), ""},
        {"ms above", Call(Tool::wait, {{"ms", "5001"}}), outOfRange},
        {"integer skips the secret test", Call(Tool::click_coordinate, {{"x", "123456"}, {"y", "0"}}), outOfRange},
        {"coordinate", Call(Tool::click_coordinate, {{"x", "16000"}, {"y", "0"}}), ""},
    });
}

TEST(SafetyCheck, StringLengthCountsUtf16Units) {
    const QString emoji = QString::fromUtf8("😀");
    ASSERT_EQ(emoji.size(), 2);
    expectCases({
        {"128 units", clickElement(QString(128, QChar('a'))), ""},
        {"129 units", clickElement(QString(129, QChar('a'))), blockedContent},
        {"64 emoji are 128 units", clickElement(emoji.repeated(64)), ""},
        {"64 emoji and a letter", clickElement(emoji.repeated(64) + "a"), blockedContent},
        {"enum without maxLength limited to 32", pressKey(QString(33, QChar('a'))), blockedContent},
    });
}

TEST(SafetyCheck, BlankAndControlCharactersAreInvalid) {
    expectCases({
        {"tab inside", typeText("a\tb"), invalidValue},
        {"newline at end", typeText("hello\n"), invalidValue},
        {"format character (zero-width space)", typeText(QString::fromUtf8("a\u200Bb")), invalidValue},
        {"whitespace only", typeText(" \u3000 "), invalidValue},
        {"plain Chinese", typeText("你好，世界"), ""},
    });
}

TEST(SafetyCheck, KeysMustBeListed) {
    expectCases({
        {"escape", pressKey("escape"), ""},
        {"cmd+n", pressKey("cmd+n"), ""},
        {"cmd+q", pressKey("cmd+q"), blockedContent},
        {"case matters", pressKey("Tab"), blockedContent},
        {"style outside the list", mark("#112233", "这里", "circle"), blockedContent},
    });
}

TEST(SafetyCheck, SecretTextIsRefused) {
    expectCases({
        {"the word password", typeText("my password is"), blockedContent},
        {"Chinese credential word", typeText("请输入验证码"), blockedContent},
        {"standalone six digits", typeText("code 123456 now"), blockedContent},
        {"ten digits are not a code", typeText("1234567890"), ""},
        {"digits joined to Chinese letters are not standalone", typeText("订单123456"), ""},
        {"vendor key", typeText("sk-abcdEFGH1234"), blockedContent},
        {"secret target", clickElement("API key"), blockedContent},
        {"mark label is not exempt", mark("#1A2B3C", "password"), blockedContent},
        {"plain text", typeText("Hello world"), ""},
    });
}

TEST(SafetyCheck, MarkColour) {
    expectCases({
        {"upper hex", mark("#1A2B3C"), ""},
        {"lower hex", mark("#1a2b3c"), ""},
        {"colour name", mark("red"), "标记颜色无效"},
        {"short hex", mark("#123"), "标记颜色无效"},
        // Seven digits would be a one-time code anywhere else; the colour is exempt and fails its own rule.
        {"colour skips the secret test", mark("1234567"), "标记颜色无效"},
        {"too long", mark("#1A2B3C4"), blockedContent},
    });
}

TEST(SafetyCheck, NavigationAllowsHttpsAndTheLoopbackPage) {
    expectCases({
        {"loopback root", navigate("http://127.0.0.1:8080/"), ""},
        {"loopback with path", navigate("http://127.0.0.1:8080/form.html?x=1"), ""},
        {"loopback path with a secret", navigate("http://127.0.0.1:8080/login?password=1"), blockedContent},
        // Seven digits standing alone: refused anywhere but on the loopback root page.
        {"loopback root exempt from the secret test", navigate("http://127.0.0.1:0008080/"), ""},
        {"same digits elsewhere", navigate("https://example.com:0008080/"), blockedContent},
        {"localhost by name", navigate("http://localhost:8080/"), addressRefused},
        {"plain http elsewhere", navigate("http://example.com/"), addressRefused},
        {"loopback look-alike host", navigate("http://127.0.0.1.example.com/"), addressRefused},
        {"user information", navigate("https://user:pw@example.com/"), addressRefused},
        {"user name only", navigate("https://user@example.com/"), addressRefused},
        {"ftp", navigate("ftp://example.com/"), addressRefused},
        {"scheme written in capitals", navigate("HTTPS://example.com/"), addressRefused},
        {"no host", navigate("https:///path"), addressRefused},
        {"not a URL", navigate("https://exa mple.com/"), addressRefused},
        {"javascript", navigate("javascript:alert(1)"), addressRefused},
        {"https with port, query and fragment", navigate("https://example.com:8443/a/b?q=1#top"), ""},
        {"seven-digit path", navigate("https://example.com/orders/1234567"), blockedContent},
    });
}

TEST(SafetyCheck, ApplicationsMustResolve) {
    expectCases({
        {"alias", openApp("Safari"), ""},
        {"alias with suffix", Call(Tool::activate_app, {{"app", "Safari.app"}}), ""},
        {"blocked name", openApp("Terminal"), "应用不在允许列表中"},
        {"blocked bundle", openApp("com.apple.Terminal"), "应用不在允许列表中"},
        {"unknown", openApp("No Such App"), "应用不在允许列表中"},
        {"blank fails earlier", openApp("  "), invalidValue},
    });
}

TEST(SafetyCheck, RiskyClickTargets) {
    expectCases({
        {"click delete", clickElement("删除文件"), "敏感按钮已拦截，请手动操作"},
        {"click English", clickElement("Submit order"), "敏感按钮已拦截，请手动操作"},
        {"find the same", Call(Tool::find_element, {{"target", "删除文件"}}), ""},
        {"verify the same", Call(Tool::verify_state, {{"target", "删除文件"}}), ""},
        {"harmless click", clickElement("打开"), ""},
    });
}

TEST(SafetyConfirmation, SideEffectsNeedApproval) {
    const struct {
        Call call;
        bool confirm;
    } rows[] = {
        {clickElement("打开"), true},
        {Call(Tool::click_coordinate, {{"x", "1"}, {"y", "1"}}), true},
        {typeText("hi"), true},
        {navigate("https://example.com/"), true},
        {Call(Tool::capture_screen), true},
        {pressKey("cmd+n"), false},
        {pressKey("escape"), true},
        {Call(Tool::press_key), true},
        {openApp("Safari"), false},
        {scroll("3"), false},
        {Call(Tool::move_mouse, {{"x", "1"}, {"y", "1"}}), false},
        {Call(Tool::wait, {{"ms", "100"}}), false},
        {Call(Tool::finish_task, {{"evidence", "done"}, {"step", "1"}}), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SafetyEngine::confirmation(row.call), row.confirm) << rawValue(row.call.tool).toStdString();
}

TEST(SafetyPredicates, CredentialWords) {
    const struct {
        const char* text;
        bool credential;
    } rows[] = {
        {"Password", true},      {"PASSCODE", true},     {"one-time code", true}, {"onetime", true},
        {"one  time", false},    {"client secret", true}, {"api_key", true},      {"APIKEY", true},
        {"access_token", true},  {"authtoken", true},    {"bearer-token", true},  {"token", false},
        {"my OTP", true},        {"hotpot", false},      {"otp码", false},         {"密钥", true},
        {"助记词", true},         {"动态码", true},        {"用户名", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SafetyEngine::credentialField(QString::fromUtf8(row.text)), row.credential) << row.text;
}

TEST(SafetyPredicates, SecretTokens) {
    const QString mixed32 = "Ab3" + QString(29, QChar('x'));
    const struct {
        QString text;
        bool secret;
    } rows[] = {
        {"sk-abcdefgh", true},
        {"sk-abcdefg", false},
        {"key: ghp_" + QString(20, QChar('A')), true},
        {"ghp_" + QString(19, QChar('A')), false},
        {"ghx_" + QString(30, QChar('A')), false},
        {"gho_" + QString(25, QChar('9')), true},
        {"AIza" + QString(20, QChar('b')), true},
        {"aiza" + QString(20, QChar('b')), false},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0", true},
        {"eyJhbGciOi.short", false},
        {"123456", true},
        {"12345678", true},
        {"12345", false},
        {"123456789", false},
        {"a123456", false},
        {"da39a3ee5e6b4b0d3255bfef95601890afd80709", false},
        {mixed32, true},
        {mixed32.left(31), false},
        {mixed32 + "_", false},
        {QString(32, QChar('x')) + "A", false},
        {"user name", false},
    };
    for (const auto& row : rows) EXPECT_EQ(SafetyEngine::privateText(row.text), row.secret) << row.text.toStdString();
    EXPECT_TRUE(SafetyEngine::privateText("验证码"));
}

TEST(SafetyPredicates, RiskyWords) {
    const struct {
        const char* text;
        bool risky;
    } rows[] = {
        {"删除文件", true}, {"移到废纸篓", true}, {"立即支付", true}, {"提交订单", true}, {"DELETE", true},
        {"Buy now", true},  {"Repayment", true},   {"打开", false},    {"Save", false},    {"取消", false},
    };
    for (const auto& row : rows) EXPECT_EQ(SafetyEngine::risky(QString::fromUtf8(row.text)), row.risky) << row.text;
}

TEST(SafetyPredicates, RedactionReplacesSecretsNotCodes) {
    const struct {
        QString text;
        QString redacted;
    } rows[] = {
        {"password: hunter2 ok", "[已脱敏] ok"},
        {"API-KEY = abc123", "[已脱敏]"},
        {"Token=xyz sk-abcdefghij", "[已脱敏] [已脱敏]"},
        {"token: sk-abcdefghij", "[已脱敏]"},
        {"code 1234567 stays", "code 1234567 stays"},
        {"the password field", "the password field"},
        {"bad key ghs_" + QString(24, QChar('Z')) + "!", "bad key [已脱敏]!"},
        {"id Ab3" + QString(29, QChar('x')) + " end", "id [已脱敏] end"},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0 end", "jwt [已脱敏] end"},
    };
    for (const auto& row : rows) EXPECT_EQ(SafetyEngine::redactSensitive(row.text), row.redacted) << row.text.toStdString();
}

TEST(SafetyEvaluate, FourLevels) {
    Node button;
    button.role = "AXButton";
    button.label = "确定";
    Node secretButton = button;
    secretButton.label = "显示密码";
    Node field = button;
    field.role = "AXTextField";
    Node link = button;
    link.role = "AXLink";

    const struct {
        const char* what;
        Call call;
        const Node* node;
        SafetyGateLevel level;
    } rows[] = {
        {"refused", scroll("0"), nullptr, SafetyGateLevel::hardDeny(outOfRange)},
        {"refused with node", clickElement("删除"), &button, SafetyGateLevel::hardDeny("敏感按钮已拦截，请手动操作")},
        {"not a known tool", Call(static_cast<Tool>(99)), nullptr, SafetyGateLevel::hardDeny("安全拦截")},
        {"open", openApp("Safari"), nullptr, SafetyGateLevel::fastPath()},
        {"read-only", Call(Tool::get_ui_tree), nullptr, SafetyGateLevel::fastPath()},
        {"wait", Call(Tool::wait, {{"ms", "100"}}), nullptr, SafetyGateLevel::fastPath()},
        {"coordinate click", Call(Tool::click_coordinate, {{"x", "1"}, {"y", "1"}}), &button,
         SafetyGateLevel::alwaysConfirm()},
        {"capture", Call(Tool::capture_screen), nullptr, SafetyGateLevel::alwaysConfirm()},
        {"return key", pressKey("return"), nullptr, SafetyGateLevel::alwaysConfirm()},
        {"select all", pressKey("cmd+a"), nullptr, SafetyGateLevel::alwaysConfirm()},
        {"tab key", pressKey("tab"), nullptr, SafetyGateLevel::confirmWithContext()},
        {"plain button", clickElement("确定"), &button, SafetyGateLevel::fastPath()},
        {"plain link", clickElement("确定"), &link, SafetyGateLevel::fastPath()},
        {"credential label", clickElement("确定"), &secretButton, SafetyGateLevel::confirmWithContext()},
        {"field role", clickElement("确定"), &field, SafetyGateLevel::confirmWithContext()},
        {"no node", clickElement("确定"), nullptr, SafetyGateLevel::confirmWithContext()},
        {"typing at a button", typeText("hi"), &button, SafetyGateLevel::confirmWithContext()},
    };
    for (const auto& row : rows) {
        const SafetyGateLevel level = SafetyEngine::evaluate(row.call, row.node);
        EXPECT_EQ(level.kind, row.level.kind) << row.what;
        EXPECT_EQ(level.reason, row.level.reason) << row.what;
    }
    EXPECT_NE(SafetyGateLevel::hardDeny("a"), SafetyGateLevel::hardDeny("b"));
}
