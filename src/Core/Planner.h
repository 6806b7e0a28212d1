#pragma once

// The contract between the agent loop and whatever decides the next call.

#include "Core/ResultRecord.h"
#include "Core/Scene.h"
#include "Core/Tool.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

struct Decision {
    Call call;
    QString purpose;   // exactly as sent
    QString expected;  // exactly as sent
    bool operator==(const Decision&) const = default;

    // Builds a decision from a streamed function call. Throws Failure, or the JSON reader's error.
    static Decision decode(const QString& name, const QString& argumentText);
};

struct Metrics {
    int requests = 0;
    std::int64_t tokens = 0;  // two replies of 2e9 each must still add up
    std::optional<int> firstMS;
    std::optional<int> responseMS;
    int totalMS = 0;
    int toolMS = 0;
    bool operator==(const Metrics&) const = default;
};

class Planner {
public:
    virtual ~Planner() = default;
    virtual QString displayName() const { return QStringLiteral("模型"); }
    // What the run never logs or shows in the clear: the API key the planner sends, when it has one.
    virtual QStringList secrets() const { return {}; }
    // The next decision for `goal`; updates `metrics` in place. Blocks the run's thread; gives up promptly
    // (Cancelled) when the task is cancelled.
    virtual Decision next(const QString& goal, const SceneState& scene, const std::vector<ResultRecord>& history,
                          Metrics& metrics) = 0;
};
