#pragma once

// Speech for tests: a microphone a test feeds, a recogniser whose grant answers, results and errors a
// test releases and a synthesizer that records what it was asked to say. Thread-safe.

#include "Platform/Speech.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace Sim {

class SimAudioCapture final : public Platform::AudioCapture {
public:
    Platform::Authorization microphoneStatus() override;
    void requestAccess(std::function<void(bool granted)> answer) override;
    Platform::AudioFormat inputFormat() override;
    bool start(const Platform::AudioFormat& format, std::size_t blockFrames, Buffer onBuffer) override;
    void stop() override;

    void setStatus(Platform::Authorization status);
    // The answer requestAccess gives at once.
    void setGrant(bool granted);
    void setFormat(Platform::AudioFormat format);
    void setStartFails(bool fails);

    // Hands samples to the running capture's buffer handler, as the capture thread would; false when none runs.
    bool feed(const std::vector<std::int16_t>& samples);
    bool running() const;
    int starts() const;
    int accessRequests() const;

private:
    mutable std::mutex mutex_;
    Platform::Authorization status_ = Platform::Authorization::authorized;
    bool grant_ = true;
    Platform::AudioFormat format_{16000, 1};
    bool startFails_ = false;
    Buffer buffer_;
    int starts_ = 0;
    int accessRequests_ = 0;
};

// What one request received.
struct SimRequestLog {
    bool partialResults = false;
    bool onDevice = false;
    std::size_t frames = 0;
    bool ended = false;
};

class SimSpeechRecognition final : public Platform::SpeechRecognition {
public:
    SimSpeechRecognition();
    ~SimSpeechRecognition() override;

    bool hasUsageDescriptions() override;
    Platform::Authorization speechStatus() override;
    void requestAuthorization(std::function<void(Platform::Authorization)> answer) override;
    QString dictationLocale() override;
    std::unique_ptr<Platform::SpeechRecognizer> recognizer(const QString& locale) override;

    void setUsageDescriptions(bool present);
    void setStatus(Platform::Authorization status);
    // Authorization requests wait for answerAuthorization() instead of being answered at once.
    void holdAuthorization(bool hold);
    // Answers the oldest waiting request; false when none waits.
    bool answerAuthorization(Platform::Authorization answer);
    int authorizationRequests() const;
    void setDictationLocale(QString locale);
    // Locales a recogniser exists for, and whether it is available and works on the device.
    void setLocales(std::set<QString> locales);
    void setAvailable(bool available);
    void setOnDevice(bool onDevice);

    // Calls the running task's handler on a thread of its own and waits for it; false when no task runs.
    bool deliver(std::optional<Platform::RecognitionResult> result, std::optional<QString> error);
    bool taskRunning() const;
    int tasksStarted() const;
    int tasksCancelled() const;
    std::vector<SimRequestLog> requests() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

class SimSpeechSynthesizer final : public Platform::SpeechSynthesizer {
public:
    void speak(const QString& text, const QString& language) override;
    bool isSpeaking() override;
    void stopImmediate() override;

    struct Utterance {
        QString text, language;
        bool operator==(const Utterance&) const = default;
    };
    std::vector<Utterance> spoken() const;
    int stops() const;
    // The queue has been spoken to its end.
    void finish();

private:
    mutable std::mutex mutex_;
    std::vector<Utterance> spoken_;
    bool speaking_ = false;
    int stops_ = 0;
};

}  // namespace Sim
