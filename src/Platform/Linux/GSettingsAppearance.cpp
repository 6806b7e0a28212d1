#include "Platform/Linux/GSettingsAppearance.h"

#include "Platform/Linux/AtSpiGlib.h"


#include <optional>

namespace Platform::Linux {

namespace {

// g_settings_new aborts the process for a schema or key that is not installed, so look both up first.
std::optional<bool> readFlag(const char* schemaId, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema) return std::nullopt;
    const bool hasKey = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    if (!hasKey) return std::nullopt;
    auto settings = GRef<GSettings>::adopt(g_settings_new(schemaId));
    return g_settings_get_boolean(settings.get(), key) != FALSE;
}

}  // namespace

bool GSettingsAppearance::reduceMotion() {
    const auto animations = readFlag("org.gnome.desktop.interface", "enable-animations");
    return animations && !*animations;
}

bool GSettingsAppearance::reduceTransparency() {
    return readFlag("org.gnome.desktop.a11y.interface", "high-contrast").value_or(false);
}

}  // namespace Platform::Linux
