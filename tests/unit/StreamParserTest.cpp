#include "Core/Failure.h"
#include "Core/StreamParser.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

QString data(const json& chunk) {
    return QStringLiteral("data: ") + QString::fromStdString(chunk.dump());
}

json fragment(json function, json index = 0) {
    return {{"choices",
             json::array(
                 {{{"index", 0},
                   {"delta",
                    {{"tool_calls",
                      json::array(
                          {{{"index", index}, {"id", "call_1"}, {"type", "function"}, {"function", function}}})}}}}})}};
}

json finish(const char* reason) {
    return {{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", reason}}})}};
}

// The Failure message the line raises on `parser`, or "(accepted)".
QString outcome(StreamParser& parser, const QString& line) {
    try {
        parser.consume(line);
    } catch (const Failure& f) {
        return f.errorDescription();
    }
    return QStringLiteral("(accepted)");
}

const QString single = QStringLiteral("每轮仅允许单个工具");
const QString tooLong = QStringLiteral("模型参数过长");
const QString broken = QStringLiteral("模型流异常");

}  // namespace

TEST(StreamParser, FragmentsConcatenateInArrivalOrder) {
    StreamParser p;
    p.consume(data(fragment({{"name", "wa"}, {"arguments", ""}})));
    EXPECT_TRUE(p.receivedToken);
    p.consume(data(fragment({{"name", "it"}, {"arguments", R"({"ms":)"}})));
    p.consume(data(fragment({{"arguments", R"( 300, "purpose": "等待", )"}})));
    p.consume(data(fragment({{"arguments", R"("expected": "加载完成"})"}})));
    EXPECT_FALSE(p.complete);
    p.consume(data(finish("tool_calls")));
    EXPECT_EQ(p.name, QStringLiteral("wait"));
    EXPECT_EQ(p.json, QStringLiteral(R"({"ms": 300, "purpose": "等待", "expected": "加载完成"})"));
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.result(), (Decision{Call(Tool::wait, {{QStringLiteral("ms"), QStringLiteral("300")}}),
                                    QStringLiteral("等待"), QStringLiteral("加载完成")}));
}

TEST(StreamParser, LinesThatAreNotDataChangeNothing) {
    for (const char* line : {"", ": keep-alive", "event: message", "id: 7", "DATA: {}", " data: {}", "retry: 10"}) {
        StreamParser p;
        EXPECT_NO_THROW(p.consume(QString::fromUtf8(line))) << line;
        EXPECT_EQ(p, StreamParser()) << line;
    }
}

TEST(StreamParser, DoneCompletesOnlyACallWithNameAndArguments) {
    StreamParser p;
    p.consume(data(fragment({{"name", "get_ui_tree"}})));
    p.consume(QStringLiteral("data: [DONE]"));
    EXPECT_FALSE(p.complete);  // a name but no argument text

    p.consume(data(fragment({{"arguments", "{}"}})));
    p.consume(QStringLiteral("data:\t[DONE] \t"));
    EXPECT_TRUE(p.complete);

    StreamParser tight;
    tight.name = QStringLiteral("wait");
    tight.json = QStringLiteral("{}");
    tight.consume(QStringLiteral("data:[DONE]"));
    EXPECT_TRUE(tight.complete);
}

TEST(StreamParser, FinishReasons) {
    StreamParser stopEmpty;
    stopEmpty.consume(data(finish("stop")));
    EXPECT_FALSE(stopEmpty.complete);
    try {
        stopEmpty.result();
        ADD_FAILURE() << "an incomplete call decoded";
    } catch (const Failure& f) {
        EXPECT_EQ(f.errorDescription(), QStringLiteral("未收到完整工具调用"));
    }

    StreamParser stopWithCall(QStringLiteral("wait"), QStringLiteral("{}"), 0, false, true);
    stopWithCall.consume(data(finish("stop")));
    EXPECT_TRUE(stopWithCall.complete);

    StreamParser other;
    other.name = QStringLiteral("wait");
    other.json = QStringLiteral("{}");
    other.consume(data(finish("length")));
    other.consume(data({{"choices", json::array({{{"index", 0}, {"finish_reason", nullptr}}})}}));
    EXPECT_FALSE(other.complete);
}

TEST(StreamParser, OnlyOneCallPerTurn) {
    const json rows[] = {
        fragment({{"name", "wait"}}, 1),    // a second call, even as the first
        fragment({{"name", "wait"}}, "0"),  // index as text
        fragment({{"name", "wait"}}, 0.0),  // index not an integer
        {{"choices", json::array({{{"delta", {{"tool_calls", json::array({json::object()})}}}}})}},
        {{"choices", json::array({{{"delta", {{"tool_calls", json::array({{{"index", 0}}})}}}}})}},
        {{"choices",
          json::array({{{"delta", {{"tool_calls", json::array({{{"index", 0}, {"function", "wait"}}})}}}}})}},
    };
    for (const json& chunk : rows) {
        StreamParser p;
        EXPECT_EQ(outcome(p, data(chunk)), single) << chunk.dump();
    }

    StreamParser done;
    done.consume(data(fragment({{"name", "wait"}, {"arguments", "{}"}})));
    done.consume(data(finish("tool_calls")));
    EXPECT_EQ(outcome(done, data(fragment({{"arguments", ""}}))), single);
}

