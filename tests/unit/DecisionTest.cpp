#include <gtest/gtest.h>

#include "Core/Failure.h"
#include "Core/Planner.h"

using nlohmann::json;

namespace {

const QString noPurpose = QStringLiteral("模型未提供操作目的或验收条件");

QString failure(const QString& name, const QString& arguments) {
    try {
        Decision::decode(name, arguments);
    } catch (const Failure& f) {
        return f.errorDescription();
    }
    return QStringLiteral("(decoded)");
}

QString args(const json& object) {
    return QString::fromStdString(object.dump());
}

}  // namespace

TEST(DecisionDecode, KeepsPurposeAndExpectedAsSentAndDecodesTheRest) {
    const Decision d = Decision::decode(QStringLiteral("wait"),
                                        args({{"ms", 200}, {"purpose", "  等待页面加载 "}, {"expected", "页面出现"}}));
    EXPECT_EQ(d, (Decision{Call(Tool::wait, {{QStringLiteral("ms"), QStringLiteral("200")}}),
                           QStringLiteral("  等待页面加载 "), QStringLiteral("页面出现")}));

    const Decision bare =
        Decision::decode(QStringLiteral("get_ui_tree"), args({{"purpose", "读取界面"}, {"expected", "得到控件树"}}));
    EXPECT_EQ(bare.call, Call(Tool::get_ui_tree));
    EXPECT_TRUE(bare.call.args.empty());
}

TEST(DecisionDecode, PurposeAndExpectedRules) {
    struct Row {
        QString purpose;
        bool accepted;
    };
    const Row rows[] = {
        {QStringLiteral("中").repeated(120), true},
        {QStringLiteral("中").repeated(121), false},
        {QStringLiteral("👨‍👩‍👧"), false},  // a zero-width joiner is a format character
        {QStringLiteral("e\u0301") + QStringLiteral("a").repeated(119), true},  // a combining accent joins its letter
        {QStringLiteral("   "), false},
        {QStringLiteral("\n"), false},
        {QString(), false},
        {QStringLiteral("打开\n文件"), false},
        {QStringLiteral("打开\t文件"), false},
        {QStringLiteral(" 打开文件 "), true},
    };
    for (const Row& r : rows) {
        const std::string p = r.purpose.toStdString();
        const QString asPurpose = failure(QStringLiteral("get_ui_tree"), args({{"purpose", p}, {"expected", "x"}}));
        const QString asExpected = failure(QStringLiteral("get_ui_tree"), args({{"purpose", "x"}, {"expected", p}}));
        EXPECT_EQ(asPurpose, r.accepted ? QStringLiteral("(decoded)") : noPurpose) << p;
        EXPECT_EQ(asExpected, asPurpose) << p;
    }
}

TEST(DecisionDecode, MalformedArguments) {
    const std::pair<const char*, QString> rows[] = {
        {R"({"purpose": 3, "expected": "x"})", noPurpose},
        {R"({"purpose": "x", "expected": null})", noPurpose},
        {R"({"expected": "x"})", noPurpose},
        {R"({"purpose": "x"})", noPurpose},
        {R"(["purpose", "expected"])", noPurpose},
        {R"("text")", noPurpose},
        // The decoder of the call judges the rest.
        {R"({"purpose": "x", "expected": "y", "extra": "z"})", QStringLiteral("参数类型不符")},
    };
    for (const auto& [text, message] : rows)
        EXPECT_EQ(failure(QStringLiteral("get_ui_tree"), QString::fromUtf8(text)), message) << text;

    // The name is looked at only after purpose and expected.
    EXPECT_EQ(failure(QStringLiteral("rm_rf"), QStringLiteral(R"({"app": "x"})")), noPurpose);
    EXPECT_EQ(failure(QStringLiteral("rm_rf"), args({{"purpose", "x"}, {"expected", "y"}})),
              QStringLiteral("工具格式错误"));
    EXPECT_THROW(Decision::decode(QStringLiteral("wait"), QStringLiteral("{purpose")), json::parse_error);
}

TEST(Metrics, StartsAtZeroWithoutLatencies) {
    const Metrics m;
    EXPECT_EQ(m, (Metrics{0, 0, std::nullopt, std::nullopt, 0, 0}));
    EXPECT_FALSE(m.firstMS.has_value());
    EXPECT_FALSE(m.responseMS.has_value());
}

TEST(Planner, DefaultDisplayName) {
    struct Fixed final : Planner {
        Decision next(const QString&, const SceneState&, const std::vector<ResultRecord>&, Metrics&) override {
            return {};
        }
    } planner;
    EXPECT_EQ(planner.displayName(), QStringLiteral("模型"));
}
