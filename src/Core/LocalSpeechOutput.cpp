#include "Core/LocalSpeechOutput.h"

#include "Core/Task.h"

#include <stop_token>

LocalSpeechOutput::LocalSpeechOutput(Platform::SpeechSynthesizer& synthesizer) : synthesizer_(synthesizer) {}

void LocalSpeechOutput::speak(const TextStream& texts) {
    const std::stop_token token = currentStopToken();
    std::stop_callback silence(token, [this] { synthesizer_.stopImmediate(); });
    while (std::optional<QString> text = texts()) {
        if (token.stop_requested()) throw Cancelled();
        const QString line = text->trimmed();
        if (!line.isEmpty()) synthesizer_.speak(line, QStringLiteral("zh-CN"));
    }
}

void LocalSpeechOutput::stopImmediate() {
    if (synthesizer_.isSpeaking()) synthesizer_.stopImmediate();
}
