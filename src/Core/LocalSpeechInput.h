#pragma once

// Dictation on the device: the default input source feeds the platform's recogniser, which never sends
// audio away when it can avoid it. One session at a time; every start and stop issues a new session token,
// and work that belongs to an older token ends without a callback.

#include "Core/SpeechPermissionStatus.h"
#include "Platform/Speech.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

struct SpeechInputState;

// A stream of every recognised text, buffered without bound. Ending it (destroying it) stops dictation.
class Transcripts {
public:
    Transcripts(Transcripts&&) noexcept;
    Transcripts& operator=(Transcripts&&) noexcept;
    ~Transcripts();

    // The next text; waits for one. nullopt when `token` stops first or the input is gone.
    std::optional<QString> next(std::stop_token token);

    struct Channel;  // the buffer the input fills

private:
    friend class LocalSpeechInput;
    Transcripts(std::shared_ptr<Channel> channel, std::weak_ptr<SpeechInputState> input);
    std::shared_ptr<Channel> channel_;
    std::weak_ptr<SpeechInputState> input_;
};

class SpeechInput {
public:
    virtual ~SpeechInput() = default;
    virtual Transcripts transcripts() = 0;
};

class LocalSpeechInput final : public SpeechInput {
public:
    using Partial = std::function<void(const QString& text)>;
    using Finish = std::function<void()>;
    using Error = std::function<void(const QString& message)>;

    // Uses `services`' capture and recognition, which outlive the input.
    explicit LocalSpeechInput(const Platform::SpeechServices& services);
    ~LocalSpeechInput() override;  // stops
    LocalSpeechInput(const LocalSpeechInput&) = delete;
    LocalSpeechInput& operator=(const LocalSpeechInput&) = delete;

    // Reads the usage texts and the grants as they stand; asks for nothing.
    static SpeechPermissionStatus permissionStatus(const Platform::SpeechServices& services);
    SpeechPermissionStatus permissionStatus() const;

    // The locale the platform dictates in: "zh-CN" where it can recognise it.
    QString defaultLocale() const;

    // Starts a session and returns at once. Call on the main thread (a Qt application must exist). Every
    // callback runs on the main thread, except that missing usage texts call onError before start returns.
    void start(const QString& locale, Partial onPartial, Finish onFinish, Error onError);
    void start(Partial onPartial, Finish onFinish, Error onError);  // in defaultLocale()
    // Ends the current session, if any; safe at any time. Does not end transcripts().
    void stop();

    Transcripts transcripts() override;

private:
    std::shared_ptr<SpeechInputState> state_;
};
