#include "Platform/Linux/GSettingsAppearance.h"

#include "Platform/Linux/GSettingsKey.h"

#include <optional>

namespace Platform::Linux {

namespace {

std::optional<bool> readFlag(const char* schemaId, const char* key) {
    const auto settings = settingsWithKey(schemaId, key);
    if (!settings) return std::nullopt;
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
