#pragma once

// The installed applications of the in-memory desktop: folders, application entries and sub-folders that
// a test sets up, with a count of the reads so that a test can tell when a scan happened.

#include "Platform/AppDirectory.h"

#include <map>
#include <mutex>
#include <set>

namespace Sim {

class SimAppDirectory final : public Platform::AppDirectory {
public:
    // The folders in priority order, as the test passes them (or sets them later).
    explicit SimAppDirectory(std::vector<QUrl> folders = {});
    std::vector<QUrl> folderOrder;

    // Adds an application named `fileName` to `folder` (listable from then on) and returns its location.
    // The entry's location is set to it.
    QUrl addApplication(const QUrl& folder, const QString& fileName, Platform::ApplicationEntry entry);
    // An application item whose entry cannot be read.
    QUrl addUnreadable(const QUrl& folder, const QString& fileName);
    // A sub-folder (listable, empty until applications are added to it).
    QUrl addFolder(const QUrl& folder, const QString& name);
    // An item that is neither an application nor a folder.
    QUrl addOther(const QUrl& folder, const QString& name);
    // Listing the folder fails from now on.
    void makeUnlistable(const QUrl& folder);

    int listings() const;    // list() calls so far
    int entryReads() const;  // entry() calls so far

    std::vector<QUrl> folders() override;
    std::optional<std::vector<Platform::FolderItem>> list(const QUrl& folder) override;
    std::optional<Platform::ApplicationEntry> entry(const QUrl& location) override;

private:
    QUrl addItem(const QUrl& folder, const QString& name, Platform::FolderItem::Kind kind);

    mutable std::mutex mutex_;
    std::map<QUrl, std::vector<Platform::FolderItem>> contents_;
    std::set<QUrl> unlistable_;
    std::map<QUrl, Platform::ApplicationEntry> entries_;
    int listings_ = 0;
    int entryReads_ = 0;
};

}  // namespace Sim
