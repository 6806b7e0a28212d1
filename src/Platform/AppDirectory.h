#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace Platform {

// One item of an application folder's listing.
struct FolderItem {
    enum class Kind { application, folder, other };
    QUrl location;
    Kind kind = Kind::other;  // application: an application bundle (.app) or desktop entry (.desktop)
    bool operator==(const FolderItem&) const = default;
};

// What one installed application says about itself.
struct ApplicationEntry {
    QString identifier;          // bundle identifier, or the desktop-file id ("org.gnome.Calculator")
    QUrl location;               // the bundle, or the .desktop file
    // Every name the application answers to, most specific first: the file name without extension, the
    // file manager's display name, the localized display name, the bundle name (a desktop entry: its id,
    // Name and localized Name). Missing names are left out.
    std::vector<QString> names;
    QString displayName;         // the name to show the user
    bool operator==(const ApplicationEntry&) const = default;
};

// The installed applications on disk.
class AppDirectory {
public:
    virtual ~AppDirectory() = default;

    // The application folders, the one whose applications win a shared name first.
    virtual std::vector<QUrl> folders() = 0;
    // The folder's items in the listing's own order; nullopt when the folder cannot be listed.
    virtual std::optional<std::vector<FolderItem>> list(const QUrl& folder) = 0;
    // The application at `location`; nullopt when it cannot be read.
    virtual std::optional<ApplicationEntry> entry(const QUrl& location) = 0;
};

}  // namespace Platform
