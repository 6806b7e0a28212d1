#include "Core/Redaction.h"

#include <gtest/gtest.h>

namespace {

const QString key = QStringLiteral("tvk-Q7x2Wm9rLp4Zh8");
const QString mark = QStringLiteral("[已脱敏]");

}  // namespace

TEST(Redaction, TheConfiguredKeyAndTheGatesPatternsAreReplaced) {
    const Redaction redact({key});
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"the key in a sentence", QStringLiteral("目的 · 读取 ") + key + QStringLiteral(" 的值"), QStringLiteral("目的 · 读取 ") + mark + QStringLiteral(" 的值")},
        {"the key twice", key + u'/' + key, mark + u'/' + mark},
        {"a text cut inside the key", QStringLiteral("模型返回错误：") + key.left(9), QStringLiteral("模型返回错误：") + mark},
        {"a cut that leaves four characters", QStringLiteral("错误 ") + key.left(4), QStringLiteral("错误 ") + mark},
        {"a cut that leaves three characters", QStringLiteral("错误 ") + key.left(3), QStringLiteral("错误 ") + key.left(3)},
        {"the key's start inside a text", key.left(9) + QStringLiteral(" 之后"), key.left(9) + QStringLiteral(" 之后")},
        {"a vendor key", QStringLiteral("用 sk-live0123456789abcdef 调用"), QStringLiteral("用 ") + mark + QStringLiteral(" 调用")},
        {"a hosting token", QStringLiteral("ghp_abcdefghijklmnopqrstuvwx"), mark},
        {"a credential assignment", QStringLiteral("请求头 token: abc.def 已发送"), QStringLiteral("请求头 ") + mark + QStringLiteral(" 已发送")},
        {"a one-time code stays", QStringLiteral("验证 1234567"), QStringLiteral("验证 1234567")},
        {"no secret", QStringLiteral("第 1 步 · 测试模型 正在决策"), QStringLiteral("第 1 步 · 测试模型 正在决策")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact(c.text), c.expected);
    }
}

TEST(Redaction, SecretsLongestFirstAndNoneEmpty) {
    EXPECT_EQ(Redaction({QStringLiteral("abcd"), QStringLiteral("abcdefgh")})(QStringLiteral("x abcdefgh x")),
              QStringLiteral("x ") + mark + QStringLiteral(" x"));
    EXPECT_EQ(Redaction({QString()})(QStringLiteral("原样")), QStringLiteral("原样"));
    // Without a configured key only the patterns apply.
    EXPECT_EQ(Redaction()(key + QStringLiteral(" sk-live0123456789abcdef")), key + u' ' + mark);
}
