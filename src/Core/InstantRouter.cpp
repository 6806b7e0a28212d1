#include "Core/InstantRouter.h"

#include "Core/AppCatalog.h"
#include "Core/SafetyEngine.h"
#include "Core/Text.h"

#include <QRegularExpression>

#include <limits>
#include <utility>

namespace InstantRouter {

namespace {

// A run of ASCII decimal digits as a 64-bit integer; none for anything else or on overflow.
std::optional<qint64> decimal(const QString& digits) {
    if (digits.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const int d = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Unicode classes for \d and \s, as the regular-expression engine of the original platform has them.
std::optional<QRegularExpressionMatch> matchWhole(const char* pattern, const QString& text) {
    const QRegularExpression expression(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid()) return std::nullopt;
    QRegularExpressionMatch found = expression.match(text);
    if (!found.hasMatch()) return std::nullopt;
    return found;
}

std::optional<Call> matchOpenApp(const QString& trimmed, const QString& lower) {
    static const std::vector<std::pair<QString, Tool>> prefixes = {
        {QStringLiteral("切换到 "), Tool::activate_app}, {QStringLiteral("切换 "), Tool::activate_app},
        {QStringLiteral("switch to "), Tool::activate_app}, {QStringLiteral("打开 "), Tool::open_app},
        {QStringLiteral("打开"), Tool::open_app},          {QStringLiteral("启动 "), Tool::open_app},
        {QStringLiteral("启动"), Tool::open_app},          {QStringLiteral("open "), Tool::open_app},
        {QStringLiteral("launch "), Tool::open_app},
    };
    for (const auto& [prefix, tool] : prefixes) {
        if (!lower.startsWith(prefix)) continue;
        const QString name = Text::dropPrefix(trimmed, Text::characterCount(prefix)).trimmed();
        if (!name.isEmpty() && AppCatalog::resolve(name)) return Call(tool, {{QStringLiteral("app"), name}});
    }
    return std::nullopt;
}

std::optional<Call> matchScrollPhrase(const QString& lower) {
    static const std::vector<std::pair<QString, const char*>> phrases = {
        {QStringLiteral("向下滚动"), "-5"},  {QStringLiteral("scroll down"), "-5"},
        {QStringLiteral("向上滚动"), "5"},   {QStringLiteral("scroll up"), "5"},
        {QStringLiteral("下翻页"), "-15"},   {QStringLiteral("下一页"), "-15"},
        {QStringLiteral("page down"), "-15"}, {QStringLiteral("上翻页"), "15"},
        {QStringLiteral("上一页"), "15"},    {QStringLiteral("page up"), "15"},
    };
    for (const auto& [phrase, lines] : phrases)
        if (lower == phrase) return Call(Tool::scroll, {{QStringLiteral("lines"), QString::fromLatin1(lines)}});
    return std::nullopt;
}

std::optional<Call> matchScrollCount(const QString& lower) {
    const auto found =
        matchWhole(R"(^(?:(向下滚动|scroll down)|(向上滚动|scroll up))\s*(\d+)\s*(?:行|lines?)?$)", lower);
    if (!found) return std::nullopt;
    const auto n = decimal(found->captured(3));
    if (!n || *n < 1 || *n > 30) return std::nullopt;
    const qint64 lines = found->capturedLength(1) > 0 ? -*n : *n;
    return Call(Tool::scroll, {{QStringLiteral("lines"), QString::number(lines)}});
}

std::optional<Call> matchKeyPhrase(const QString& lower) {
    static const std::vector<std::pair<QString, const char*>> phrases = {
        {QStringLiteral("新建"), "cmd+n"},   {QStringLiteral("新建文档"), "cmd+n"},
        {QStringLiteral("new document"), "cmd+n"}, {QStringLiteral("全选"), "cmd+a"},
        {QStringLiteral("select all"), "cmd+a"}, {QStringLiteral("查找"), "cmd+f"},
        {QStringLiteral("find"), "cmd+f"},   {QStringLiteral("地址栏"), "cmd+l"},
        {QStringLiteral("focus address bar"), "cmd+l"},
    };
    for (const auto& [phrase, key] : phrases)
        if (lower == phrase) return Call(Tool::press_key, {{QStringLiteral("key"), QString::fromLatin1(key)}});
    if (lower == QStringLiteral("清除标记") || lower == QStringLiteral("clear marks")) return Call(Tool::clear_marks);
    return std::nullopt;
}

std::optional<Call> matchWait(const QString& lower) {
    const auto found = matchWhole(R"(^(?:等待|wait)\s*(\d+)\s*(ms|毫秒|s|秒)?$)", lower);
    if (!found) return std::nullopt;
    const auto n = decimal(found->captured(1));
    if (!n) return std::nullopt;
    const QString unit = found->captured(2);
    qint64 ms = *n;
    if (unit == QStringLiteral("s") || unit == QStringLiteral("秒")) {
        if (*n > std::numeric_limits<qint64>::max() / 1000) return std::nullopt;
        ms = *n * 1000;
    }
    if (ms < 50 || ms > 5000) return std::nullopt;
    return Call(Tool::wait, {{QStringLiteral("ms"), QString::number(ms)}});
}

std::optional<Call> route(const QString& command) {
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty() || Text::characterCount(trimmed) > 80) return std::nullopt;
    const QString lower = trimmed.toLower();
    for (const QString& marker : multiStepMarkers())
        if (lower.contains(marker)) return std::nullopt;
    if (auto call = matchOpenApp(trimmed, lower)) return call;
    if (auto call = matchScrollPhrase(lower)) return call;
    if (auto call = matchScrollCount(lower)) return call;
    if (auto call = matchKeyPhrase(lower)) return call;
    return matchWait(lower);
}

}  // namespace

const std::vector<QString>& multiStepMarkers() {
    static const std::vector<QString> markers = {
        QStringLiteral("并"),      QStringLiteral("然后"),    QStringLiteral("接着"),   QStringLiteral("再"),
        QStringLiteral("如果"),    QStringLiteral("并且"),    QStringLiteral("同时"),   QStringLiteral("搜索"),
        QStringLiteral("输入"),    QStringLiteral("点击"),    QStringLiteral("点一下"), QStringLiteral("画"),
        QStringLiteral("标注"),    QStringLiteral("圈出"),    QStringLiteral(" and "),  QStringLiteral(" then "),
        QStringLiteral(" after "), QStringLiteral(" search "), QStringLiteral(" type "), QStringLiteral(" click "),
    };
    return markers;
}

std::optional<std::vector<Call>> match(const QString& command) {
    // Whatever goes wrong in here, the safety gate's refusal included, only means "not for the fast path".
    try {
        const auto call = route(command);
        if (!call) return std::nullopt;
        SafetyEngine::check(*call);
        return std::vector<Call>{*call};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace InstantRouter
