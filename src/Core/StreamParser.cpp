#include "Core/StreamParser.h"

#include "Core/Failure.h"
#include "Core/SafetyEngine.h"
#include "Core/Text.h"

#include <nlohmann/json.hpp>

#include <limits>

using nlohmann::json;

namespace {

constexpr qsizetype maxArgumentBytes = 8191;
constexpr int maxNameCharacters = 49;

QString trimSpacesAndTabs(QString text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(start, end - start);
}

bool arrayOfObjects(const json* value) {
    if (!value || !value->is_array()) return false;
    for (const json& item : *value)
        if (!item.is_object()) return false;
    return true;
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isString(const json* value) { return value && value->is_string(); }

QString text(const json& value) { return QString::fromStdString(value.get<std::string>()); }

}  // namespace

void StreamParser::consume(const QString& line) {
    if (!line.startsWith(QLatin1String("data:"))) return;
    const QString payload = trimSpacesAndTabs(line.mid(5));
    if (payload == QLatin1String("[DONE]")) {
        if (!name.isEmpty() && !json.isEmpty()) complete = true;
        return;
    }

    const nlohmann::json chunk = nlohmann::json::parse(payload.toStdString());
    if (!chunk.is_object()) throw Failure(QStringLiteral("模型流异常"));

    if (const auto* error = member(chunk, "error"); error && error->is_object()) {
        if (const auto* message = member(*error, "message"); isString(message))
            throw Failure(QStringLiteral("模型返回错误：") +
                          SafetyEngine::redactSensitive(Text::prefix(text(*message), 120)));
    }

    const auto* usage = member(chunk, "usage");
    if (usage && usage->is_object()) {
        // A total beyond the counter's range is no usable count.
        const auto* total = member(*usage, "total_tokens");
        if (total && total->is_number_integer() && *total >= std::numeric_limits<std::int64_t>::min() &&
            *total <= std::numeric_limits<std::int64_t>::max())
            tokens = total->get<std::int64_t>();
    }

    const auto* choices = member(chunk, "choices");
    if (!arrayOfObjects(choices)) {
        if (usage) return;
        throw Failure(QStringLiteral("模型流异常"));
    }

    for (const nlohmann::json& choice : *choices) {
        const auto* delta = member(choice, "delta");
        const nlohmann::json* fragments = nullptr;
        if (delta && delta->is_object()) {
            if (const auto* content = member(*delta, "content");
                isString(content) && !content->get_ref<const std::string&>().empty())
                receivedToken = true;
            if (const auto* calls = member(*delta, "tool_calls"); arrayOfObjects(calls)) fragments = calls;
        }
        if (fragments) {
            for (const nlohmann::json& fragment : *fragments) {
                const auto* index = member(fragment, "index");
                const auto* function = member(fragment, "function");
                if (fragment.empty() || !index || !index->is_number_integer() || *index != 0 || !function ||
                    !function->is_object() || complete)
                    throw Failure(QStringLiteral("每轮仅允许单个工具"));
                receivedToken = true;
                if (const auto* part = member(*function, "name"); isString(part)) name += text(*part);
                if (const auto* part = member(*function, "arguments"); isString(part)) json += text(*part);
                // At most 49 characters: the name equals its own first 49.
                if (json.toUtf8().size() > maxArgumentBytes || Text::prefix(name, maxNameCharacters) != name)
                    throw Failure(QStringLiteral("模型参数过长"));
            }
        }
        if (const auto* finish = member(choice, "finish_reason"); isString(finish)) {
            const std::string& reason = finish->get_ref<const std::string&>();
            if (reason == "tool_calls") complete = true;
            if (reason == "stop" && !name.isEmpty() && !json.isEmpty()) complete = true;
        }
    }
}

Decision StreamParser::result() const {
    if (!complete) throw Failure(QStringLiteral("未收到完整工具调用"));
    return Decision::decode(name, json);
}
