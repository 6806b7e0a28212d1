#include "Core/Provider.h"

#include "Core/Failure.h"

#include <map>

namespace {

struct Preset {
    QString name;  // shown in the picker, stored under "provider"
    QString base;
    QString model;
};

const Preset& preset(ProviderPreset which) {
    static const std::map<ProviderPreset, Preset> table = {
        {ProviderPreset::deepseek,
         {QStringLiteral("DeepSeek"), QStringLiteral("https://api.deepseek.com"), QStringLiteral("deepseek-flash")}},
        {ProviderPreset::openai,
         {QStringLiteral("OpenAI"), QStringLiteral("https://api.openai.com/v1"), QStringLiteral("gpt-4o-mini")}},
        {ProviderPreset::openrouter,
         {QStringLiteral("OpenRouter"), QStringLiteral("https://openrouter.ai/api/v1"),
          QStringLiteral("deepseek/deepseek-chat")}},
        {ProviderPreset::gemini,
         {QStringLiteral("Gemini (OpenAI 兼容)"), QStringLiteral("https://generativelanguage.googleapis.com/v1beta/openai"),
          QStringLiteral("gemini-2.5-flash")}},
        {ProviderPreset::ollama,
         {QStringLiteral("Ollama (本机)"), QStringLiteral("http://127.0.0.1:11434/v1"), QStringLiteral("qwen2.5:7b")}},
        // A custom endpoint starts from DeepSeek's.
        {ProviderPreset::custom,
         {QStringLiteral("自定义 HTTPS"), QStringLiteral("https://api.deepseek.com"), QStringLiteral("deepseek-flash")}},
    };
    return table.at(which);
}

}  // namespace

QString rawValue(ProviderPreset which) { return preset(which).name; }

std::optional<ProviderPreset> providerFromRawValue(const QString& text) {
    for (ProviderPreset p : allProviderPresets)
        if (rawValue(p) == text) return p;
    return std::nullopt;
}

QString defaultBase(ProviderPreset which) { return preset(which).base; }

QString defaultModel(ProviderPreset which) { return preset(which).model; }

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

bool writtenLoopback(const Written& w) {
    return w.host == QLatin1String("127.0.0.1") || w.host == QLatin1String("localhost");
}

bool admitted(const QString& base) {
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return false;
    const Written w = written(base);
    const bool loopback = writtenLoopback(w);
    if (!(w.scheme == QLatin1String("https") || (w.scheme == QLatin1String("http") && loopback))) return false;
    if (url.host().isEmpty() || w.host.isEmpty()) return false;
    if (w.userInfo || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
    return true;
}

}  // namespace

bool Config::localHost() const { return writtenLoopback(written(base)); }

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
