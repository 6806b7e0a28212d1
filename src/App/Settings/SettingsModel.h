#pragma once

// What the settings window shows and edits, without widgets: the stored settings bound to its controls, the
// API key being typed and the result of the last save, and the statistics texts. Two windows may each hold
// one over the same store; each has its own key and feedback.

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

    const QString& base() const { return base_; }
    const QString& model() const { return model_; }
    bool enabled() const { return enabled_; }
    const QString& providerRaw() const { return providerRaw_; }
    bool telemetry() const { return telemetry_; }
    bool sendVision() const { return sendVision_; }
    const QString& key() const { return key_; }
    const QString& feedback() const { return feedback_; }
    // The stored preset; an unknown raw value reads as the first preset.
    ProviderPreset provider() const;

    // Every change of the base URL switches model decisions off and drops a key typed but not saved.
    void setBase(const QString& text);
    void setModel(const QString& text);
    void setEnabled(bool on);
    // Takes the preset's default base URL and model, and tells the controller.
    void setProvider(ProviderPreset preset);
    void setTelemetry(bool on);
    void setSendVision(bool on);
    void setKey(const QString& text);

    // Validates the stored endpoint and model, then keeps the key in the keychain under the stored base URL.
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
    Control& control_;
    SettingsStore& store_;
    QString base_;
    QString model_;
    bool enabled_ = false;
    QString providerRaw_;
    bool telemetry_ = false;
    bool sendVision_ = false;
    QString key_;
    QString feedback_;
};
