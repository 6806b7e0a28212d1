#include "Core/AppCatalog.h"

#include "Core/PlatformProfile.h"
#include "Core/Task.h"
#include "Platform/AppDirectory.h"
#include "Platform/Applications.h"
#include "Platform/Services.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

using Platform::ProfileKind;

// One scan of the installed applications.
struct Scan {
    std::map<QString, ResolvedApp> byName;  // lower-case name -> application
    std::map<QString, QUrl> byBundle;
};

struct Discovered {
    std::mutex discoveredLock;
    std::shared_ptr<const Scan> cached;  // cachedApps and cachedByBundle
    double lastScanTime = 0;
    // The desktop the scan read; a scan of another desktop counts as no cache.
    std::uint64_t installation = 0;
};

Discovered& discovered() {
    static Discovered state;
    return state;
}

bool listed(const std::set<QString>& identifiers, const QString& bundle) {
    if (identifiers.count(bundle)) return true;
    if (!platformProfile().anyCaseIdentifiers) return false;
    return std::any_of(identifiers.begin(), identifiers.end(),
                       [&](const QString& id) { return id.compare(bundle, Qt::CaseInsensitive) == 0; });
}

bool blocked(const QString& bundle) { return listed(platformProfile().blockedBundles, bundle); }

// The application at `location`, registered under each of its names; the first registration of a name or an
// identifier wins.
void registerApplication(Platform::AppDirectory& directory, const QUrl& location, Scan& scan) {
    const std::optional<Platform::ApplicationEntry> entry = directory.entry(location);
    if (!entry || entry->identifier.isEmpty() || blocked(entry->identifier)) return;
    const ResolvedApp app{entry->identifier, entry->location, entry->displayName};
    scan.byBundle.try_emplace(entry->identifier, entry->location);
    for (const QString& name : entry->names) {
        const QString key = name.trimmed().toLower();
        if (key.isEmpty() || platformProfile().blockedNames.count(key)) continue;
        scan.byName.try_emplace(key, app);
    }
}

std::shared_ptr<const Scan> scanApplications() {
    auto scan = std::make_shared<Scan>();
    Platform::AppDirectory* directory = Platform::services().directory;
    if (!directory) return scan;
    using Kind = Platform::FolderItem::Kind;
    for (const QUrl& folder : directory->folders()) {
        const auto items = directory->list(folder);
        if (!items) continue;
        for (const Platform::FolderItem& item : *items) {
            if (item.kind == Kind::application) {
                registerApplication(*directory, item.location, *scan);
            } else if (item.kind == Kind::folder) {
                // One level down only.
                const auto inner = directory->list(item.location);
                if (!inner) continue;
                for (const Platform::FolderItem& child : *inner)
                    if (child.kind == Kind::application) registerApplication(*directory, child.location, *scan);
            }
        }
    }
    return scan;
}

// The installed-application scan; rescans when refresh is allowed and the stored scan began 5 s ago or more.
// The lock is never held during a scan: two callers may scan at once and the later store wins.
std::shared_ptr<const Scan> discoveredApps(bool allowRefresh) {
    Discovered& state = discovered();
    const std::uint64_t installation = Platform::installation();
    double now = 0;
    {
        std::lock_guard lock(state.discoveredLock);
        now = tick();
        if (state.cached && state.installation == installation && (!allowRefresh || now - state.lastScanTime < 5.0))
            return state.cached;
    }
    std::shared_ptr<const Scan> scan = scanApplications();
    std::lock_guard lock(state.discoveredLock);
    state.cached = scan;
    state.lastScanTime = now;
    state.installation = installation;
    return scan;
}

template <class T>
const T& forProfile(const T& macOS, const T& linuxValue) {
    return Platform::services().profile == ProfileKind::Linux ? linuxValue : macOS;
}

std::map<QString, QString> firstCandidates(const PlatformProfile& profile) {
    std::map<QString, QString> aliases;
    for (const auto& [name, candidates] : profile.aliases)
        if (!candidates.empty()) aliases.emplace(name, candidates.front());
    return aliases;
}

}  // namespace

