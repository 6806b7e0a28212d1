#include "Core/ResultRecord.h"

#include <string>

nlohmann::json ResultRecord::toJSON() const {
    return {
        {"tool", rawValue(tool).toStdString()},
        {"ok", ok},
        {"message", message.toStdString()},
        {"ms", ms},
        {"simulated", simulated},
    };
}

ResultRecord ResultRecord::fromJSON(const nlohmann::json& object) {
    // at() and get() raise the reader's own errors for a missing key or a value of the wrong type.
    const auto name = object.at("tool").get<std::string>();
    const auto tool = toolFromRawValue(QString::fromStdString(name));
    if (!tool) throw nlohmann::json::other_error::create(599, "unknown tool \"" + name + "\"", &object);
    const auto& ms = object.at("ms");
    if (!ms.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string("ms must be an integer, but is ") + ms.type_name(),
                                                 &ms);
    return {
        *tool,
        object.at("ok").get<bool>(),
        QString::fromStdString(object.at("message").get<std::string>()),
        ms.get<std::int64_t>(),
        object.at("simulated").get<bool>(),
    };
}
