#include "Core/Tool.h"

using nlohmann::json;

namespace {

json text(int minLength, int maxLength) {
    return {{"type", "string"}, {"minLength", minLength}, {"maxLength", maxLength}};
}

json integer(long long minimum, long long maximum) {
    return {{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}};
}

json oneOf(std::initializer_list<const char*> values) {
    json list = json::array();
    for (const char* v : values) list.push_back(v);
    return {{"type", "string"}, {"enum", list}};
}

std::map<Tool, ToolFields> makeFields() {
    std::map<Tool, ToolFields> table;
    for (Tool t : allTools) table[t] = {};
    table[Tool::open_app] = {{"app", text(1, 80)}};
    table[Tool::activate_app] = {{"app", text(1, 80)}};
    table[Tool::find_element] = {{"target", text(1, 128)}};
    table[Tool::click_element] = {{"target", text(1, 128)}};
    table[Tool::verify_state] = {{"target", text(1, 128)}};
    table[Tool::type_text] = {{"target", text(1, 128)}, {"text", text(1, 500)}};
    table[Tool::click_coordinate] = {{"x", integer(0, 16000)}, {"y", integer(0, 16000)}};
    table[Tool::move_mouse] = {{"x", integer(0, 16000)}, {"y", integer(0, 16000)}};
    table[Tool::press_key] = {
        {"key", oneOf({"cmd+n", "cmd+l", "cmd+f", "tab", "escape", "return", "cmd+a"})}};
    table[Tool::scroll] = {{"lines", integer(-30, 30)}};
    table[Tool::navigate_url] = {{"url", text(1, 1024)}};
    table[Tool::wait] = {{"ms", integer(50, 5000)}};
    table[Tool::mark_screen] = {
        {"x", integer(-32000, 32000)},
        {"y", integer(-32000, 32000)},
        {"width", integer(6, 16000)},
        {"height", integer(6, 16000)},
        {"style", oneOf({"ellipse", "rectangle", "arrow", "underline", "highlight", "label"})},
        {"color", text(1, 7)},
        {"label", text(1, 40)},
        {"stroke", integer(1, 10)},
        {"seconds", integer(2, 60)},
    };
    table[Tool::finish_task] = {{"evidence", text(1, 180)}, {"step", integer(1, 60)}};
    table[Tool::report_blocked] = {{"problem", text(1, 180)}};
    return table;
}

}  // namespace

QString rawValue(Tool tool) {
    static const std::array<const char*, 19> names = {
        "open_app",     "activate_app",  "get_active_window", "get_ui_tree",  "find_element",
        "click_element", "click_coordinate", "type_text",     "press_key",    "scroll",
        "move_mouse",   "navigate_url",  "capture_screen",    "wait",         "verify_state",
        "mark_screen",  "clear_marks",   "finish_task",       "report_blocked",
    };
    return QString::fromLatin1(names[static_cast<size_t>(tool)]);
}

std::optional<Tool> toolFromRawValue(const QString& name) {
    for (Tool t : allTools)
        if (rawValue(t) == name) return t;
    return std::nullopt;
}

bool readOnly(Tool tool) {
    switch (tool) {
    case Tool::get_active_window:
    case Tool::get_ui_tree:
    case Tool::find_element:
    case Tool::wait:
    case Tool::verify_state:
    case Tool::mark_screen:
    case Tool::clear_marks:
    case Tool::finish_task:
    case Tool::report_blocked:
        return true;
    default:
        return false;
    }
}

const ToolFields& fields(Tool tool) {
    static const std::map<Tool, ToolFields> table = makeFields();
    return table.at(tool);
}

json schema(Tool tool) {
    json properties = json::object();
    json required = json::array();
    for (const auto& [name, fragment] : fields(tool)) {
        properties[name.toStdString()] = fragment;
        required.push_back(name.toStdString());
    }
    properties["purpose"] = {{"type", "string"}, {"maxLength", 120}, {"description", "简短的用户可见操作目的"}};
    properties["expected"] = {{"type", "string"}, {"maxLength", 120}, {"description", "可观察的成功条件"}};
    required.push_back("purpose");
    required.push_back("expected");
    return {
        {"type", "function"},
        {"function",
         {{"name", rawValue(tool).toStdString()},
          {"parameters",
           {{"type", "object"},
            {"properties", properties},
            {"required", required},
            {"additionalProperties", false}}}}},
    };
}

QString Call::operator[](const QString& name) const {
    auto it = args.find(name);
    return it == args.end() ? QString() : it->second;
}

QString rawValue(RunMode mode) {
    switch (mode) {
    case RunMode::drive:
        return QStringLiteral("代操");
    case RunMode::guide:
        return QStringLiteral("仅引导");
    case RunMode::dryRun:
        return QStringLiteral("预演");
    }
    return {};
}

std::optional<RunMode> runModeFromRawValue(const QString& text) {
    for (RunMode m : allRunModes)
        if (rawValue(m) == text) return m;
    return std::nullopt;
}
