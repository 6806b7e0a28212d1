#include "Core/Failure.h"
#include "Core/Provider.h"
#include "Core/SafetyEngine.h"

#include <gtest/gtest.h>

namespace {

const QString badEndpoint = QStringLiteral("请检查 HTTPS 地址（或本机 HTTP）和模型名称");

Config config(const QString& base, const QString& model = QStringLiteral("m")) {
    return Config{base, model, ProviderPreset::custom, false, false};
}

QString refusal(const Config& c) {
    try {
        c.endpoint();
    } catch (const Failure& f) {
        return f.errorDescription();
    }
    return QStringLiteral("(accepted)");
}

}  // namespace

TEST(ProviderPreset, RawValuesDefaultsAndOrder) {
    struct Row {
        ProviderPreset preset;
        const char* raw;
        const char* base;
        const char* model;
    };
    const Row rows[] = {
        {ProviderPreset::deepseek, "DeepSeek", "https://api.deepseek.com", "deepseek-flash"},
        {ProviderPreset::openai, "OpenAI", "https://api.openai.com/v1", "gpt-4o-mini"},
        {ProviderPreset::openrouter, "OpenRouter", "https://openrouter.ai/api/v1", "deepseek/deepseek-chat"},
        {ProviderPreset::gemini, "Gemini (OpenAI 兼容)", "https://generativelanguage.googleapis.com/v1beta/openai",
         "gemini-2.5-flash"},
        {ProviderPreset::ollama, "Ollama (本机)", "http://127.0.0.1:11434/v1", "qwen2.5:7b"},
        {ProviderPreset::custom, "自定义 HTTPS", "https://api.deepseek.com", "deepseek-flash"},
    };
    ASSERT_EQ(std::size(rows), allProviderPresets.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(allProviderPresets[i], r.preset);
        EXPECT_EQ(rawValue(r.preset), QString::fromUtf8(r.raw));
        EXPECT_EQ(providerFromRawValue(QString::fromUtf8(r.raw)), r.preset);
        EXPECT_EQ(defaultBase(r.preset), QString::fromUtf8(r.base));
        EXPECT_EQ(defaultModel(r.preset), QString::fromUtf8(r.model));
        // Every preset's own defaults make a usable endpoint.
        EXPECT_NO_THROW(Config({defaultBase(r.preset), defaultModel(r.preset), r.preset, false, false}).endpoint());
    }
    for (const char* other : {"deepseek", "Ollama", "", "OpenAI "})
        EXPECT_EQ(providerFromRawValue(QString::fromUtf8(other)), std::nullopt) << other;
}

TEST(ConfigEndpoint, AcceptedBasesAndTheirUrls) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1/chat/completions"},
        {"http://localhost:11434/v1", "http://localhost:11434/v1/chat/completions"},
        {"https://api.deepseek.com", "https://api.deepseek.com/chat/completions"},
        {"https://api.deepseek.com/", "https://api.deepseek.com/chat/completions"},
        {"https://api.openai.com/v1/", "https://api.openai.com/v1/chat/completions"},
        {"https://example.com:8443/api/v1", "https://example.com:8443/api/v1/chat/completions"},
        {"https://example.com/v1/chat/completions", "https://example.com/v1/chat/completions"},
        {"https://example.com/v1/chat/completions/", "https://example.com/v1/chat/completions/"},
        {"https://example.com/openai/chat/completions", "https://example.com/openai/chat/completions"},
    };
    for (const auto& [base, url] : rows)
        EXPECT_EQ(config(QString::fromUtf8(base)).endpoint().toString(QUrl::FullyEncoded), QString::fromUtf8(url))
            << base;
}

TEST(ConfigEndpoint, RefusedBases) {
    for (const char* base : {
             "https://example.com/v1?key=sk-abc",  // a key in the query
             "https://example.com/v1?",
             "https://example.com/v1#part",
             "https://user:pw@example.com/v1",
             "https://user@example.com",
             "http://example.com/v1",  // plain http off this machine
             "http://192.168.1.5:11434/v1",
             "http://127.0.0.2:11434/v1",
             "http://LOCALHOST:11434/v1",
             "ftp://example.com",
             "HTTPS://example.com",
             "https:///v1",
             "https://",
             "example.com/v1",
             "https://exa mple.com",
             "",
         })
        EXPECT_EQ(refusal(config(QString::fromUtf8(base))), badEndpoint) << base;
}

TEST(ConfigEndpoint, ModelMustNotBeEmptyButIsNotTrimmed) {
    EXPECT_EQ(refusal(config(QStringLiteral("https://api.deepseek.com"), QString())), badEndpoint);
    EXPECT_NO_THROW(config(QStringLiteral("https://api.deepseek.com"), QStringLiteral(" ")).endpoint());
}

TEST(ConfigEndpoint, LocalhostIsAModelEndpointButNoNavigationTarget) {
    const QString base = QStringLiteral("http://localhost:11434/v1");
    EXPECT_NO_THROW(Config({base, defaultModel(ProviderPreset::ollama), ProviderPreset::ollama, false, false}).endpoint());
    EXPECT_THROW(SafetyEngine::check(Call(Tool::navigate_url, {{QStringLiteral("url"), base}})), Failure);
    EXPECT_NO_THROW(
        SafetyEngine::check(Call(Tool::navigate_url, {{QStringLiteral("url"), defaultBase(ProviderPreset::ollama)}})));
}
