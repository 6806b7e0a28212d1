#include "Core/AppCatalog.h"
#include "Core/PlatformProfile.h"
#include "Core/Task.h"
#include "Platform/Sim/SimAppDirectory.h"
#include "Platform/Sim/SimDesktop.h"

#include <QDir>

#include <algorithm>

#include <gtest/gtest.h>

using Platform::ProfileKind;

namespace {

class AppCatalogTest : public ::testing::Test {
protected:
    void SetUp() override { install(ProfileKind::macOS); }

    void install(ProfileKind kind) {
        Platform::Services s = desktop.services();
        s.directory = &directory;
        s.profile = kind;
        scope.reset();
        scope.emplace(s);
    }

    QUrl folder(size_t index) const { return directory.folderOrder.at(index); }

    QUrl addApp(const QUrl& where, const QString& file, const QString& id, std::vector<QString> names,
                const QString& display) {
        return directory.addApplication(where, file, {id, {}, std::move(names), display});
    }

    static std::vector<QUrl> macOSFolders() {
        std::vector<QUrl> folders;
        for (const QString& folder : platformProfile(ProfileKind::macOS).applicationFolders)
            folders.push_back(QUrl::fromLocalFile(folder));
        return folders;
    }

    Sim::SimDesktop desktop;
    Sim::SimAppDirectory directory{macOSFolders()};
    std::optional<Platform::ScopedServices> scope;
};

}  // namespace

TEST(AppCatalogTables, MacOSTablesAsWritten) {
    const PlatformProfile& p = platformProfile(ProfileKind::macOS);
    EXPECT_EQ(p.browsers.size(), 6u);
    EXPECT_TRUE(p.browsers.count("company.thebrowser.Browser"));
    EXPECT_EQ(p.editor, "com.apple.TextEdit");
    EXPECT_EQ(p.blockedBundles.size(), 19u);
    for (const char* id : {"com.apple.Terminal", "org.tabby", "com.lastpass.LastPass", "com.apple.shortcuts",
                           "com.apple.ActivityMonitor", "dev.warp.Warp-Stable"})
        EXPECT_TRUE(p.blockedBundles.count(id)) << id;
    EXPECT_EQ(p.viewOnlyBundles, std::set<QString>{"com.apple.systempreferences"});
    EXPECT_EQ(p.blockedNames.size(), 26u);
    for (const char* name : {"钥匙串访问", "keychain access", "自动操作", "活动监视器", "hyper"})
        EXPECT_TRUE(p.blockedNames.count(QString::fromUtf8(name))) << name;
    EXPECT_EQ(p.aliases.size(), 30u);
    for (const auto& [name, ids] : p.aliases) {
        EXPECT_EQ(name, name.toLower());
        EXPECT_EQ(ids.size(), 1u) << name.toStdString();
    }
    EXPECT_EQ(p.aliases.at("火狐浏览器"), std::vector<QString>{"org.mozilla.firefox"});
    EXPECT_EQ(p.aliases.at("日历"), std::vector<QString>{"com.apple.iCal"});
    EXPECT_EQ(p.applicationFolders,
              (std::vector<QString>{"/Applications", "/System/Applications", "/System/Applications/Utilities",
                                    "/System/Volumes/Preboot/Cryptexes/App/System/Applications",
                                    QDir::homePath() + "/Applications"}));
}

TEST(AppCatalogTables, LinuxTablesCoverTheDesktopsOwnTools) {
    const PlatformProfile& p = platformProfile(ProfileKind::Linux);
    for (const char* id : {"org.gnome.Terminal", "org.kde.konsole", "xterm", "kitty", "Alacritty",
                           "org.gnome.seahorse.Application", "org.keepassxc.KeePassXC", "com.bitwarden.desktop",
                           "org.gnome.SystemMonitor", "org.gnome.DiskUtility", "autokey-gtk", "sakura",
                           "terminology", "tilda", "cool-retro-term", "mlterm"})
        EXPECT_TRUE(p.blockedBundles.count(id)) << id;
    EXPECT_TRUE(p.viewOnlyBundles.count("org.gnome.Settings"));
    EXPECT_EQ(p.editor, "org.gnome.TextEditor");
    EXPECT_TRUE(p.browsers.count("firefox-esr") && p.browsers.count("chromium"));
    for (const auto& [name, ids] : p.aliases) {
        EXPECT_EQ(name, name.toLower());
        EXPECT_FALSE(p.blockedNames.count(name)) << name.toStdString();
        for (const QString& id : ids) EXPECT_FALSE(p.blockedBundles.count(id)) << id.toStdString();
    }
    for (const QString& name : p.blockedNames) EXPECT_EQ(name, name.toLower());
    ASSERT_FALSE(p.applicationFolders.empty());
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) home = QDir::homePath() + "/.local/share";
    EXPECT_EQ(p.applicationFolders.back(), QDir::cleanPath(home + "/applications"));
}

