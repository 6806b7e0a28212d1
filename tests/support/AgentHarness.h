#pragma once

// A scripted planner and a small desktop for running whole agent runs against the in-memory desktop.

#include "Core/AgentCore.h"
#include "Core/Failure.h"
#include "Core/PerceptionEngine.h"
#include "Core/Planner.h"
#include "Core/RunTelemetry.h"
#include "Core/Task.h"
#include "Platform/Services.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimRecognizer.h"
#include "support/Outcome.h"
#include "support/Printing.h"
#include "support/WithService.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

// Answers each request with the next scripted step: a decision, a failure, or whatever a step does.
class ScriptedPlanner final : public Planner {
public:
    using Step = std::function<Decision(const SceneState&, const std::vector<ResultRecord>&, Metrics&)>;

    QString displayName() const override { return QStringLiteral("测试模型"); }

    Decision next(const QString&, const SceneState& scene, const std::vector<ResultRecord>& history,
                  Metrics& metrics) override {
        histories.push_back(history);
        scenes.push_back(scene);
        ++metrics.requests;
        if (script.empty()) throw std::logic_error("the planner was asked more often than scripted");
        Step step = std::move(script.front());
        script.pop_front();
        return step(scene, history, metrics);
    }

    void decide(Call call, QString purpose = QStringLiteral("读取窗口"), QString expected = QStringLiteral("看到标题")) {
        script.push_back([=](auto&, auto&, auto&) { return Decision{call, purpose, expected}; });
    }
    // Runs `before` during the decision, then decides `call`.
    void decide(Call call, std::function<void()> before) {
        script.push_back([=](auto&, auto&, auto&) {
            before();
            return Decision{call, QStringLiteral("读取窗口"), QStringLiteral("看到标题")};
        });
    }
    void fail(QString sentence) {
        script.push_back([=](auto&, auto&, auto&) -> Decision { throw Failure(sentence); });
    }
    void then(Step step) { script.push_back(std::move(step)); }

    std::deque<Step> script;
    std::vector<std::vector<ResultRecord>> histories;  // as passed to each request
    std::vector<SceneState> scenes;
};

inline Call finishCall(const QString& step, const QString& evidence = QStringLiteral("已读取窗口")) {
    return Call(Tool::finish_task, {{QStringLiteral("step"), step}, {QStringLiteral("evidence"), evidence}});
}

// One application in front ("Notes", pid 10) with a focused text field and a button; a second one (pid 20)
// in the background. Collects everything the callbacks receive.
struct AgentHarness : ::testing::Test {
    Sim::SimDesktop desk;
    Sim::SimRecognizer recognizer;
    Platform::ScopedServices scope{withService(desk.services(), &Platform::Services::recognizer, &recognizer)};
    std::shared_ptr<ScriptedPlanner> planner = std::make_shared<ScriptedPlanner>();
    std::shared_ptr<RunTelemetry> telemetry;  // handed to every run; none by default

    Sim::App* notes = nullptr;
    Sim::App* other = nullptr;
    std::shared_ptr<Sim::Element> window;
    std::shared_ptr<Sim::Element> field;
    std::shared_ptr<Sim::Element> button;

    std::mutex mutex;  // the visual callback also runs on the action's thread
    QStringList logs;
    std::vector<Metrics> reports;
    std::vector<VisualEvent> events;
    QStringList approvals;
    bool answer = false;
    std::function<void(const VisualEvent&)> onVisual;
    std::function<void()> onApprove;
    AgentCore::Observe observe;  // handed to every run when set

    void SetUp() override {
        notes = &desk.addApp(10, QStringLiteral("com.example.notes"), QStringLiteral("Notes"));
        window = desk.addWindow(*notes, QStringLiteral("笔记"), QRectF(0, 0, 800, 600));
        field = window->add(Sim::element(QStringLiteral("AXTextField"), {{QStringLiteral("AXTitle"), QStringLiteral("正文")}}));
        field->setFrame(QRectF(10, 10, 300, 30));
        field->settable.insert(QStringLiteral("AXValue"));
        button = window->add(Sim::element(QStringLiteral("AXButton"), {{QStringLiteral("AXTitle"), QStringLiteral("保存")}}));
        button->setFrame(QRectF(10, 50, 80, 30));
        desk.focus(field);
        other = &desk.addApp(20, QStringLiteral("com.example.viewer"), QStringLiteral("Viewer"));
        desk.addWindow(*other, QStringLiteral("查看器"), QRectF(100, 100, 400, 300));
        desk.setFrontmost(10);
    }

    // Callbacks that collect into the fields above.
    AgentCore::Callbacks callbacks() {
        return {
            .log = [this](const QString& line) { std::lock_guard l(mutex); logs << line; },
            .report = [this](const Metrics& m) { std::lock_guard l(mutex); reports.push_back(m); },
            .approve =
                [this](const QString& detail) {
                    approvals << detail;
                    if (onApprove) onApprove();
                    return answer;
                },
            .visual =
                [this](const VisualEvent& e) {
                    {
                        std::lock_guard l(mutex);
                        events.push_back(e);
                    }
                    if (onVisual) onVisual(e);
                },
        };
    }

    std::unique_ptr<AgentCore> agent(RunMode mode = RunMode::drive, bool instantRouting = false,
                                     AgentCore::Limits limits = {}) {
        auto core = std::make_unique<AgentCore>(planner, callbacks(), AgentCore::Options{mode, instantRouting, limits},
                                                telemetry);
        if (observe) core->observeWith(observe);
        return core;
    }

    // Every scene the run reads itself shows the window as sensitive, with `reason`.
    void showSensitive(const QString& reason) {
        observe = [reason](PerceptionEngine& perception, bool tree) {
            SceneState scene = perception.snapshot(tree);
            scene.sensitive = true;
            scene.sensitiveReason = reason;
            return scene;
        };
    }

    // Once `pid` has been seen in front, the front passes to `to` (0: none): the switch to `pid` holds for the
    // query that sees it and no longer, as when another process takes the front right after a switch.
    void frontPassesOn(std::int32_t pid, std::int32_t to) {
        desk.onFront = [this, pid, to, armed = true](std::int32_t seen) mutable {
            if (!armed || seen != pid) return;
            armed = false;
            desk.setFrontmost(to);
        };
    }

    // Runs one goal: none when the run returned normally, the Failure sentence when it failed; other errors
    // pass through.
    std::optional<QString> run(const QString& goal, RunMode mode = RunMode::drive, bool instantRouting = false,
                               AgentCore::Limits limits = {}) {
        auto core = agent(mode, instantRouting, limits);
        return failureOf([&] { core->run(goal); });
    }

    QString summaryNow() {
        PerceptionEngine perception;
        return perception.snapshot(true).summary();
    }

    QStringList statusHeadings() {
        QStringList headings;
        for (const auto& e : events)
            if (auto* s = std::get_if<VisualEvent::Status>(&e.value)) headings << s->heading;
        return headings;
    }

    int linesStartingWith(const QString& prefix) {
        int count = 0;
        for (const QString& line : logs)
            if (line.startsWith(prefix)) ++count;
        return count;
    }
};
