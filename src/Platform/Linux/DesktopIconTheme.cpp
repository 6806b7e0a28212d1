#include "Platform/Linux/DesktopIconTheme.h"

#include "Platform/Linux/GSettingsKey.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

namespace Platform::Linux {

namespace {

std::optional<QString> desktopSetting() {
    const auto settings = settingsWithKey("org.gnome.desktop.interface", "icon-theme");
    if (!settings) return std::nullopt;
    const GCharPtr name(g_settings_get_string(settings.get(), "icon-theme"));
    return QString::fromUtf8(name.get());
}

bool installed(const QString& theme) {
    if (theme.isEmpty() || theme.contains(QLatin1Char('/'))) return false;
    QStringList roots{QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        roots << data + QStringLiteral("/icons");
    for (const QString& root : roots)
        if (QFileInfo::exists(root + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) return true;
    return false;
}

}  // namespace

QString desktopIconTheme() {
    if (const auto named = desktopSetting(); named && installed(*named)) return *named;
    const QString fallback = QStringLiteral("Adwaita");
    return installed(fallback) ? fallback : QString();
}

}  // namespace Platform::Linux
