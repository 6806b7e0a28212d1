#pragma once

// The six stored settings the settings windows write and every command reads. The API key is never one of
// them: it lives in the keychain (Vault).

#include "Core/Provider.h"

#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

class SettingsStore : public QObject {
    Q_OBJECT

public:
    static inline const QString providerKey = QStringLiteral("provider");
    static inline const QString enabledKey = QStringLiteral("enabled");
    static inline const QString endpointKey = QStringLiteral("endpoint");
    static inline const QString modelKey = QStringLiteral("model");
    static inline const QString telemetryKey = QStringLiteral("telemetry");
    static inline const QString visionKey = QStringLiteral("vision");

    // The user's store: organisation and application "Talvorin".
    SettingsStore();
    // A store in one file (tests).
    explicit SettingsStore(const QString& path);
    ~SettingsStore() override;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    std::optional<QString> text(const QString& key) const;
    std::optional<bool> flag(const QString& key) const;
    void setText(const QString& key, const QString& value);
    void setFlag(const QString& key, bool value);

    // What a command runs with: none while model decisions are off. An unknown or absent "provider" is the
    // first preset; an absent "endpoint" or "model" is the stored preset's default; an empty text stays empty.
    std::optional<Config> config() const;

    // The stored preset; an absent or unknown "provider" is the first.
    ProviderPreset provider() const;
    // What the settings window shows for an absent key: the first preset, the stored preset's base URL and
    // model (the ones a command runs with), switches off.
    QString shownProvider() const;
    QString shownEndpoint() const;
    QString shownModel() const;
    bool shownFlag(const QString& key) const;

signals:
    // A setting was written with a new value, through this store.
    void changed();

private:
    std::unique_ptr<QSettings> settings_;
};
