#include "Platform/Linux/DesktopIconTheme.h"
#include "Platform/Linux/GSettingsKey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Restores an environment variable when the test ends.
class EnvScope {
public:
    EnvScope(const char* name, const QByteArray& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~EnvScope() {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

void installTheme(const QString& root, const QString& theme) {
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/icons/") + theme));
    QFile index(root + QStringLiteral("/icons/") + theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=" + theme.toUtf8() + "\nDirectories=\n");
}

}  // namespace

TEST(DesktopIconTheme, TheDesktopsThemeWhenInstalledElseAdwaitaElseNone) {
    EnvScope memory("GSETTINGS_BACKEND", "memory");
    // Opened before the data folders are replaced below, where the schema would no longer be found.
    const auto settings = Platform::Linux::settingsWithKey("org.gnome.desktop.interface", "icon-theme");
    if (!settings) GTEST_SKIP() << "the GNOME interface settings are not installed";
    GObject* backend = nullptr;
    g_object_get(settings.get(), "backend", &backend, nullptr);
    const QByteArray backendType = backend ? G_OBJECT_TYPE_NAME(backend) : "";
    if (backend) g_object_unref(backend);
    if (backendType != "GMemorySettingsBackend")
        GTEST_SKIP() << "a persistent settings backend is in use; not writing the user's settings";

    struct Case {
        const char* desktop;
        QStringList installed;
        QString expected;
    } cases[] = {
        {"Papirus", {QStringLiteral("Papirus"), QStringLiteral("Adwaita")}, QStringLiteral("Papirus")},
        {"Papirus", {QStringLiteral("Adwaita")}, QStringLiteral("Adwaita")},
        {"", {QStringLiteral("Adwaita")}, QStringLiteral("Adwaita")},
        {"../Adwaita", {QStringLiteral("Adwaita")}, QStringLiteral("Adwaita")},
        {"Papirus", {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + " with " + c.installed.join(QLatin1Char(',')).toStdString());
        QTemporaryDir data, home;
        for (const QString& theme : c.installed) installTheme(data.path(), theme);
        EnvScope dirs("XDG_DATA_DIRS", data.path().toUtf8());
        EnvScope dataHome("XDG_DATA_HOME", home.path().toUtf8() + "/share");
        EnvScope homeDir("HOME", home.path().toUtf8());
        ASSERT_TRUE(g_settings_set_string(settings.get(), "icon-theme", c.desktop));
        EXPECT_EQ(Platform::Linux::desktopIconTheme(), c.expected);
    }
}
