#pragma once

// The desktop's dictation and speech output as the run controller uses them.

#include "App/SideComponents.h"
#include "Core/LocalSpeechInput.h"
#include "Core/LocalSpeechOutput.h"

class LocalDictation final : public Dictation {
public:
    explicit LocalDictation(const Platform::SpeechServices& services) : input_(services) {}
    QString defaultLocale() const override { return input_.defaultLocale(); }
    void start(const QString& locale, std::function<void(const QString&)> onPartial, std::function<void()> onFinish,
               std::function<void(const QString&)> onError) override;
    void stop() override { input_.stop(); }

private:
    LocalSpeechInput input_;
};

class LocalVoice final : public SpeechVoice {
public:
    explicit LocalVoice(Platform::SpeechSynthesizer& synthesizer) : output_(synthesizer) {}
    void stopImmediate() override { output_.stopImmediate(); }

private:
    LocalSpeechOutput output_;
};
