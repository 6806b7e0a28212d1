#include "Platform/Linux/AtSpiActions.h"

#include "Platform/Linux/AtSpiRuntime.h"

#include "Platform/Linux/AtSpiGlib.h"
#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiRoles.h"

#include <algorithm>
#include <vector>

namespace Platform::Linux {

namespace {

// The end of a request that carries an action: its answer, or none (an error) when the application may
// have it and not have answered.
ActionOutcome outcome(gboolean done, const GErrorSlot& error) {
    if (error) return ActionOutcome::unanswered;
    return done ? ActionOutcome::done : ActionOutcome::refused;
}

ActionOutcome grabFocus(AtspiAccessible* accessible) {
    if (!AtSpiLiveCall::arm()) return ActionOutcome::refused;
    GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(accessible));
    if (!component) return ActionOutcome::refused;
    GErrorSlot error;
    const gboolean done = atspi_component_grab_focus(component.get(), error.out());
    return outcome(done, error);
}

ActionOutcome press(AtspiAccessible* accessible) {
    if (!AtSpiLiveCall::arm()) return ActionOutcome::refused;
    GRef<AtspiAction> actions = GRef<AtspiAction>::adopt(atspi_accessible_get_action_iface(accessible));
    if (!actions) return ActionOutcome::refused;
    GErrorSlot error;
    const gint count = atspi_action_get_n_actions(actions.get(), error.out());
    if (error) return ActionOutcome::refused;
    std::vector<QString> names;
    for (gint i = 0; i < count; ++i) names.push_back(takeString(atspi_action_get_action_name(actions.get(), i, nullptr)));
    for (const char* wanted : {"click", "press", "activate", "jump"}) {
        const auto it = std::find(names.begin(), names.end(), QLatin1String(wanted));
        if (it == names.end()) continue;
        const gboolean done = atspi_action_do_action(actions.get(), static_cast<gint>(it - names.begin()), error.out());
        return outcome(done, error);
    }
    return ActionOutcome::refused;
}

}  // namespace

std::optional<bool> writable(AtspiAccessible* accessible, const QString& attribute) {
    if (!AtSpiLiveCall::arm()) return std::nullopt;
    if (attribute == QLatin1String("AXValue")) {
        GRef<AtspiEditableText> editable =
            GRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(accessible));
        return editable && AtSpiRoles::has(statesOf(accessible).value_or(0), ATSPI_STATE_EDITABLE);
    }
    if (attribute == QLatin1String("AXSelectedTextRange")) {
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible));
        return static_cast<bool>(text);
    }
    if (attribute == QLatin1String("AXFocused")) {
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(accessible));
        return component && AtSpiRoles::has(statesOf(accessible).value_or(0), ATSPI_STATE_FOCUSABLE);
    }
    return false;
}

bool write(AtspiAccessible* accessible, const QString& attribute, const AXValue& value) {
    if (!AtSpiLiveCall::arm()) return false;
    if (attribute == QLatin1String("AXValue")) {
        const QString* text = std::get_if<QString>(&value);
        if (!text) return false;
        GRef<AtspiEditableText> editable =
            GRef<AtspiEditableText>::adopt(atspi_accessible_get_editable_text_iface(accessible));
        if (!editable) return false;
        GErrorSlot error;
        const gboolean done =
            atspi_editable_text_set_text_contents(editable.get(), text->toUtf8().constData(), error.out());
        return done && !error;
    }
    if (attribute == QLatin1String("AXFocused")) {
        const bool* focus = std::get_if<bool>(&value);
        return focus && *focus && grabFocus(accessible) == ActionOutcome::done;
    }
    if (attribute == QLatin1String("AXSelectedTextRange")) {
        const AXTextRange* range = std::get_if<AXTextRange>(&value);
        if (!range || range->length != 0 || range->location < 0) return false;
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(accessible));
        if (!text) return false;
        const std::optional<QString> whole = textOf(text.get());
        if (!whole || range->location > whole->size()) return false;
        GErrorSlot error;
        const gboolean done = atspi_text_set_caret_offset(
            text.get(), static_cast<gint>(charactersBefore(*whole, range->location)), error.out());
        return done && !error;
    }
    return false;
}

ActionOutcome act(AtspiAccessible* accessible, const QString& action) {
    if (action == QLatin1String("AXPress")) return press(accessible);
    if (action == QLatin1String("AXRaise")) return grabFocus(accessible);
    return ActionOutcome::refused;
}

}  // namespace Platform::Linux
