#include "Core/Planner.h"

#include "Core/Failure.h"
#include "Core/Text.h"

#include <nlohmann/json.hpp>

namespace {

// Cc and Cf, the platform's control characters: a line feed and a zero-width joiner both count.
bool hasControlCharacter(const QString& text) {
    for (char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

bool acceptable(const QString& text) {
    return !text.trimmed().isEmpty() && Text::prefix(text, 120) == text && !hasControlCharacter(text);
}

// Removes `key` from `object` and gives its text; nullopt when it was missing or not a string.
std::optional<QString> take(nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    std::optional<QString> value;
    if (it->is_string()) value = QString::fromStdString(it->get<std::string>());
    object.erase(it);
    return value;
}

}  // namespace

Decision Decision::decode(const QString& name, const QString& argumentText) {
    nlohmann::json object = nlohmann::json::parse(argumentText.toStdString());
    std::optional<QString> purpose;
    std::optional<QString> expected;
    if (object.is_object()) {
        purpose = take(object, "purpose");
        if (purpose) expected = take(object, "expected");
    }
    if (!purpose || !expected || !acceptable(*purpose) || !acceptable(*expected))
        throw Failure(QStringLiteral("模型未提供操作目的或验收条件"));
    const Call call = Call::decode(name, QString::fromStdString(object.dump()));
    return Decision{call, *purpose, *expected};
}