TEST(StreamParser, ArgumentTextLimitCountsUtf8Bytes) {
    StreamParser p;
    p.consume(data(
        fragment({{"name", "type_text"}, {"arguments", QStringLiteral("中").repeated(2730).toStdString()}})));  // 8190
    EXPECT_EQ(outcome(p, data(fragment({{"arguments", "a"}}))), QStringLiteral("(accepted)"));
    EXPECT_EQ(p.json.toUtf8().size(), 8191);
    EXPECT_EQ(outcome(p, data(fragment({{"arguments", "b"}}))), tooLong);

    StreamParser wide;
    wide.consume(data(fragment({{"arguments", QStringLiteral("a").repeated(8189).toStdString()}})));
    EXPECT_EQ(outcome(wide, data(fragment({{"arguments", "中"}}))), tooLong);  // 8192 bytes, 8190 characters
}

TEST(StreamParser, NameLimitCountsCharacters) {
    StreamParser p;
    EXPECT_EQ(outcome(p, data(fragment({{"name", QStringLiteral("名").repeated(49).toStdString()}}))),
              QStringLiteral("(accepted)"));
    EXPECT_EQ(outcome(p, data(fragment({{"name", "x"}}))), tooLong);
}

TEST(StreamParser, ChunkShapes) {
    const std::pair<const char*, QString> rows[] = {
        {R"({"choices": []})", QStringLiteral("(accepted)")},
        {R"({"usage": null})", QStringLiteral("(accepted)")},
        {R"({"usage": {"total_tokens": 5}})", QStringLiteral("(accepted)")},
        {R"({"choices": [1], "usage": null})", QStringLiteral("(accepted)")},
        {R"({"choices": [{"delta": {"tool_calls": [1]}}]})", QStringLiteral("(accepted)")},
        {R"({"error": {"code": 500}, "choices": []})", QStringLiteral("(accepted)")},
        {R"({"error": "overloaded", "choices": []})", QStringLiteral("(accepted)")},
        {R"({})", broken},
        {R"({"choices": [1]})", broken},
        {R"({"choices": {}})", broken},
        {R"({"error": {"code": 500}})", broken},
        {R"([{"choices": []}])", broken},
        {R"("text")", broken},
        {R"(42)", broken},
    };
    for (const auto& [payload, expected] : rows) {
        StreamParser p;
        EXPECT_EQ(outcome(p, QStringLiteral("data: ") + QString::fromUtf8(payload)), expected) << payload;
        if (expected != broken) {
            EXPECT_EQ(p.name, QString()) << payload;
            EXPECT_FALSE(p.complete) << payload;
        }
    }
    StreamParser p;
    EXPECT_THROW(p.consume(QStringLiteral("data: {\"choices\": [")), json::parse_error);
}

TEST(StreamParser, UsageReplacesAndContentMarksOutput) {
    StreamParser p;
    p.consume(data({{"choices", json::array({{{"delta", {{"content", ""}}}}})}}));
    EXPECT_FALSE(p.receivedToken);
    p.consume(data({{"choices", json::array()}, {"usage", {{"total_tokens", 40}}}}));
    p.consume(data({{"choices", json::array()}, {"usage", {{"total_tokens", 2.5}}}}));
    EXPECT_EQ(p.tokens, 40);
    p.consume(data({{"choices", json::array({{{"delta", {{"content", "好"}}}}})}, {"usage", {{"total_tokens", 12}}}}));
    EXPECT_TRUE(p.receivedToken);
    EXPECT_EQ(p.tokens, 12);
    // A total above 2^31 is a count like any other.
    p.consume(data({{"choices", json::array()}, {"usage", {{"total_tokens", 3'000'000'000LL}}}}));
    EXPECT_EQ(p.tokens, 3'000'000'000LL);
}

TEST(StreamParser, ServiceErrorsAreCutAndRedacted) {
    const QString key = QStringLiteral("sk-") + QStringLiteral("a1B2").repeated(10);
    StreamParser p;
    EXPECT_EQ(outcome(p, data({{"error", {{"message", ("Invalid key " + key + " given").toStdString()}}}})),
              QStringLiteral("模型返回错误：Invalid key [已脱敏] given"));

    const QString longMessage = QStringLiteral("错").repeated(200);
    EXPECT_EQ(outcome(p, data({{"error", {{"message", longMessage.toStdString()}}}, {"choices", json::array()}})),
              QStringLiteral("模型返回错误：") + QStringLiteral("错").repeated(120));

    // The cut comes first: of a key starting at the 118th character only "sk-" is left, nothing to redact.
    const QString lead = QStringLiteral("x ").repeated(58) + QStringLiteral("x");  // 117 characters
    const QString cutKey = lead + key;
    const QString expected = QStringLiteral("模型返回错误：") + lead + QStringLiteral("sk-");
    EXPECT_EQ(outcome(p, data({{"error", {{"message", cutKey.toStdString()}}}})), expected);
}
