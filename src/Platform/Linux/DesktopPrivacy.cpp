#include "Platform/Linux/DesktopPrivacy.h"

#include "Platform/Linux/GSettingsKey.h"

#include <QProcess>
#include <QStandardPaths>

namespace Platform::Linux {

namespace {
constexpr const char* interfaceSchema = "org.gnome.desktop.interface";
constexpr const char* accessibilityKey = "toolkit-accessibility";
}  // namespace

void DesktopPrivacy::requestAccessibility() {
    const auto settings = settingsWithKey(interfaceSchema, accessibilityKey);
    if (!settings) return;
    g_settings_set_boolean(settings.get(), accessibilityKey, TRUE);
    g_settings_sync();
}

bool DesktopPrivacy::openAccessibilitySettings() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (program.isEmpty()) return false;
    // Started directly, never through a shell.
    return QProcess::startDetached(program, {QStringLiteral("universal-access")});
}

}  // namespace Platform::Linux
