#pragma once

// Speech output with espeak-ng, played through the desktop's sound server (libpulse). Utterances are
// spoken in order on a thread of their own; sound is produced in 20 ms blocks and written as the server
// takes it, and a stop closes the stream at once, without waiting for room or for what is queued. "zh-CN" speaks with the voice "cmn". espeak-ng's state is process-wide, so synthesizers take
// turns.

#include "Platform/Speech.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Platform::Linux {

class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    EspeakSynthesizer();
    ~EspeakSynthesizer() override;
    EspeakSynthesizer(const EspeakSynthesizer&) = delete;
    EspeakSynthesizer& operator=(const EspeakSynthesizer&) = delete;

    void speak(const QString& text, const QString& language) override;
    bool isSpeaking() override;
    // Returns once the sound server's stream is closed.
    void stopImmediate() override;

    // The espeak-ng voice for a language tag.
    static QByteArray voiceFor(const QString& language);

    struct Playback;

private:
    void run();

    struct Utterance {
        QString text, language;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Utterance> queue_;
    bool playing_ = false;
    std::atomic<std::uint64_t> generation_{0};  // a stop starts a new one; sound of an older one is dropped
    std::atomic<bool> quit_{false};
    class Speaker;
    Speaker* speaker_ = nullptr;  // the open stream, woken by a stop; under mutex_
    std::thread worker_;
};

}  // namespace Platform::Linux
