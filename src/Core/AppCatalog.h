#pragma once

// Which installed application a name means, where an application lives, and whether the agent may operate it.

#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <set>
#include <vector>

struct ResolvedApp {
    QString bundleID;
    std::optional<QUrl> url;
    QString displayName;
    bool operator==(const ResolvedApp&) const = default;
};

namespace AppCatalog {

bool isControllable(const QString& bundle);
std::optional<ResolvedApp> resolveApp(const QString& name);
std::optional<QString> resolve(const QString& name);
std::optional<QUrl> url(const QString& bundle);  // url(for:)

const std::set<QString>& browsers();
const QString& editor();
const std::set<QString>& blockedBundles();
const std::set<QString>& viewOnlyBundles();
const std::set<QString>& blockedNames();
const std::map<QString, QString>& builtinAliases();  // each name's first candidate
// Each built-in name's candidate identifiers: the first installed one wins, else the first.
const std::map<QString, std::vector<QString>>& aliasCandidates();

}  // namespace AppCatalog

// A thin facade over the catalogue.
namespace Apps {

const std::vector<QString>& browsers();
const QString& editor();
const std::map<QString, QString>& ids();
std::optional<QString> id(const QString& name);
std::optional<ResolvedApp> resolveApp(const QString& name);
bool isControllable(const QString& bundle);

}  // namespace Apps
