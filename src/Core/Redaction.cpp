#include "Core/Redaction.h"

#include "Core/SafetyEngine.h"

#include <algorithm>

namespace {

const QString redacted = QStringLiteral("[已脱敏]");
constexpr qsizetype partialMinimum = 4;

}  // namespace

Redaction::Redaction(QStringList secrets) : secrets_(std::move(secrets)) {
    secrets_.removeAll(QString());
    secrets_.removeDuplicates();
    std::stable_sort(secrets_.begin(), secrets_.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString Redaction::operator()(const QString& text) const {
    QString result = text;
    for (const QString& secret : secrets_) {
        result.replace(secret, redacted);
        for (qsizetype length = std::min(secret.size() - 1, result.size()); length >= partialMinimum; --length) {
            if (!result.endsWith(QStringView(secret).left(length))) continue;
            result = result.left(result.size() - length) + redacted;
            break;
        }
    }
    return SafetyEngine::redactSensitive(result);
}
