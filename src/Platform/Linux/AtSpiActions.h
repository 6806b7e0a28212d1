#pragma once

// What the core may change in an element: its text, its caret, its focus, and its actions. Callers hold
// the libatspi lock.

#include "Platform/Accessibility.h"

#include <atspi/atspi.h>

#include <QString>

#include <optional>

namespace Platform::Linux {

// Whether `attribute` ("AXValue", "AXSelectedTextRange", "AXFocused") can be written.
std::optional<bool> writable(AtspiAccessible* accessible, const QString& attribute);
bool write(AtspiAccessible* accessible, const QString& attribute, const AXValue& value);
// "AXPress" (the first of the toolkit's click, press, activate or jump) and "AXRaise". Unanswered when the
// request that carries the action went out and came back with an error instead of an answer.
ActionOutcome act(AtspiAccessible* accessible, const QString& action);

}  // namespace Platform::Linux
