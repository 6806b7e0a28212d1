#include "Core/PlatformProfile.h"

#include <QDir>

namespace {

PlatformProfile macOSProfile() {
    PlatformProfile p;
    p.browsers = {"com.apple.Safari",       "org.mozilla.firefox",        "com.google.Chrome",
                  "com.microsoft.edgemac",  "company.thebrowser.Browser", "com.brave.Browser"};
    p.editor = "com.apple.TextEdit";
    p.blockedBundles = {
        // terminals
        "com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable", "com.mitchellh.ghostty",
        "net.kovidgoyal.kitty", "org.alacritty", "com.github.wez.wezterm", "co.zeit.hyper", "org.tabby",
        // keychain and password managers
        "com.apple.keychainaccess", "com.1password.1password", "com.agilebits.onepassword7",
        "com.bitwarden.desktop", "com.lastpass.LastPass",
        // scripting and automation
        "com.apple.ScriptEditor2", "com.apple.Automator", "com.apple.shortcuts",
        // system utilities
        "com.apple.DiskUtility", "com.apple.ActivityMonitor"};
    p.viewOnlyBundles = {"com.apple.systempreferences"};
    p.blockedNames = {"terminal",   "终端",     "iterm",         "iterm2",     "warp",           "ghostty",
                      "kitty",      "alacritty", "wezterm",      "hyper",      "tabby",          "keychain access",
                      "钥匙串访问", "1password", "bitwarden",    "lastpass",   "script editor",  "脚本编辑器",
                      "automator",  "自动操作", "shortcuts",     "快捷指令",   "disk utility",   "磁盘工具",
                      "activity monitor", "活动监视器"};
    const std::pair<const char*, std::vector<const char*>> aliases[] = {
        {"com.apple.Safari", {"safari"}},
        {"org.mozilla.firefox", {"firefox", "火狐", "火狐浏览器"}},
        {"com.google.Chrome", {"chrome", "谷歌浏览器", "google chrome"}},
        {"company.thebrowser.Browser", {"arc"}},
        {"com.microsoft.edgemac", {"edge"}},
        {"com.brave.Browser", {"brave"}},
        {"com.apple.TextEdit", {"textedit", "文本编辑"}},
        {"com.apple.finder", {"finder", "访达"}},
        {"com.apple.calculator", {"calculator", "计算器"}},
        {"com.apple.Notes", {"notes", "备忘录"}},
        {"com.apple.mail", {"mail", "邮件"}},
        {"com.apple.iCal", {"calendar", "日历"}},
        {"com.apple.Music", {"music", "音乐"}},
        {"com.apple.Preview", {"preview", "预览"}},
        {"com.tencent.xinWeChat", {"wechat", "微信"}},
        {"com.apple.systempreferences", {"system settings", "系统设置"}},
    };
    for (const auto& [bundle, names] : aliases)
        for (const char* name : names) p.aliases[QString::fromUtf8(name)] = {QString::fromUtf8(bundle)};
    p.applicationFolders = {"/Applications", "/System/Applications", "/System/Applications/Utilities",
                            "/System/Volumes/Preboot/Cryptexes/App/System/Applications",
                            QDir::homePath() + "/Applications"};
    p.promptPlatform = "macOS";
    p.promptApps = "Firefox, Chrome, Safari, 文本编辑, 访达, 计算器, 备忘录";
    return p;
}

// Identifiers are desktop-file ids; where distributions differ, every known spelling is listed.
PlatformProfile linuxProfile() {
    PlatformProfile p;
    p.browsers = {"firefox",        "firefox-esr",      "org.mozilla.firefox", "chromium",
                  "org.chromium.Chromium", "google-chrome", "com.google.Chrome", "brave-browser",
                  "com.brave.Browser", "microsoft-edge", "org.gnome.Epiphany", "vivaldi-stable"};
    p.editor = "org.gnome.TextEditor";
    p.blockedBundles = {
        // terminals
        "org.gnome.Terminal", "org.gnome.Console", "org.gnome.Ptyxis", "org.kde.konsole", "org.xfce.Terminal",
        "xfce4-terminal", "xterm", "uxterm", "debian-xterm", "debian-uxterm", "kitty", "Alacritty",
        "org.wezfurlong.wezterm", "com.mitchellh.ghostty", "com.gexperts.Tilix", "terminator", "lxterminal",
        "qterminal", "mate-terminal", "guake", "org.kde.yakuake", "foot", "footclient",
        "org.codeberg.dnkl.foot", "rxvt-unicode", "io.elementary.terminal", "com.raggesilver.BlackBox", "sakura",
        "terminology", "tilda", "cool-retro-term", "mlterm",
        // keyrings and password managers (gcr-prompter is the keyring's own password prompt)
        "org.gnome.seahorse.Application", "gcr-prompter", "org.keepassxc.KeePassXC", "com.bitwarden.desktop",
        "bitwarden", "1password", "org.gnome.World.Secrets", "org.kde.kwalletmanager5",
        "org.kde.kwalletmanager",
        // scripting and automation
        "autokey-gtk", "autokey-qt", "actiona",
        // disk and process utilities
        "org.gnome.DiskUtility", "gparted", "org.gnome.SystemMonitor", "gnome-system-monitor",
        "org.kde.plasma-systemmonitor", "org.kde.ksysguard", "org.kde.partitionmanager", "xfce4-taskmanager",
        "htop", "btop"};
    p.viewOnlyBundles = {"org.gnome.Settings", "gnome-control-center", "org.kde.systemsettings",
                         "systemsettings", "xfce-settings-manager"};
    p.anyCaseIdentifiers = true;
    p.blockedNames = {
        "terminal", "终端", "gnome terminal", "console", "控制台", "ptyxis", "konsole", "xfce terminal",
        "xterm", "uxterm", "kitty", "alacritty", "wezterm", "ghostty", "tilix", "terminator", "lxterminal",
        "qterminal", "mate terminal", "guake", "yakuake", "foot", "urxvt", "rxvt-unicode", "sakura", "terminology",
        "tilda", "cool retro term", "cool-retro-term", "mlterm",
        "passwords and keys", "密码和密钥", "seahorse", "keepassxc", "bitwarden", "1password", "secrets",
        "kwalletmanager", "kde wallet", "autokey", "actiona", "disks", "磁盘", "gparted", "system monitor",
        "系统监视器", "task manager", "任务管理器", "htop", "btop", "partition manager", "分区管理器"};
    const std::pair<std::vector<const char*>, std::vector<const char*>> aliases[] = {
        {{"calculator", "计算器"}, {"org.gnome.Calculator", "org.kde.kcalc"}},
        {{"text editor", "文本编辑器", "文本编辑"}, {"org.gnome.TextEditor", "org.gnome.gedit", "org.xfce.mousepad"}},
        {{"files", "文件", "文件管理器", "nautilus"}, {"org.gnome.Nautilus", "org.kde.dolphin", "thunar"}},
        {{"firefox", "火狐", "火狐浏览器"}, {"firefox-esr", "firefox", "org.mozilla.firefox"}},
        {{"chromium"}, {"chromium", "org.chromium.Chromium"}},
        {{"chrome", "google chrome", "谷歌浏览器"},
         {"google-chrome", "com.google.Chrome", "chromium", "org.chromium.Chromium"}},
        {{"edge"}, {"microsoft-edge"}},
        {{"brave"}, {"brave-browser", "com.brave.Browser"}},
        {{"epiphany", "gnome web"}, {"org.gnome.Epiphany"}},
        {{"calendar", "日历"}, {"org.gnome.Calendar"}},
        {{"mail", "邮件"}, {"org.gnome.Evolution", "thunderbird", "org.mozilla.Thunderbird"}},
        {{"music", "音乐"}, {"org.gnome.Music"}},
        {{"notes", "备忘录"}, {"org.gnome.Notes"}},
        {{"wechat", "微信"}, {"wechat", "com.tencent.wechat"}},
        {{"settings", "设置", "系统设置", "system settings"},
         {"org.gnome.Settings", "gnome-control-center", "org.kde.systemsettings", "xfce-settings-manager"}},
    };
    for (const auto& [names, ids] : aliases) {
        std::vector<QString> candidates;
        for (const char* id : ids) candidates.push_back(QString::fromUtf8(id));
        for (const char* name : names) p.aliases[QString::fromUtf8(name)] = candidates;
    }
    // The desktop-entry folders of the XDG base directories, the user's own last.
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share/:/usr/share/");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        p.applicationFolders.push_back(QDir::cleanPath(dir + "/applications"));
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + "/.local/share";
    p.applicationFolders.push_back(QDir::cleanPath(dataHome + "/applications"));
    p.promptPlatform = "Linux desktop";
    p.promptApps = "Firefox, Chromium, Chrome, 文本编辑器, 文件, 计算器, 备忘录";
    return p;
}

}  // namespace

const PlatformProfile& platformProfile(Platform::ProfileKind kind) {
    static const PlatformProfile macOS = macOSProfile();
    static const PlatformProfile linux_ = linuxProfile();
    return kind == Platform::ProfileKind::Linux ? linux_ : macOS;
}

const PlatformProfile& platformProfile() { return platformProfile(Platform::services().profile); }
