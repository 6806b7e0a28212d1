// What one model turn costs on this side of the wire: reading the streamed reply line by line, and writing
// the fixed part of the request body: the 19 tool schemas and the system prompt.

#include "Core/ModelGateway.h"
#include "Core/StreamParser.h"

#include <benchmark/benchmark.h>

using nlohmann::json;

namespace {

// A type_text call whose arguments arrive in `fragments` pieces, as services stream them.
std::vector<QString> streamLines(int fragments) {
    const QString arguments = QString::fromStdString(
        json({{"target", "正文"}, {"text", std::string(400, 'x')}, {"purpose", "输入正文"}, {"expected", "正文出现"}})
            .dump());
    const auto line = [](const json& function) {
        return QStringLiteral("data: ") +
               QString::fromStdString(
                   json({{"choices",
                          json::array(
                              {{{"index", 0},
                                {"delta", {{"tool_calls", json::array({{{"index", 0}, {"function", function}}})}}}}})}})
                       .dump());
    };
    std::vector<QString> lines = {line({{"name", "type_text"}, {"arguments", ""}})};
    const qsizetype step = arguments.size() / fragments + 1;
    for (qsizetype at = 0; at < arguments.size(); at += step)
        lines.push_back(line({{"arguments", arguments.mid(at, step).toStdString()}}));
    lines.push_back(QStringLiteral(R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"));
    lines.push_back(QStringLiteral(R"(data: {"choices":[],"usage":{"total_tokens":1234}})"));
    return lines;
}

void BM_ParseStreamedCall(benchmark::State& state) {
    const std::vector<QString> lines = streamLines(static_cast<int>(state.range(0)));
    qint64 bytes = 0;
    for (const QString& l : lines) bytes += l.toUtf8().size();
    for (auto _ : state) {
        StreamParser parser;
        for (const QString& l : lines) parser.consume(l);
        benchmark::DoNotOptimize(parser.complete);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseStreamedCall)->Arg(10)->Arg(100)->Arg(400);

void BM_RequestBody(benchmark::State& state) {
    for (auto _ : state) {
        json tools = json::array();
        for (Tool tool : allTools) tools.push_back(schema(tool));
        json body = {
            {"tools", tools},
            {"messages", json::array({{{"role", "system"}, {"content", ModelGateway::systemPrompt().toStdString()}}})}};
        benchmark::DoNotOptimize(body.dump());
    }
}
BENCHMARK(BM_RequestBody);

}  // namespace

BENCHMARK_MAIN();
