#pragma once

// Dictation and speech output on the device: audio capture from the default input source, a speech
// recogniser for a locale that never leaves the machine, and a synthesizer with an immediate stop.

#include "Platform/Services.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {

// A grant's state, as the platform reports it.
enum class Authorization { notDetermined, denied, restricted, authorized };

// Signed 16-bit PCM; sampleRate 0 or no channels means "no usable input".
struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

// The default input source (the microphone).
class AudioCapture {
public:
    // Interleaved samples of `frames` frames in the format capture started with.
    using Buffer = std::function<void(const std::int16_t* samples, std::size_t frames)>;

    virtual ~AudioCapture() = default;

    // The microphone grant as it stands; asks for nothing.
    virtual Authorization microphoneStatus() = 0;
    // Asks for the grant where the platform asks (may prompt) and calls `answer` once, on any thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;

    // The format the default input source delivers in; no channels when there is no input source.
    virtual AudioFormat inputFormat() = 0;
    // Starts capturing the default input in `format`, calling `onBuffer` on the capture's own thread with
    // blocks of about `blockFrames` frames. Replaces a capture still running. false when capture cannot
    // start (onBuffer is then never called).
    virtual bool start(const AudioFormat& format, std::size_t blockFrames, Buffer onBuffer) = 0;
    // Ends the capture; when it returns, onBuffer is not running and is never called again. Safe at any
    // time, any number of times.
    virtual void stop() = 0;
};

// One recognised text; the final one ends the recognition.
struct RecognitionResult {
    QString text;
    bool isFinal = false;
    bool operator==(const RecognitionResult&) const = default;
};

// The audio of one recognition. Thread-safe: the capture thread appends while the recogniser reads.
class RecognitionRequest {
public:
    virtual ~RecognitionRequest() = default;
    // Samples in the capture's format.
    virtual void append(const std::int16_t* samples, std::size_t frames) = 0;
    // No more audio will come.
    virtual void endAudio() = 0;
};

// A running recognition.
class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    // Ends the recognition at once; when it returns the handler is not running and is never called again.
    // Idempotent; the destructor cancels too.
    virtual void cancel() = 0;
};

// A recogniser for one locale.
class SpeechRecognizer {
public:
    // Runs on the recogniser's own thread: a result, an error text (not for users), or both.
    using Handler = std::function<void(std::optional<RecognitionResult> result, std::optional<QString> error)>;

    virtual ~SpeechRecognizer() = default;
    // The recogniser can work now.
    virtual bool available() = 0;
    virtual bool supportsOnDeviceRecognition() = 0;
    // A request for audio appended later; partial results are reported when asked for; with
    // `requiresOnDevice` no audio ever leaves the machine.
    virtual std::shared_ptr<RecognitionRequest> makeRequest(bool reportPartialResults, bool requiresOnDevice) = 0;
    // Recognises the request's audio (one request at a time). Results come in order; a final result or an
    // error is the last call.
    virtual std::unique_ptr<RecognitionTask> recognize(std::shared_ptr<RecognitionRequest> request,
                                                       Handler handler) = 0;
};

// The platform's speech recognition service and its grant.
class SpeechRecognition {
public:
    virtual ~SpeechRecognition() = default;
    // The application declares why it uses the microphone and speech recognition.
    virtual bool hasUsageDescriptions() = 0;
    // The recognition grant as it stands; asks for nothing.
    virtual Authorization speechStatus() = 0;
    // Asks for the grant where the platform asks (may prompt) and calls `answer` once, on any thread.
    virtual void requestAuthorization(std::function<void(Authorization)> answer) = 0;
    // The locale dictation uses unless told otherwise.
    virtual QString dictationLocale() = 0;
    // A recogniser for `locale` ("zh-CN", "en-US"); null when the platform has none for it.
    virtual std::unique_ptr<SpeechRecognizer> recognizer(const QString& locale) = 0;
};

// Speech output.
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    // Queues `text` in the voice for `language` ("zh-CN") after whatever is queued; returns at once.
    virtual void speak(const QString& text, const QString& language) = 0;
    // Something is being spoken or is queued.
    virtual bool isSpeaking() = 0;
    // Silences the output at once and drops the queue; when it returns, nothing more is heard.
    virtual void stopImmediate() = 0;
};

// What dictation and speech output use, and which platform's sentences they show.
struct SpeechServices {
    AudioCapture* capture = nullptr;
    SpeechRecognition* recognition = nullptr;
    SpeechSynthesizer* synthesizer = nullptr;
    ProfileKind profile = ProfileKind::macOS;
};

}  // namespace Platform
