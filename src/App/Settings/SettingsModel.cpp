#include "App/Settings/SettingsModel.h"

#include "App/Control.h"
#include "App/Settings/SettingsStore.h"
#include "Core/Failure.h"
#include "Core/Vault.h"

SettingsModel::SettingsModel(Control& control, SettingsStore& store, QObject* parent)
    : QObject(parent), control_(control), store_(store), seenBase_(store.shownEndpoint()) {
    connect(&store_, &SettingsStore::changed, this, &SettingsModel::reread);
}

QString SettingsModel::base() const { return store_.shownEndpoint(); }
QString SettingsModel::model() const { return store_.shownModel(); }
bool SettingsModel::enabled() const { return store_.shownFlag(SettingsStore::enabledKey); }
QString SettingsModel::providerRaw() const { return store_.shownProvider(); }
bool SettingsModel::telemetry() const { return store_.shownFlag(SettingsStore::telemetryKey); }
bool SettingsModel::sendVision() const { return store_.shownFlag(SettingsStore::visionKey); }
ProviderPreset SettingsModel::provider() const { return store_.provider(); }

void SettingsModel::reread() {
    if (const QString now = base(); now != seenBase_) {
        seenBase_ = now;
        feedback_.clear();
        key_.clear();
    }
    emit changed();
}

void SettingsModel::setBase(const QString& text) { writeBase(text, base()); }

void SettingsModel::writeBase(const QString& text, const QString& before) {
    store_.setText(SettingsStore::endpointKey, text);
    if (text != before) {
        setEnabled(false);
        feedback_.clear();
        key_.clear();
    }
    emit changed();
}

void SettingsModel::setModel(const QString& text) {
    store_.setText(SettingsStore::modelKey, text);
    emit changed();
}

void SettingsModel::setEnabled(bool on) {
    store_.setFlag(SettingsStore::enabledKey, on);
    emit changed();
}

void SettingsModel::setProvider(ProviderPreset preset) {
    // Compared with the base URL shown before: an absent "endpoint" follows the stored preset.
    const QString before = base();
    store_.setText(SettingsStore::providerKey, rawValue(preset));
    writeBase(defaultBase(preset), before);
    setModel(defaultModel(preset));
    control_.setProvider(preset);
}

void SettingsModel::setTelemetry(bool on) {
    store_.setFlag(SettingsStore::telemetryKey, on);
    control_.setTelemetryEnabled(on);
    emit changed();
}

void SettingsModel::setSendVision(bool on) {
    store_.setFlag(SettingsStore::visionKey, on);
    emit changed();
}

void SettingsModel::setKey(const QString& text) {
    key_ = text;
    emit changed();
}

void SettingsModel::saveKey() {
    const Config config{base(), model(), provider(), false, false};
    try {
        config.endpoint();
        Vault::save(key_, config.base);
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
