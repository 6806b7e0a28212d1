#include "Core/SafetyEngine.h"
#include "Core/Tool.h"

using nlohmann::json;

Call Call::decode(const QString& name, const QString& argumentText) {
    const std::optional<Tool> tool = toolFromRawValue(name);
    if (!tool) throw Failure(QStringLiteral("工具格式错误"));

    // A parse error is the reader's own exception, passed on unchanged.
    const json parsed = json::parse(argumentText.toStdString());
    if (!parsed.is_object()) throw Failure(QStringLiteral("工具格式错误"));

    const ToolFields& known = fields(*tool);
    std::map<QString, QString> args;
    for (const auto& [key, value] : parsed.items()) {
        const QString argName = QString::fromStdString(key);
        auto fragment = known.find(argName);
        const std::string type = fragment == known.end() ? std::string() : fragment->second.at("type").get<std::string>();
        if (type == "integer" && value.is_number()) {
            // Integral values print as plain digits; anything else is refused later by the integer rule.
            args[argName] = QString::fromStdString(value.dump());
        } else if (type == "string" && value.is_string()) {
            args[argName] = QString::fromStdString(value.get<std::string>());
        } else {
            throw Failure(QStringLiteral("参数类型不符"));
        }
    }
    Call call(*tool, std::move(args));
    SafetyEngine::check(call);
    return call;
}
