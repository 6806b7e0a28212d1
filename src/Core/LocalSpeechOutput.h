#pragma once

// Speech output through the platform's synthesizer, in the voice for "zh-CN".

#include "Platform/Speech.h"

#include <QString>

#include <functional>
#include <optional>

class SpeechOutput {
public:
    // Gives the next text to speak, or nullopt at the end of the stream.
    using TextStream = std::function<std::optional<QString>()>;
    virtual ~SpeechOutput() = default;
    virtual void speak(const TextStream& texts) = 0;
};

class LocalSpeechOutput final : public SpeechOutput {
public:
    explicit LocalSpeechOutput(Platform::SpeechSynthesizer& synthesizer);

    // Queues every non-empty text of the stream (trimmed) and returns at the stream's end, while the
    // queue may still be speaking. Runs on the calling task's thread: its cancellation silences the output
    // at once and ends the call with Cancelled.
    void speak(const TextStream& texts) override;
    // Stops speaking at once, if speaking.
    void stopImmediate();

private:
    Platform::SpeechSynthesizer& synthesizer_;
};
