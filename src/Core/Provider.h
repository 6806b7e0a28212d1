#pragma once

// The model providers the settings offer, and the configuration a run carries.

#include <QString>
#include <QUrl>

#include <array>
#include <optional>

enum class ProviderPreset { deepseek, openai, openrouter, gemini, ollama, custom };

inline constexpr std::array<ProviderPreset, 6> allProviderPresets = {
    ProviderPreset::deepseek, ProviderPreset::openai, ProviderPreset::openrouter,
    ProviderPreset::gemini,   ProviderPreset::ollama, ProviderPreset::custom,
};

// The name shown in the settings picker and stored under "provider".
QString rawValue(ProviderPreset preset);
// Exactly one of the six raw values, else nullopt.
std::optional<ProviderPreset> providerFromRawValue(const QString& text);
QString defaultBase(ProviderPreset preset);  // no trailing slash
QString defaultModel(ProviderPreset preset);

struct Config {
    QString base;
    QString model;
    ProviderPreset provider = ProviderPreset::deepseek;
    bool enableTelemetry = false;
    bool enableVision = false;

    bool operator==(const Config&) const = default;

    // The chat-completions URL: HTTPS, or plain HTTP to this machine only. Throws Failure.
    QUrl endpoint() const;
    // The base's host is "127.0.0.1" or "localhost" exactly as written.
    bool localHost() const;
};
