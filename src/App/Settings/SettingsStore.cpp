#include "App/Settings/SettingsStore.h"

namespace {
constexpr ProviderPreset firstPreset = allProviderPresets.front();
}

SettingsStore::SettingsStore()
    : settings_(std::make_unique<QSettings>(QStringLiteral("Talvorin"), QStringLiteral("Talvorin"))) {}

SettingsStore::SettingsStore(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

SettingsStore::~SettingsStore() = default;

std::optional<QString> SettingsStore::text(const QString& key) const {
    settings_->sync();
    const QVariant value = settings_->value(key);
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

std::optional<bool> SettingsStore::flag(const QString& key) const {
    settings_->sync();
    const QVariant value = settings_->value(key);
    if (!value.isValid()) return std::nullopt;
    return value.toBool();
}

void SettingsStore::setText(const QString& key, const QString& value) {
    const bool differs = text(key) != value;
    settings_->setValue(key, value);
    settings_->sync();
    if (differs) emit changed();
}

void SettingsStore::setFlag(const QString& key, bool value) {
    const bool differs = flag(key) != value;
    settings_->setValue(key, value);
    settings_->sync();
    if (differs) emit changed();
}

std::optional<Config> SettingsStore::config() const {
    if (!flag(enabledKey).value_or(false)) return std::nullopt;
    Config config;
    config.provider = provider();
    config.base = shownEndpoint();
    config.model = shownModel();
    config.enableTelemetry = flag(telemetryKey).value_or(false);
    config.enableVision = flag(visionKey).value_or(false);
    return config;
}

ProviderPreset SettingsStore::provider() const {
    return providerFromRawValue(text(providerKey).value_or(QString())).value_or(firstPreset);
}

QString SettingsStore::shownProvider() const { return text(providerKey).value_or(rawValue(firstPreset)); }
QString SettingsStore::shownEndpoint() const { return text(endpointKey).value_or(defaultBase(provider())); }
QString SettingsStore::shownModel() const { return text(modelKey).value_or(defaultModel(provider())); }
bool SettingsStore::shownFlag(const QString& key) const { return flag(key).value_or(false); }
