#pragma once

#include "Platform/Services.h"
#include "Platform/Speech.h"

#include <QString>

// Whether dictation can run: the declared usage texts and the two grants, as they stand.
struct SpeechPermissionStatus {
    bool hasUsageDescriptions = false;
    Platform::Authorization speechStatus = Platform::Authorization::notDetermined;
    Platform::Authorization micStatus = Platform::Authorization::notDetermined;
    // Whose sentences detail() gives, and the locale dictation recognises (the Linux sentence names it).
    Platform::ProfileKind profile = Platform::ProfileKind::macOS;
    QString locale;

    bool isReady() const;
    QString detail() const;
    bool operator==(const SpeechPermissionStatus&) const = default;
};
