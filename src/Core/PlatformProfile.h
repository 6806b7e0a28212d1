#pragma once

// The platform-specific words and tables of the core: which applications are browsers, the editor, which
// applications the agent never operates or only views, and the built-in names of common applications.

#include "Platform/Services.h"

#include <QString>

#include <map>
#include <set>
#include <vector>

struct PlatformProfile {
    std::set<QString> browsers;
    QString editor;
    std::set<QString> blockedBundles;
    std::set<QString> viewOnlyBundles;
    // Whether the two lists above match identifiers in any letter case. A Linux program without a desktop
    // entry is known by its window class or executable ("XTerm", "Sakura"), which no desktop-file id spells.
    bool anyCaseIdentifiers = false;
    std::set<QString> blockedNames;  // lower case
    // Lower-case name -> candidate identifiers: the first installed one wins, else the first. One platform
    // ships the same application under several identifiers (firefox, firefox-esr, org.mozilla.firefox).
    std::map<QString, std::vector<QString>> aliases;
    // Where installed applications live; on a name shared by two applications the earlier folder wins.
    std::vector<QString> applicationFolders;
    // The model's instructions name the platform and a few of its applications.
    QString promptPlatform;
    QString promptApps;
};

const PlatformProfile& platformProfile(Platform::ProfileKind kind);

// The profile of the installed services.
const PlatformProfile& platformProfile();
