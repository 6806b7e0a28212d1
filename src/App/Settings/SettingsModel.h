#pragma once

// What the settings window shows and edits, without widgets: the stored settings bound to its controls, the
// API key being typed and the result of the last save, and the statistics texts. Two windows may each hold
// one over the same store: both read and write the store itself, so each shows what the other changed, and
// each has its own key and feedback.

#include "Core/Planner.h"
#include "Core/Provider.h"

#include <QObject>
#include <QString>

class Control;
class SettingsStore;

class SettingsModel : public QObject {
    Q_OBJECT

public:
    static inline const QString savedFeedback = QStringLiteral("已保存到钥匙串");

    SettingsModel(Control& control, SettingsStore& store, QObject* parent = nullptr);

    QString base() const;
    QString model() const;
    bool enabled() const;
    QString providerRaw() const;
    bool telemetry() const;
    bool sendVision() const;
    const QString& key() const { return key_; }
    const QString& feedback() const { return feedback_; }
    // The stored preset; an unknown raw value reads as the first preset.
    ProviderPreset provider() const;

    // Takes the store as it is now, which another program may have written: a base URL that changed drops
    // the key typed but not saved, and the feedback.
    void reread();

    // Every change of the base URL, here or in another view, switches model decisions off and drops a key
    // typed but not saved.
    void setBase(const QString& text);
    void setModel(const QString& text);
    void setEnabled(bool on);
    // Takes the preset's default base URL and model, and tells the controller.
    void setProvider(ProviderPreset preset);
    void setTelemetry(bool on);
    void setSendVision(bool on);
    void setKey(const QString& text);

    // Validates the stored endpoint and model, then keeps the key in the keychain under the base URL a
    // command runs with.
    void saveKey();

    // The statistics tab's value texts.
    static QString totalText(const Metrics& metrics);
    static QString toolText(const Metrics& metrics);
    static QString countText(int count);
    static QString latencyText(const std::optional<int>& ms);
    // "尚未执行任务" shows only before the first command that got past the empty-goal check.
    static bool showsNoRun(const Control& control);

signals:
    void changed();

private:
    // Stores the base URL; one that differs from `before` switches model decisions off.
    void writeBase(const QString& text, const QString& before);

    Control& control_;
    SettingsStore& store_;
    QString seenBase_;  // the base URL this view last showed
    QString key_;
    QString feedback_;
};