TEST_F(AppCatalogTest, ControllableExcludesBlockedAndViewOnly) {
    EXPECT_FALSE(AppCatalog::isControllable(""));
    EXPECT_FALSE(AppCatalog::isControllable("com.apple.Terminal"));
    EXPECT_FALSE(AppCatalog::isControllable("com.apple.systempreferences"));
    EXPECT_TRUE(AppCatalog::isControllable("com.apple.Safari"));
    EXPECT_TRUE(AppCatalog::isControllable("com.apple.terminal"));  // membership is exact
}

TEST_F(AppCatalogTest, LinuxListsMatchWindowClassesInAnyCase) {
    install(ProfileKind::Linux);
    // A program started without its desktop entry is known by its window class or executable.
    for (const char* id : {"XTerm", "Sakura", "Terminology", "Tilda", "MLTERM", "GNOME-CONTROL-CENTER"})
        EXPECT_FALSE(AppCatalog::isControllable(id)) << id;
    for (const char* id : {"Zenity", "org.gnome.Calculator", "xterminal"})
        EXPECT_TRUE(AppCatalog::isControllable(id)) << id;
}

TEST_F(AppCatalogTest, BlockedNamesResolveToNothing) {
    desktop.addApp(40, "com.apple.Terminal", "Terminal").location = QUrl::fromLocalFile("/Applications/Terminal.app");
    addApp(folder(0), "iTerm.app", "com.googlecode.iterm2", {"iTerm2"}, "iTerm2");
    for (const char* name : {"Terminal", "terminal.app", "终端", "iTerm2", " Terminal.APP ", "com.apple.Terminal",
                             "com.googlecode.iterm2"})
        EXPECT_EQ(AppCatalog::resolveApp(QString::fromUtf8(name)), std::nullopt) << name;
    EXPECT_EQ(AppCatalog::resolve(""), std::nullopt);
    EXPECT_EQ(AppCatalog::resolve(" .app "), std::nullopt);
}

TEST_F(AppCatalogTest, AliasesKeepTheTypedName) {
    const QUrl safari = QUrl::fromLocalFile("/Applications/Safari.app");
    desktop.addApp(11, "com.apple.Safari", "Safari").location = safari;
    EXPECT_EQ(AppCatalog::resolveApp("Safari.app"), (ResolvedApp{"com.apple.Safari", safari, "Safari"}));
    // Not installed anywhere: the alias still resolves, without a location.
    EXPECT_EQ(AppCatalog::resolveApp(" 备忘录\n"), (ResolvedApp{"com.apple.Notes", std::nullopt, "备忘录"}));
    EXPECT_EQ(AppCatalog::resolve("系统设置"), "com.apple.systempreferences");
    EXPECT_FALSE(AppCatalog::isControllable(*AppCatalog::resolve("系统设置")));
}

TEST_F(AppCatalogTest, BundleIdentifierForm) {
    const QUrl notes = QUrl::fromLocalFile("/System/Applications/Notes.app");
    Sim::App& app = desktop.addApp(12, "com.apple.Notes", "Notes");
    app.location = notes;
    desktop.quit(12);  // the workspace still knows where it lives
    EXPECT_EQ(AppCatalog::resolveApp("com.apple.Notes"), (ResolvedApp{"com.apple.Notes", notes, "com.apple.Notes"}));
    EXPECT_EQ(AppCatalog::resolveApp("com.example.nowhere"), std::nullopt);
}

