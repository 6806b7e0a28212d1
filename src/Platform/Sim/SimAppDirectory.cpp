#include "Platform/Sim/SimAppDirectory.h"

namespace Sim {

SimAppDirectory::SimAppDirectory(std::vector<QUrl> folders) : folderOrder(std::move(folders)) {}

QUrl SimAppDirectory::addItem(const QUrl& folder, const QString& name, Platform::FolderItem::Kind kind) {
    std::lock_guard lock(mutex_);
    const QUrl location = QUrl::fromLocalFile(folder.toLocalFile() + QLatin1Char('/') + name);
    contents_[folder].push_back({location, kind});
    if (kind == Platform::FolderItem::Kind::folder) contents_.try_emplace(location);
    return location;
}

QUrl SimAppDirectory::addApplication(const QUrl& folder, const QString& fileName, Platform::ApplicationEntry entry) {
    const QUrl location = addItem(folder, fileName, Platform::FolderItem::Kind::application);
    std::lock_guard lock(mutex_);
    entry.location = location;
    entries_[location] = std::move(entry);
    return location;
}

QUrl SimAppDirectory::addUnreadable(const QUrl& folder, const QString& fileName) {
    return addItem(folder, fileName, Platform::FolderItem::Kind::application);
}

QUrl SimAppDirectory::addFolder(const QUrl& folder, const QString& name) {
    return addItem(folder, name, Platform::FolderItem::Kind::folder);
}

QUrl SimAppDirectory::addOther(const QUrl& folder, const QString& name) {
    return addItem(folder, name, Platform::FolderItem::Kind::other);
}

void SimAppDirectory::makeUnlistable(const QUrl& folder) {
    std::lock_guard lock(mutex_);
    unlistable_.insert(folder);
}

int SimAppDirectory::listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
}

int SimAppDirectory::entryReads() const {
    std::lock_guard lock(mutex_);
    return entryReads_;
}

std::vector<QUrl> SimAppDirectory::folders() {
    std::lock_guard lock(mutex_);
    return folderOrder;
}

std::optional<std::vector<Platform::FolderItem>> SimAppDirectory::list(const QUrl& folder) {
    std::lock_guard lock(mutex_);
    ++listings_;
    const auto found = contents_.find(folder);
    if (found == contents_.end() || unlistable_.count(folder)) return std::nullopt;
    return found->second;
}

std::optional<Platform::ApplicationEntry> SimAppDirectory::entry(const QUrl& location) {
    std::lock_guard lock(mutex_);
    ++entryReads_;
    const auto found = entries_.find(location);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

}  // namespace Sim
