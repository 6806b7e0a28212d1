#pragma once

// The zero-model fast path's recogniser: short single-step commands become one tool call without a model.

#include "Core/Tool.h"

#include <QString>

#include <optional>
#include <vector>

namespace InstantRouter {

// Substrings that make a command look like more than one step.
const std::vector<QString>& multiStepMarkers();

// None when the command is not for the fast path; otherwise exactly one call that has passed the safety gate.
// Never throws.
std::optional<std::vector<Call>> match(const QString& command);

}  // namespace InstantRouter
