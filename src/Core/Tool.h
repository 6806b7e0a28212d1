#pragma once

// The tool vocabulary the model and the fast path speak, one tool invocation, and the run modes.

#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>

// Enumerator names are the wire names.
enum class Tool {
    open_app,
    activate_app,
    get_active_window,
    get_ui_tree,
    find_element,
    click_element,
    click_coordinate,
    type_text,
    press_key,
    scroll,
    move_mouse,
    navigate_url,
    capture_screen,
    wait,
    verify_state,
    mark_screen,
    clear_marks,
    finish_task,
    report_blocked,
};

inline constexpr std::array<Tool, 19> allTools = {
    Tool::open_app,     Tool::activate_app,   Tool::get_active_window, Tool::get_ui_tree,
    Tool::find_element, Tool::click_element,  Tool::click_coordinate,  Tool::type_text,
    Tool::press_key,    Tool::scroll,         Tool::move_mouse,        Tool::navigate_url,
    Tool::capture_screen, Tool::wait,         Tool::verify_state,      Tool::mark_screen,
    Tool::clear_marks,  Tool::finish_task,    Tool::report_blocked,
};

QString rawValue(Tool tool);
std::optional<Tool> toolFromRawValue(const QString& name);  // exact, case-sensitive
bool readOnly(Tool tool);

// Argument name -> JSON-schema fragment ({"type", and "minLength"/"maxLength", "minimum"/"maximum" or "enum"}).
using ToolFields = std::map<QString, nlohmann::json>;
const ToolFields& fields(Tool tool);

// The function-tool object describing `tool` to the model.
nlohmann::json schema(Tool tool);

// One tool invocation. Argument values are always text, integers included.
struct Call {
    Tool tool = Tool::get_active_window;
    std::map<QString, QString> args;

    Call() = default;
    Call(Tool t, std::map<QString, QString> a = {}) : tool(t), args(std::move(a)) {}

    // The argument under `name`, or "" when absent.
    QString operator[](const QString& name) const;

    bool operator==(const Call&) const = default;

    // Builds a call from a streamed function name and its JSON argument text, then passes it through the
    // safety gate. Throws Failure, or the JSON reader's own error for malformed text.
    static Call decode(const QString& name, const QString& argumentText);
};

enum class RunMode { drive, guide, dryRun };

inline constexpr std::array<RunMode, 3> allRunModes = {RunMode::drive, RunMode::guide, RunMode::dryRun};

QString rawValue(RunMode mode);  // "代操", "仅引导", "预演"
std::optional<RunMode> runModeFromRawValue(const QString& text);
