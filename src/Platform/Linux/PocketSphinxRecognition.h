#pragma once

// Recognition on the device with pocketsphinx 5prealpha and the acoustic models installed under
// /usr/share/pocketsphinx/model (LOCALE/LOCALE, LOCALE/LOCALE.lm.bin and a pronunciation dictionary, LOCALE
// in lower case). Debian ships only en-US: dictation recognises "zh-CN" when such a model is installed,
// else en-US. There is no recognition grant on Linux: recognition is authorized when the dictation
// locale's model is installed. A result is final when the speaker falls silent after speaking.

#include "Platform/Speech.h"

#include <memory>

namespace Platform::Linux {

class PocketSphinxRecognition final : public SpeechRecognition {
public:
    // `models`: the folder of the installed models.
    explicit PocketSphinxRecognition(QString models = QStringLiteral("/usr/share/pocketsphinx/model"));
    ~PocketSphinxRecognition() override;

    bool hasUsageDescriptions() override { return true; }
    Authorization speechStatus() override;
    // Answers at once on the calling thread.
    void requestAuthorization(std::function<void(Authorization)> answer) override;
    QString dictationLocale() override;
    std::unique_ptr<SpeechRecognizer> recognizer(const QString& locale) override;

    struct Decoders;

private:
    QString models_;
    std::shared_ptr<Decoders> decoders_;
};

}  // namespace Platform::Linux
