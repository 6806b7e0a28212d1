#include "Core/SafetyEngine.h"
#include "Core/Tool.h"

#include <cmath>

using nlohmann::json;

namespace {

QString numberText(const json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Within ±2^53 every integral double converts to qint64 exactly.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0)
            return QString::number(static_cast<qint64>(number));
    }
    return QString::fromStdString(value.dump());
}

}  // namespace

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
            // Integral values print as plain digits, also when the model wrote them as 3.0 or 1e2; anything
            // else is refused later by the integer rule.
            args[argName] = numberText(value);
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
