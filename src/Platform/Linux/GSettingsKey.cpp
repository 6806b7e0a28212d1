#include "Platform/Linux/GSettingsKey.h"

namespace Platform::Linux {

GRef<GSettings> settingsWithKey(const char* schema, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return {};
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schema, TRUE);
    if (!found) return {};
    const bool hasKey = g_settings_schema_has_key(found, key);
    g_settings_schema_unref(found);
    if (!hasKey) return {};
    return GRef<GSettings>::adopt(g_settings_new(schema));
}

}  // namespace Platform::Linux
