// One whole agent step as a run pays it, on real applications: the snapshot, the decision streamed from
// the loopback model server, the gate with its re-check of the window, the action with its verification,
// and the post-check. The calculator's steps press keypad keys, the editor's type words. Prints, per step
// (medians over the steps of one run, the first left out), the agent's time outside the action and the
// model and its parts, and the action's own time. Run inside the desktop session:
//   scripts/desktop-session.sh build/bench_step_bench

#include "e2e/AtSpiDesktop.h"
#include "support/ModelServer.h"

#include "Core/AgentCore.h"
#include "Core/Failure.h"
#include "Core/InputArbiter.h"
#include "Core/Task.h"
#include "Core/ModelGateway.h"
#include "Core/Provider.h"
#include "Platform/Applications.h"
#include "Platform/Linux/AtSpiAccessibility.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Services.h"

#include <QApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A log line and when it was written.
struct Line {
    QString text;
    double at;
};

// What one step spent, in milliseconds.
struct Step {
    double snapshot = 0;   // the step's first snapshot, from the previous step's end
    double model = 0;      // the decision
    double gate = 0;       // the gate with its re-check snapshot
    double action = 0;     // the action with its verification, as the run's record has it
    double postCheck = 0;  // after the action until the step's record
    double outside() const { return snapshot + gate + postCheck; }
};

// The steps of a run from its log: each step's lines "第 N 步 … 正在决策", "目的 · …", "执行 · …" and
// "✓ … · N ms".
std::vector<Step> stepsOf(const std::vector<Line>& lines, double start) {
    static const QRegularExpression took(QStringLiteral(" · (\\d+) ms$"));
    std::vector<Step> steps;
    double previousEnd = start, deciding = 0, decided = 0, executing = 0;
    for (const Line& line : lines) {
        if (line.text.startsWith(QStringLiteral("第 ")) && line.text.endsWith(QStringLiteral(" 正在决策"))) {
            deciding = line.at;
        } else if (line.text.startsWith(QStringLiteral("目的 · "))) {
            decided = line.at;
        } else if (line.text.startsWith(QStringLiteral("执行 · "))) {
            executing = line.at;
        } else if (line.text.startsWith(QStringLiteral("✓ "))) {
            Step step;
            step.snapshot = (deciding - previousEnd) * 1e3;
            step.model = (decided - deciding) * 1e3;
            step.gate = (executing - decided) * 1e3;
            step.action = took.match(line.text).captured(1).toDouble();
            step.postCheck = std::max(0.0, (line.at - executing) * 1e3 - step.action);
            steps.push_back(step);
            previousEnd = line.at;
        }
    }
    return steps;
}

struct Result {
    std::vector<Step> steps;
    QString failure;
};

// Runs `count` steps decided by `decision(i)` and a finish on the front window of `app`.
Result runSteps(const AtSpiTest::App& app, int count, const std::function<json(int)>& decision) {
    Result result;
    Platform::Workspace& workspace = *Platform::services().workspace;
    if (!AtSpiTest::eventually([&] {
            const auto front = workspace.frontmost();
            if (front && front->pid == app.pid()) return true;
            workspace.activate(app.pid());
            return false;
        })) {
        result.failure = QStringLiteral("the window did not come to the front");
        return result;
    }
    ModelServer server;
    for (int i = 0; i < count; ++i) {
        json call = decision(i);
        call["arguments"]["purpose"] = "测量一步";
        call["arguments"]["expected"] = "界面随之变化";
        server.enqueue(ModelServer::stream(ModelServer::callEvents(call["tool"], call["arguments"], 100)));
    }
    server.enqueue(ModelServer::stream(ModelServer::callEvents(
        "finish_task", {{"step", count}, {"evidence", "完成"}, {"purpose", "结束"}, {"expected", "结束"}}, 100)));

    Config config;
    config.base = server.base();
    config.model = QStringLiteral("test-model");
    config.provider = ProviderPreset::ollama;
    std::mutex mutex;
    std::vector<Line> lines;
    AgentCore::Callbacks callbacks{
        .log =
            [&](const QString& text) {
                std::lock_guard guard(mutex);
                lines.push_back({text, tick()});
            },
        .report = [](const Metrics&) {},
        .approve = [](const QString&) { return true; },
        .visual = [](const VisualEvent&) {},
    };
    AgentCore core(std::make_shared<ModelGateway>(config), std::move(callbacks), AgentCore::Options{});
    const double start = tick();
    try {
        core.run(QStringLiteral("测量每一步的时间"));
    } catch (const Failure& failure) {
        result.failure = failure.errorDescription();
    }
    result.steps = stepsOf(lines, start);
    if (result.failure.isEmpty() && static_cast<int>(result.steps.size()) != count)
        result.failure = QStringLiteral("%1 of %2 steps done").arg(result.steps.size()).arg(count);
    return result;
}

void report(const char* name, const Result& result) {
    if (!result.failure.isEmpty()) {
        std::printf("%-18s failed: %s\n", name, qPrintable(result.failure));
        return;
    }
    std::vector<double> snapshot, model, gate, action, post, outside;
    for (std::size_t i = 1; i < result.steps.size(); ++i) {
        const Step& step = result.steps[i];
        snapshot.push_back(step.snapshot);
        model.push_back(step.model);
        gate.push_back(step.gate);
        action.push_back(step.action);
        post.push_back(step.postCheck);
        outside.push_back(step.outside());
    }
    std::printf("%-18s %5zu %12.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", name, outside.size(), median(outside),
                median(snapshot), median(gate), median(post), median(action), median(model));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Platform::Linux::LinuxDesktop desktop(InputArbiter::eventTag);
    if (!desktop.available()) {
        std::puts("step_bench skipped: no X display (run it under scripts/desktop-session.sh)");
        return 0;
    }
    desktop.install();
    auto& ax = dynamic_cast<Platform::Linux::AtSpiAccessibility&>(*Platform::services().accessibility);
    if (const QString missing = AtSpiTest::missingDesktop(ax); !missing.isEmpty()) {
        std::printf("step_bench skipped: %s\n", qPrintable(missing));
        return 0;
    }
    constexpr int steps = 16;
    std::printf("%-18s %5s %12s %9s %9s %9s %9s %9s   (ms, medians per step)\n", "window", "steps", "outside", "snapshot",
                "re-check", "post", "action", "model");
    {
        AtSpiTest::App calculator(ax, QStringLiteral("gnome-calculator"), {});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Keys in turn, so no call repeats the one before it.
        report("gnome-calculator", runSteps(calculator, steps, [](int i) {
                   const std::string key = std::to_string(1 + i % 9);
                   return json{{"tool", "click_element"}, {"arguments", {{"target", key + " " + key}}}};
               }));
    }
    {
        AtSpiTest::App editor(ax, QStringLiteral("mousepad"), {QStringLiteral("--disable-server")});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        report("mousepad", runSteps(editor, steps, [](int i) {
                   return json{{"tool", "type_text"},
                               {"arguments", {{"target", "正文"}, {"text", "word" + std::to_string(i) + " "}}}};
               }));
    }
    return 0;
}
