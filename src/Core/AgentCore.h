#pragma once

// Carries one user goal to its end: the goal guard, then the zero-model fast path or the observe, decide,
// check, act and verify loop.

#include "Core/PerceptionEngine.h"
#include "Core/Planner.h"
#include "Core/Redaction.h"
#include "Core/ResultRecord.h"
#include "Core/Scene.h"
#include "Core/Tool.h"
#include "Core/VisualEvent.h"

#include <QString>

#include <functional>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class ActionEngine;
class RunTelemetry;

struct AgentLimits {
    double actionSeconds = 10;  // each action, on the continuous clock
    int steps = 60;
};

// What the run reports to and asks of the application. All are called on the run's thread.
struct AgentCallbacks {
    // Must not block.
    std::function<void(const QString& line)> log;
    // Must not block.
    std::function<void(const Metrics& metrics)> report;
    // Blocks the run's thread until the user answers; false on refusal, time-out or cancellation.
    std::function<bool(const QString& detail)> approve;
    // Blocks until the event is shown; may throw, which ends the run (or fails the step, for a success banner).
    std::function<void(const VisualEvent& event)> visual;
};

struct AgentOptions {
    RunMode mode = RunMode::drive;
    bool instantRouting = false;  // the zero-model fast path
    AgentLimits limits{};
};

class AgentCore {
public:
    using Callbacks = AgentCallbacks;
    using Options = AgentOptions;
    using Limits = AgentLimits;
    // How the run reads the frontmost window (its step, re-check and after-action snapshots, and the fast
    // path's): by default the snapshot of this AgentCore's perception engine. A replacement receives that
    // engine and the tree flag; it lets a test show the run scenes that no desktop produces. The executor keeps
    // reading through the engine itself.
    using Observe = std::function<SceneState(PerceptionEngine& perception, bool tree)>;

    // A callback left empty does nothing (and an empty `approve` refuses). `telemetry` may be null.
    AgentCore(std::shared_ptr<Planner> planner, Callbacks callbacks, Options options = {},
              std::shared_ptr<RunTelemetry> telemetry = nullptr);
    ~AgentCore();
    AgentCore(const AgentCore&) = delete;
    AgentCore& operator=(const AgentCore&) = delete;

    // Returns when a finish_task is accepted or the fast path ends the run; otherwise throws Failure, Cancelled,
    // or the error of the planner, the safety gate or the visual callback. A Failure's sentence, the trace,
    // and every text given to the callbacks are redacted.
    void run(const QString& goal);

    void observeWith(Observe observe) { observe_ = std::move(observe); }

    // May run without the accessibility grant.
    static const std::set<Tool>& accessibilityExemptTools();
    // May change the page; their success is checked by bundle identifier.
    static const std::set<Tool>& appSwitchTools();

private:
    // What the loop carries from one step to the next.
    struct StepState {
        std::vector<ResultRecord> history;
        int number = 1;
        std::optional<Call> lastCall;
        int repeats = 0;    // the same call in a row, this one included
        int malformed = 0;  // retried model outputs in a row
        int failures = 0;   // failed read-only actions since the last success
        std::optional<std::int32_t> foreground;  // the pid the last executed action left in front

        // On to the next step; throws Failure past `limit`.
        void advance(int limit);
    };

    void steps(const QString& goal, ActionEngine& engine, Metrics& metrics);
    // The planner's decision; none when a malformed output is to be asked again (the step is used up).
    std::optional<Decision> decide(const QString& goal, const SceneState& scene, StepState& state, Metrics& metrics);
    // The re-check, the action and its record; rethrows the action's error when it ends the run.
    void execute(const Call& call, const SceneState& scene, const QString& heading, StepState& state,
                 ActionEngine& engine, Metrics& metrics);
    // The step's sentence for an action's error: a Failure's own, anything else "系统操作失败".
    static QString failureSentence(const std::exception_ptr& error);
    void instant(const std::vector<Call>& calls, ActionEngine& engine, Metrics& metrics);

    // Mode gate, accessibility gate and approval; false when the step was skipped or refused (and recorded).
    bool gate(const Call& call, const SceneState& scene, std::vector<ResultRecord>& history);
    // Step action: the pointer preview, then the executor (or the marks, which never reach it).
    QString act(const Call& call, const SceneState& scene, ActionEngine& engine);
    void finish(const Call& call, const SceneState& scene, const std::vector<ResultRecord>& history);

    SceneState snapshot(bool tree);
    static QString sensitiveReason(const SceneState& scene);
    static QString argumentLines(const Call& call);
    static void requireAccessibility(Tool tool);
    // Raises when the foreground moved during the action; `readOnlyExempt` spares read-only tools the pid test.
    static void requireForeground(const Call& call, const SceneState& after, std::int32_t pid, bool readOnlyExempt);

    // Every text the run logs, shows or asks about passes the run's redaction first.
    void log(const QString& line) const { callbacks_.log(redaction_(line)); }
    void report(const Metrics& metrics) const { callbacks_.report(metrics); }
    void visual(const VisualEvent& event) const;
    bool approve(const QString& detail) const { return callbacks_.approve(redaction_(detail)); }

    std::shared_ptr<Planner> planner_;
    Callbacks callbacks_;
    Options options_;
    std::shared_ptr<RunTelemetry> telemetry_;
    PerceptionEngine perception_;
    Observe observe_;
    Redaction redaction_;  // set as a run begins, from the planner's secrets
};