TEST_F(AppCatalogTest, RunningApplicationsByNameOrIdentifier) {
    const QUrl pagesURL = QUrl::fromLocalFile("/Applications/Pages.app");
    desktop.addApp(20, "com.apple.iWork.Pages", "Pages").location = pagesURL;
    desktop.addApp(21, "", "Nameless Tool");
    desktop.addApp(22, "com.apple.Terminal", "Shell");
    desktop.addApp(23, "com.example.gone", "Gone").terminated = true;
    desktop.addApp(24, "com.example.bare", "");
    desktop.workspaceKnowsLocations = false;

    EXPECT_EQ(AppCatalog::resolveApp("pages"), (ResolvedApp{"com.apple.iWork.Pages", pagesURL, "Pages"}));
    // The identifier in another case is no bundle-identifier hit, but matches the running application.
    EXPECT_EQ(AppCatalog::resolveApp("COM.APPLE.IWORK.PAGES"),
              (ResolvedApp{"com.apple.iWork.Pages", pagesURL, "Pages"}));
    EXPECT_EQ(AppCatalog::resolveApp("Nameless Tool"), std::nullopt);
    EXPECT_EQ(AppCatalog::resolveApp("Shell"), std::nullopt);
    EXPECT_EQ(AppCatalog::resolveApp("Gone"), std::nullopt);
    EXPECT_EQ(AppCatalog::resolveApp("com.example.bare"),
              (ResolvedApp{"com.example.bare", std::nullopt, "com.example.bare"}));
}

TEST_F(AppCatalogTest, ScanRegistersEachNameOnceInFolderOrder) {
    const QUrl userFoo = addApp(folder(4), "Foo.app", "com.user.foo", {"Foo"}, "Foo (user)");
    const QUrl mainFoo = addApp(folder(0), "Foo.app", "com.main.foo", {"Foo", "Foo Pro "}, "Foo Main");
    const QUrl nested = directory.addFolder(folder(0), "Tools");
    const QUrl bar = addApp(nested, "Bar.app", "com.tools.bar", {"Bar"}, "Bar");
    const QUrl deeper = directory.addFolder(nested, "Deeper");
    addApp(deeper, "Baz.app", "com.tools.baz", {"Baz"}, "Baz");
    directory.addUnreadable(folder(1), "Broken.app");
    addApp(folder(1), "Empty.app", "", {"Empty"}, "Empty");
    addApp(folder(1), "Locked.app", "com.1password.1password", {"Vault"}, "Vault");
    addApp(folder(2), "Console.app", "com.example.console", {"Terminal", "Console"}, "Console");
    addApp(folder(3), "Hidden.app", "com.example.hidden", {"Hidden"}, "Hidden");
    directory.makeUnlistable(folder(3));
    directory.addOther(folder(0), "README");

    EXPECT_EQ(AppCatalog::resolveApp("FOO"), (ResolvedApp{"com.main.foo", mainFoo, "Foo Main"}));
    EXPECT_EQ(AppCatalog::resolve("foo pro"), "com.main.foo");
    EXPECT_EQ(AppCatalog::resolveApp("bar"), (ResolvedApp{"com.tools.bar", bar, "Bar"}));
    EXPECT_EQ(AppCatalog::resolve("Baz"), std::nullopt) << "only one level below a folder";
    EXPECT_EQ(AppCatalog::resolve("Empty"), std::nullopt);
    EXPECT_EQ(AppCatalog::resolve("Vault"), std::nullopt);
    EXPECT_EQ(AppCatalog::resolve("Terminal"), std::nullopt);
    EXPECT_EQ(AppCatalog::resolve("console"), "com.example.console");
    EXPECT_EQ(AppCatalog::resolve("Hidden"), std::nullopt);
    EXPECT_EQ(AppCatalog::url("com.user.foo"), userFoo) << "the identifier map keeps the user's copy";
}

TEST_F(AppCatalogTest, ResolveRescansFiveSecondsAfterTheScanBegan) {
    addApp(folder(0), "Foo.app", "com.example.foo", {"Foo"}, "Foo");
    ASSERT_EQ(AppCatalog::resolve("foo"), "com.example.foo");
    const int oneScan = directory.listings();
    ASSERT_GT(oneScan, 0);

    addApp(folder(0), "Later.app", "com.example.later", {"Later"}, "Later");
    pause(1000);
    EXPECT_EQ(AppCatalog::resolve("later"), std::nullopt);
    pause(3999);
    EXPECT_EQ(AppCatalog::resolve("later"), std::nullopt);
    EXPECT_EQ(directory.listings(), oneScan);
    pause(1);
    EXPECT_EQ(AppCatalog::resolve("later"), "com.example.later");
    EXPECT_EQ(directory.listings(), 2 * oneScan);
}