namespace AppCatalog {

bool isControllable(const QString& bundle) {
    return !bundle.isEmpty() && !blocked(bundle) && !listed(platformProfile().viewOnlyBundles, bundle);
}

std::optional<QUrl> url(const QString& bundle) {
    if (bundle.isEmpty() || blocked(bundle)) return std::nullopt;
    if (Platform::Workspace* workspace = Platform::services().workspace)
        if (std::optional<QUrl> location = workspace->urlForApplication(bundle)) return location;
    const std::shared_ptr<const Scan> scan = discoveredApps(false);
    const auto found = scan->byBundle.find(bundle);
    if (found == scan->byBundle.end()) return std::nullopt;
    return found->second;
}

std::optional<ResolvedApp> resolveApp(const QString& name) {
    QString typed = name.trimmed();
    if (typed.toLower().endsWith(QLatin1String(".app"))) typed = typed.chopped(4).trimmed();
    const QString key = typed.toLower();
    if (key.isEmpty()) return std::nullopt;

    const PlatformProfile& profile = platformProfile();
    if (profile.blockedNames.count(key)) return std::nullopt;

    if (const auto alias = profile.aliases.find(key); alias != profile.aliases.end()) {
        std::optional<QString> first;
        for (const QString& candidate : alias->second) {
            if (blocked(candidate)) continue;
            if (!first) first = candidate;
            if (std::optional<QUrl> location = url(candidate)) return ResolvedApp{candidate, location, typed};
        }
        if (!first) return std::nullopt;
        return ResolvedApp{*first, std::nullopt, typed};
    }

    if (key.contains(QLatin1Char('.')))
        if (std::optional<QUrl> location = url(typed)) return ResolvedApp{typed, location, typed};

    if (Platform::Workspace* workspace = Platform::services().workspace) {
        for (const Platform::RunningApplication& app : workspace->running()) {
            if (app.bundle.isEmpty() || blocked(app.bundle) || workspace->terminated(app.pid)) continue;
            if (app.name.toLower() != key && app.bundle.toLower() != key) continue;
            return ResolvedApp{app.bundle, app.location ? app.location : url(app.bundle),
                               app.name.isEmpty() ? typed : app.name};
        }
    }

    const std::shared_ptr<const Scan> scan = discoveredApps(true);
    const auto found = scan->byName.find(key);
    if (found != scan->byName.end() && !found->second.bundleID.isEmpty() && !blocked(found->second.bundleID))
        return found->second;
    return std::nullopt;
}

std::optional<QString> resolve(const QString& name) {
    if (std::optional<ResolvedApp> app = resolveApp(name)) return app->bundleID;
    return std::nullopt;
}

const std::set<QString>& browsers() { return platformProfile().browsers; }
const QString& editor() { return platformProfile().editor; }
const std::set<QString>& blockedBundles() { return platformProfile().blockedBundles; }
const std::set<QString>& viewOnlyBundles() { return platformProfile().viewOnlyBundles; }
const std::set<QString>& blockedNames() { return platformProfile().blockedNames; }

const std::map<QString, QString>& builtinAliases() {
    static const std::map<QString, QString> macOS = firstCandidates(platformProfile(ProfileKind::macOS));
    static const std::map<QString, QString> linuxAliases = firstCandidates(platformProfile(ProfileKind::Linux));
    return forProfile(macOS, linuxAliases);
}

const std::map<QString, std::vector<QString>>& aliasCandidates() { return platformProfile().aliases; }

}  // namespace AppCatalog

namespace Apps {

const std::vector<QString>& browsers() {
    auto list = [](ProfileKind kind) {
        const std::set<QString>& set = platformProfile(kind).browsers;
        return std::vector<QString>(set.begin(), set.end());
    };
    static const std::vector<QString> macOS = list(ProfileKind::macOS);
    static const std::vector<QString> linuxBrowsers = list(ProfileKind::Linux);
    return forProfile(macOS, linuxBrowsers);
}

const QString& editor() { return AppCatalog::editor(); }
const std::map<QString, QString>& ids() { return AppCatalog::builtinAliases(); }
std::optional<QString> id(const QString& name) { return AppCatalog::resolve(name); }
std::optional<ResolvedApp> resolveApp(const QString& name) { return AppCatalog::resolveApp(name); }
bool isControllable(const QString& bundle) { return AppCatalog::isControllable(bundle); }

}  // namespace Apps
