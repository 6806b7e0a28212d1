#pragma once

// XDG desktop entries: the installed applications of a Linux desktop, their names and how to start them.

#include "Platform/AppDirectory.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace Platform::Linux {

struct DesktopEntry {
    QString id;             // the desktop-file id: "org.gnome.Calculator" for org.gnome.Calculator.desktop
    QString path;           // the .desktop file
    QString name;           // Name
    QString localizedName;  // Name in the messages locale; empty when the entry has none
    QString chineseName;    // Name[zh_CN], else Name[zh]: users name applications in Chinese whatever the locale
    QString exec;           // Exec, string escapes resolved
    QString tryExec;
    QString startupWMClass;
    bool hidden = false;
    bool noDisplay = false;
    bool operator==(const DesktopEntry&) const = default;

    QString displayName() const;
};

namespace DesktopEntries {

// The [Desktop Entry] group of an Application entry, names localized for `locale` ("zh_CN.UTF-8");
// nullopt when the text has no such group or the entry is of another type.
std::optional<DesktopEntry> parse(const QByteArray& text, const QString& id, const QString& path,
                                  const QString& locale);

// The Exec line as program and arguments, split by the desktop-entry quoting rules with every field code
// removed. `target` (a URL or a file) becomes one whole argument: it replaces the first file or URL field
// code, or is appended when there is none. nullopt when the line is empty or its quoting is broken.
std::optional<QStringList> arguments(const QString& exec, const std::optional<QString>& target = {});

// The locale names a localized key is looked up under, most specific first: "zh_CN.UTF-8@x" gives
// zh_CN@x, zh_CN, zh@x, zh. Empty for C and POSIX.
QStringList localeCandidates(const QString& locale);

// The messages locale of the environment (LC_ALL, LC_MESSAGES, LANG).
QString messagesLocale();

}  // namespace DesktopEntries

// The application folders of the XDG data directories and the entries in them.
class DesktopDirectory final : public AppDirectory {
public:
    // From XDG_DATA_HOME, XDG_DATA_DIRS and the messages locale.
    DesktopDirectory();
    DesktopDirectory(QString dataHome, QStringList dataDirs, QString locale);
    DesktopDirectory(const DesktopDirectory&) = delete;
    DesktopDirectory& operator=(const DesktopDirectory&) = delete;

    // The system folders in XDG_DATA_DIRS order, the user's folder last: a shared name goes to the system's
    // application first.
    std::vector<QUrl> folders() override;
    std::optional<std::vector<FolderItem>> list(const QUrl& folder) override;
    std::optional<ApplicationEntry> entry(const QUrl& location) override;

    // The launchable entries (not Hidden, not NoDisplay, TryExec present), each id once; for an id in
    // several folders the user's copy wins, then the earlier data directory, as XDG lookup does.
    std::vector<DesktopEntry> entries();
    std::optional<DesktopEntry> find(const QString& id);
    // Changes whenever the entries may have (a folder of them changed since the last look).
    std::uint64_t generation();
    // The entry at a .desktop path, launchable or not.
    std::optional<DesktopEntry> at(const QString& path);

private:
    struct Folder {
        QDateTime modified;
        std::vector<DesktopEntry> entries;
    };

    QString idFor(const QString& path) const;
    std::vector<QString> folderPaths() const;
    const Folder& scanned(const QString& folder);

    QString dataHome_;
    QStringList dataDirs_;
    QString locale_;
    std::mutex mutex_;
    std::map<QString, Folder> cache_;
    std::uint64_t generation_ = 0;
};

}  // namespace Platform::Linux