TEST_F(AppCatalogTest, UrlScansOnceAndNeverRescans) {
    desktop.workspaceKnowsLocations = false;
    EXPECT_EQ(AppCatalog::url(""), std::nullopt);
    EXPECT_EQ(directory.listings(), 0);
    const QUrl foo = addApp(folder(0), "Foo.app", "com.example.foo", {"Foo"}, "Foo");
    EXPECT_EQ(AppCatalog::url("com.example.foo"), foo);
    const int oneScan = directory.listings();
    addApp(folder(0), "Later.app", "com.example.later", {"Later"}, "Later");
    pause(10000);
    EXPECT_EQ(AppCatalog::url("com.example.later"), std::nullopt);
    EXPECT_EQ(directory.listings(), oneScan);
}

TEST_F(AppCatalogTest, UrlAsksTheWorkspaceFirstButNeverForBlockedIdentifiers) {
    const QUrl shown = QUrl::fromLocalFile("/Applications/Shown.app");
    desktop.addApp(30, "com.example.shown", "Shown").location = shown;
    desktop.addApp(31, "com.apple.Terminal", "Terminal").location = QUrl::fromLocalFile("/Applications/Terminal.app");
    addApp(folder(0), "Terminal.app", "com.apple.Terminal", {"Terminal"}, "Terminal");
    EXPECT_EQ(AppCatalog::url("com.example.shown"), shown);
    EXPECT_EQ(directory.listings(), 0);
    EXPECT_EQ(AppCatalog::url("com.apple.Terminal"), std::nullopt);
    EXPECT_EQ(directory.listings(), 0);
}

TEST_F(AppCatalogTest, LinuxAliasesPickTheFirstInstalledCandidate) {
    install(ProfileKind::Linux);
    directory.folderOrder = {QUrl::fromLocalFile("/usr/share/applications"),
                             QUrl::fromLocalFile(QDir::homePath() + "/.local/share/applications")};
    const QUrl calculator = addApp(folder(0), "org.gnome.Calculator.desktop", "org.gnome.Calculator",
                                   {"org.gnome.Calculator", "Calculator", "计算器"}, "计算器");
    const QUrl firefox = addApp(folder(0), "firefox.desktop", "firefox", {"firefox", "Firefox"}, "Firefox");
    addApp(folder(0), "org.gnome.Terminal.desktop", "org.gnome.Terminal", {"org.gnome.Terminal", "Console Two"}, "x");
    desktop.workspaceKnowsLocations = false;

    EXPECT_EQ(AppCatalog::resolveApp("计算器"), (ResolvedApp{"org.gnome.Calculator", calculator, "计算器"}));
    EXPECT_EQ(AppCatalog::resolveApp("火狐"), (ResolvedApp{"firefox", firefox, "火狐"}));
    EXPECT_EQ(AppCatalog::resolveApp("Chromium"), (ResolvedApp{"chromium", std::nullopt, "Chromium"}));
    EXPECT_EQ(AppCatalog::resolve("org.gnome.Calculator"), "org.gnome.Calculator");
    for (const char* name : {"terminal", "终端", "konsole", "org.gnome.Terminal", "Console Two", "系统监视器"})
        EXPECT_EQ(AppCatalog::resolve(QString::fromUtf8(name)), std::nullopt) << name;
    EXPECT_EQ(AppCatalog::resolve("设置"), "org.gnome.Settings");
    EXPECT_FALSE(AppCatalog::isControllable("org.gnome.Settings"));
    EXPECT_EQ(Apps::editor(), "org.gnome.TextEditor");
    EXPECT_EQ(Apps::ids().at("files"), "org.gnome.Nautilus");
    const auto& browsers = Apps::browsers();
    EXPECT_NE(std::find(browsers.begin(), browsers.end(), "firefox-esr"), browsers.end());
}

TEST_F(AppCatalogTest, AppsForwardsToTheCatalogue) {
    EXPECT_EQ(Apps::browsers().size(), 6u);
    EXPECT_EQ(Apps::editor(), "com.apple.TextEdit");
    EXPECT_EQ(Apps::ids().size(), 30u);
    EXPECT_EQ(Apps::ids().at("访达"), "com.apple.finder");
    EXPECT_EQ(Apps::id("Finder"), "com.apple.finder");
    EXPECT_EQ(Apps::resolveApp("终端"), std::nullopt);
    EXPECT_FALSE(Apps::isControllable("com.apple.keychainaccess"));
}
