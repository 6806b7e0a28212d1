#include "Platform/Linux/DesktopPrivacy.h"

#include "Platform/Linux/AtSpiGlib.h"

#include <QProcess>
#include <QStandardPaths>

namespace Platform::Linux {

namespace {
constexpr const char* interfaceSchema = "org.gnome.desktop.interface";
constexpr const char* accessibilityKey = "toolkit-accessibility";
}  // namespace

void DesktopPrivacy::requestAccessibility() {
    // g_settings_new aborts for a schema or key that is not installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, interfaceSchema, TRUE);
    if (!schema) return;
    const bool hasKey = g_settings_schema_has_key(schema, accessibilityKey);
    g_settings_schema_unref(schema);
    if (!hasKey) return;
    auto settings = GRef<GSettings>::adopt(g_settings_new(interfaceSchema));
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
