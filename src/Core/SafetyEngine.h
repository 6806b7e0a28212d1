#pragma once

// The safety gate every tool call passes, and the text predicates shared with perception and the executor.

#include "Core/Failure.h"
#include "Core/Tool.h"

#include <QString>

#include <optional>
#include <variant>

struct Node;

// A four-level classification of a call.
struct SafetyGateLevel {
    enum class Kind { hardDeny, alwaysConfirm, confirmWithContext, fastPath };
    Kind kind = Kind::confirmWithContext;
    QString reason;  // hardDeny only

    static SafetyGateLevel hardDeny(QString why) { return {Kind::hardDeny, std::move(why)}; }
    static SafetyGateLevel alwaysConfirm() { return {Kind::alwaysConfirm, {}}; }
    static SafetyGateLevel confirmWithContext() { return {Kind::confirmWithContext, {}}; }
    static SafetyGateLevel fastPath() { return {Kind::fastPath, {}}; }
    bool operator==(const SafetyGateLevel&) const = default;
};

namespace SafetyEngine {

// Returns when the call is admitted; otherwise throws Failure with the refusal sentence.
void check(const Call& call);

// True when the user must approve the call before it runs.
bool confirmation(const Call& call);

bool credentialField(const QString& text);
bool privateText(const QString& text);
bool risky(const QString& text);
QString redactSensitive(const QString& text);

SafetyGateLevel evaluate(const Call& call, const Node* node);

}  // namespace SafetyEngine
