#include "Core/Provider.h"

#include "Core/Failure.h"

QString rawValue(ProviderPreset preset) {
    switch (preset) {
    case ProviderPreset::deepseek:
        return QStringLiteral("DeepSeek");
    case ProviderPreset::openai:
        return QStringLiteral("OpenAI");
    case ProviderPreset::openrouter:
        return QStringLiteral("OpenRouter");
    case ProviderPreset::gemini:
        return QStringLiteral("Gemini (OpenAI 兼容)");
    case ProviderPreset::ollama:
        return QStringLiteral("Ollama (本机)");
    case ProviderPreset::custom:
        return QStringLiteral("自定义 HTTPS");
    }
    return {};
}

std::optional<ProviderPreset> providerFromRawValue(const QString& text) {
    for (ProviderPreset p : allProviderPresets)
        if (rawValue(p) == text) return p;
    return std::nullopt;
}

QString defaultBase(ProviderPreset preset) {
    switch (preset) {
    case ProviderPreset::deepseek:
    case ProviderPreset::custom:
        return QStringLiteral("https://api.deepseek.com");
    case ProviderPreset::openai:
        return QStringLiteral("https://api.openai.com/v1");
    case ProviderPreset::openrouter:
        return QStringLiteral("https://openrouter.ai/api/v1");
    case ProviderPreset::gemini:
        return QStringLiteral("https://generativelanguage.googleapis.com/v1beta/openai");
    case ProviderPreset::ollama:
        return QStringLiteral("http://127.0.0.1:11434/v1");
    }
    return {};
}

QString defaultModel(ProviderPreset preset) {
    switch (preset) {
    case ProviderPreset::deepseek:
    case ProviderPreset::custom:
        return QStringLiteral("deepseek-flash");
    case ProviderPreset::openai:
        return QStringLiteral("gpt-4o-mini");
    case ProviderPreset::openrouter:
        return QStringLiteral("deepseek/deepseek-chat");
    case ProviderPreset::gemini:
        return QStringLiteral("gemini-2.5-flash");
    case ProviderPreset::ollama:
        return QStringLiteral("qwen2.5:7b");
    }
    return {};
}

namespace {

// The scheme and host exactly as typed: QUrl lowercases both, while the rule compares them as written.
struct Written {
    QString scheme;
    QString host;
    bool userInfo = false;
};

Written written(const QString& base) {
    Written w;
    const qsizetype colon = base.indexOf(u':');
    if (colon <= 0) return w;
    w.scheme = base.left(colon);
    if (base.mid(colon + 1, 2) != QLatin1String("//")) return w;
    const qsizetype start = colon + 3;
    qsizetype end = start;
    while (end < base.size() && base[end] != u'/' && base[end] != u'?' && base[end] != u'#') ++end;
    QString authority = base.mid(start, end - start);
    w.userInfo = authority.contains(u'@');
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    if (authority.startsWith(u'[')) {
        w.host = authority.left(authority.indexOf(u']') + 1);
    } else {
        const qsizetype port = authority.indexOf(u':');
        w.host = port < 0 ? authority : authority.left(port);
    }
    return w;
}

bool admitted(const QString& base) {
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    const Written w = written(base);
    const bool loopback = w.host == QLatin1String("127.0.0.1") || w.host == QLatin1String("localhost");
    if (!(w.scheme == QLatin1String("https") || (w.scheme == QLatin1String("http") && loopback))) return false;
    if (url.host().isEmpty() || w.host.isEmpty()) return false;
    if (w.userInfo || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
    return true;
}

}  // namespace

QUrl Config::endpoint() const {
    if (!admitted(base) || model.isEmpty())
        throw Failure(QStringLiteral("请检查 HTTPS 地址（或本机 HTTP）和模型名称"));
    QUrl url(base, QUrl::StrictMode);
    QString path = url.path();
    QString trimmed = path;
    while (trimmed.startsWith(u'/')) trimmed.remove(0, 1);
    while (trimmed.endsWith(u'/')) trimmed.chop(1);
    if (trimmed.endsWith(QLatin1String("chat/completions"))) return url;
    if (!path.endsWith(u'/')) path += u'/';
    url.setPath(path + QLatin1String("chat/completions"));
    return url;
}
