#include "App/Settings/SettingsModel.h"

#include "App/Control.h"
#include "App/Settings/SettingsStore.h"
#include "Core/Failure.h"
#include "Core/Vault.h"

SettingsModel::SettingsModel(Control& control, SettingsStore& store, QObject* parent)
    : QObject(parent),
      control_(control),
      store_(store),
      base_(store.shownEndpoint()),
      model_(store.shownModel()),
      enabled_(store.shownFlag(SettingsStore::enabledKey)),
      providerRaw_(store.shownProvider()),
      telemetry_(store.shownFlag(SettingsStore::telemetryKey)),
      sendVision_(store.shownFlag(SettingsStore::visionKey)) {}

ProviderPreset SettingsModel::provider() const {
    return providerFromRawValue(providerRaw_).value_or(allProviderPresets.front());
}

void SettingsModel::setBase(const QString& text) {
    const bool differs = text != base_;
    base_ = text;
    store_.setText(SettingsStore::endpointKey, text);
    if (differs) {
        setEnabled(false);
        feedback_.clear();
        key_.clear();
    }
    emit changed();
}

void SettingsModel::setModel(const QString& text) {
    model_ = text;
    store_.setText(SettingsStore::modelKey, text);
    emit changed();
}

void SettingsModel::setEnabled(bool on) {
    enabled_ = on;
    store_.setFlag(SettingsStore::enabledKey, on);
    emit changed();
}

void SettingsModel::setProvider(ProviderPreset preset) {
    providerRaw_ = rawValue(preset);
    store_.setText(SettingsStore::providerKey, providerRaw_);
    setBase(defaultBase(preset));
    setModel(defaultModel(preset));
    control_.setProvider(preset);
}

void SettingsModel::setTelemetry(bool on) {
    telemetry_ = on;
    store_.setFlag(SettingsStore::telemetryKey, on);
    control_.setTelemetryEnabled(on);
    emit changed();
}

void SettingsModel::setSendVision(bool on) {
    sendVision_ = on;
    store_.setFlag(SettingsStore::visionKey, on);
    emit changed();
}

void SettingsModel::setKey(const QString& text) {
    key_ = text;
    emit changed();
}

void SettingsModel::saveKey() {
    const Config config{base_, model_, provider(), false, false};
    try {
        config.endpoint();
        Vault::save(key_, base_);
    } catch (const Failure& failure) {
        feedback_ = failure.errorDescription();
        emit changed();
        return;
    }
    key_.clear();
    feedback_ = savedFeedback;
    emit changed();
}

QString SettingsModel::totalText(const Metrics& metrics) {
    return metrics.totalMS >= 1 ? QString::number(metrics.totalMS) + QStringLiteral(" ms") : QStringLiteral("—");
}

QString SettingsModel::toolText(const Metrics& metrics) { return QString::number(metrics.toolMS) + QStringLiteral(" ms"); }

QString SettingsModel::countText(int count) { return QString::number(count); }

QString SettingsModel::latencyText(const std::optional<int>& ms) {
    return ms ? QString::number(*ms) + QStringLiteral(" ms") : QStringLiteral("—");
}

bool SettingsModel::showsNoRun(const Control& control) { return !control.running() && control.logs().isEmpty(); }
