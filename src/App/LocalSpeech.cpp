#include "App/LocalSpeech.h"

void LocalDictation::start(const QString& locale, std::function<void(const QString&)> onPartial,
                           std::function<void()> onFinish, std::function<void(const QString&)> onError) {
    input_.start(locale, std::move(onPartial), std::move(onFinish), std::move(onError));
}
