#pragma once

#include "Core/Tool.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>

// One entry of a run's history.
struct ResultRecord {
    Tool tool = Tool::get_active_window;
    bool ok = false;
    QString message;
    std::int64_t ms = 0;
    bool simulated = false;

    bool operator==(const ResultRecord&) const = default;

    nlohmann::json toJSON() const;
    // All five keys are required; others are ignored. Throws nlohmann's errors, an unknown tool included.
    static ResultRecord fromJSON(const nlohmann::json& object);
};
