#include "Core/SpeechPermissionStatus.h"

#include "Core/HealthTexts.h"

using Platform::Authorization;

namespace {

bool refused(Authorization status) {
    return status == Authorization::denied || status == Authorization::restricted;
}

}  // namespace

bool SpeechPermissionStatus::isReady() const {
    return hasUsageDescriptions && speechStatus == Authorization::authorized && micStatus == Authorization::authorized;
}

QString SpeechPermissionStatus::detail() const {
    const HealthTexts& texts = healthTexts(profile);
    if (!hasUsageDescriptions) return texts.usageMissing;
    if (refused(speechStatus)) return texts.speechOrMicDenied;
    if (refused(micStatus)) return texts.speechMicDenied;
    if (speechStatus == Authorization::authorized && micStatus == Authorization::authorized) {
        return texts.speechReady.contains(QLatin1String("%1")) ? texts.speechReady.arg(locale) : texts.speechReady;
    }
    return texts.speechUndetermined;
}
