#include "Core/LocalSpeechInput.h"

#include "Core/HealthTexts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

using Platform::Authorization;

struct Transcripts::Channel {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<QString> texts;
    bool closed = false;

    void push(const QString& text) {
        {
            std::lock_guard guard(mutex);
            texts.push_back(text);
        }
        changed.notify_all();
    }
    void close() {
        {
            std::lock_guard guard(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

// The input's fields, shared with the work it launches, which holds them weakly: once the input is gone,
// late answers and results find nothing and end.
struct SpeechInputState {
    Platform::SpeechServices services;

    std::mutex lock;  // guards the fields below
    QUuid session = QUuid::createUuid();
    std::shared_ptr<Platform::SpeechRecognizer> recognizer;
    std::shared_ptr<Platform::RecognitionRequest> request;
    std::unique_ptr<Platform::RecognitionTask> task;
    std::shared_ptr<Transcripts::Channel> continuation;
    bool tapInstalled = false;

    bool current(const QUuid& token) {
        std::lock_guard guard(lock);
        return session == token;
    }

    void stop() {
        std::shared_ptr<Platform::SpeechRecognizer> oldRecognizer;
        std::shared_ptr<Platform::RecognitionRequest> oldRequest;
        std::unique_ptr<Platform::RecognitionTask> oldTask;
        bool tap = false;
        {
            std::lock_guard guard(lock);
            session = QUuid::createUuid();
            tap = std::exchange(tapInstalled, false);
            oldRequest = std::move(request);
            oldTask = std::move(task);
            oldRecognizer = std::move(recognizer);
        }
        if (tap && services.capture) services.capture->stop();
        if (oldRequest) oldRequest->endAudio();
        if (oldTask) oldTask->cancel();
    }
};

namespace {

// One dictation session: its token and what the caller asked for.
struct Session {
    QUuid token;
    QString locale;
    LocalSpeechInput::Partial onPartial;
    LocalSpeechInput::Finish onFinish;
    LocalSpeechInput::Error onError;
    const HealthTexts* texts = nullptr;

    void fail(const QString& message) const {
        if (onError) onError(message);
    }
};

using Weak = std::weak_ptr<SpeechInputState>;
using SessionPtr = std::shared_ptr<const Session>;

void onMain(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The recogniser's results and errors, on the main thread.
void deliver(const Weak& weak, const SessionPtr& session, const std::optional<Platform::RecognitionResult>& result,
             const std::optional<QString>& error) {
    std::shared_ptr<SpeechInputState> input = weak.lock();
    if (!input || !input->current(session->token)) return;
    if (result) {
        if (session->onPartial) session->onPartial(result->text);
        std::shared_ptr<Transcripts::Channel> continuation;
        {
            std::lock_guard guard(input->lock);
            continuation = input->continuation;
        }
        if (continuation) continuation->push(result->text);
    }
    if (error) {
        input->stop();
        session->fail(session->texts->startInterrupted);
    } else if (result && result->isFinal) {
        input->stop();
        if (session->onFinish) session->onFinish();
    }
}

// Steps after both grants: the recogniser, the capture and the recognition task.
void listen(const Weak& weak, const SessionPtr& session) {
    std::shared_ptr<SpeechInputState> input = weak.lock();
    if (!input || !input->current(session->token)) return;
    const Platform::SpeechServices& services = input->services;

    std::shared_ptr<Platform::SpeechRecognizer> recognizer;
    if (services.recognition) recognizer = services.recognition->recognizer(session->locale);
    if (!recognizer || !recognizer->available()) return session->fail(session->texts->startRecognizerUnavailable);

    std::shared_ptr<Platform::RecognitionRequest> request =
        recognizer->makeRequest(true, recognizer->supportsOnDeviceRecognition());
    if (!request) return session->fail(session->texts->startRecognizerUnavailable);

    const Platform::AudioFormat format = services.capture ? services.capture->inputFormat() : Platform::AudioFormat{};
    if (!(format.sampleRate > 0 && format.channels >= 1)) {
        input->stop();
        return session->fail(session->texts->startNoMicrophone);
    }

    {
        std::lock_guard guard(input->lock);
        if (input->session != session->token) return;
        input->request = request;
        input->recognizer = recognizer;
        input->tapInstalled = true;
    }
    // The capture thread touches nothing but the request it was given.
    const bool started = services.capture->start(format, 1024, [request](const std::int16_t* samples, std::size_t frames) {
        request->append(samples, frames);
    });
    if (!started) {
        input->stop();
        return session->fail(session->texts->startCaptureFailed);
    }
    if (!input->current(session->token)) {
        // stopped from another thread while the capture started
        services.capture->stop();
        return;
    }

    std::unique_ptr<Platform::RecognitionTask> task = recognizer->recognize(
        request, [weak, session](std::optional<Platform::RecognitionResult> result, std::optional<QString> error) {
            onMain([weak, session, result = std::move(result), error = std::move(error)] {
                deliver(weak, session, result, error);
            });
        });
    {
        std::lock_guard guard(input->lock);
        if (input->session == session->token) {
            input->task = std::move(task);
            return;
        }
    }
    if (task) task->cancel();
}

void afterSpeechAnswer(const Weak& weak, const SessionPtr& session, Authorization answer) {
    std::shared_ptr<SpeechInputState> input = weak.lock();
    if (!input || !input->current(session->token)) return;
    if (answer != Authorization::authorized) return session->fail(session->texts->startSpeechUnauthorized);
    if (!input->services.capture) return session->fail(session->texts->startMicRefused);
    input->services.capture->requestAccess([weak, session](bool granted) {
        onMain([weak, session, granted] {
            std::shared_ptr<SpeechInputState> input = weak.lock();
            if (!input || !input->current(session->token)) return;
            if (!granted) return session->fail(session->texts->startMicRefused);
            listen(weak, session);
        });
    });
}

}  // namespace

Transcripts::Transcripts(std::shared_ptr<Channel> channel, std::weak_ptr<SpeechInputState> input)
    : channel_(std::move(channel)), input_(std::move(input)) {}

Transcripts::Transcripts(Transcripts&&) noexcept = default;
Transcripts& Transcripts::operator=(Transcripts&& other) noexcept {
    if (this != &other) {
        Transcripts ended(std::move(*this));
        channel_ = std::move(other.channel_);
        input_ = std::move(other.input_);
    }
    return *this;
}

Transcripts::~Transcripts() {
    if (!channel_) return;
    if (std::shared_ptr<SpeechInputState> input = input_.lock()) {
        {
            std::lock_guard guard(input->lock);
            if (input->continuation == channel_) input->continuation.reset();
        }
        input->stop();
    }
}

std::optional<QString> Transcripts::next(std::stop_token token) {
    if (!channel_) return std::nullopt;
    std::unique_lock guard(channel_->mutex);
    channel_->changed.wait(guard, token, [&] { return !channel_->texts.empty() || channel_->closed; });
    if (channel_->texts.empty()) return std::nullopt;
    QString text = std::move(channel_->texts.front());
    channel_->texts.pop_front();
    return text;
}

LocalSpeechInput::LocalSpeechInput(const Platform::SpeechServices& services)
    : state_(std::make_shared<SpeechInputState>()) {
    state_->services = services;
}

LocalSpeechInput::~LocalSpeechInput() {
    state_->stop();
    std::shared_ptr<Transcripts::Channel> continuation;
    {
        std::lock_guard guard(state_->lock);
        continuation = std::move(state_->continuation);
    }
    if (continuation) continuation->close();
}

SpeechPermissionStatus LocalSpeechInput::permissionStatus(const Platform::SpeechServices& services) {
    SpeechPermissionStatus status;
    status.profile = services.profile;
    status.hasUsageDescriptions = !services.recognition || services.recognition->hasUsageDescriptions();
    status.speechStatus = services.recognition ? services.recognition->speechStatus() : Authorization::restricted;
    status.micStatus = services.capture ? services.capture->microphoneStatus() : Authorization::restricted;
    if (services.recognition) status.locale = services.recognition->dictationLocale();
    return status;
}

SpeechPermissionStatus LocalSpeechInput::permissionStatus() const { return permissionStatus(state_->services); }

QString LocalSpeechInput::defaultLocale() const {
    if (state_->services.recognition) {
        const QString locale = state_->services.recognition->dictationLocale();
        if (!locale.isEmpty()) return locale;
    }
    return QStringLiteral("zh-CN");
}

void LocalSpeechInput::start(Partial onPartial, Finish onFinish, Error onError) {
    start(defaultLocale(), std::move(onPartial), std::move(onFinish), std::move(onError));
}

void LocalSpeechInput::start(const QString& locale, Partial onPartial, Finish onFinish, Error onError) {
    stop();
    const Platform::SpeechServices& services = state_->services;
    const HealthTexts& texts = healthTexts(services.profile);
    if (services.recognition && !services.recognition->hasUsageDescriptions()) {
        if (onError) onError(texts.startUsageMissing);
        return;
    }
    auto session = std::make_shared<Session>();
    {
        std::lock_guard guard(state_->lock);
        session->token = state_->session;
    }
    session->locale = locale;
    session->onPartial = std::move(onPartial);
    session->onFinish = std::move(onFinish);
    session->onError = std::move(onError);
    session->texts = &texts;

    Weak weak = state_;
    SessionPtr shared = session;
    onMain([weak, shared] {
        // Asks even when a newer start has come in the meantime: the answer is checked against the token.
        std::shared_ptr<SpeechInputState> input = weak.lock();
        if (!input) return;
        if (!input->services.recognition) return afterSpeechAnswer(weak, shared, Authorization::restricted);
        input->services.recognition->requestAuthorization([weak, shared](Authorization answer) {
            onMain([weak, shared, answer] { afterSpeechAnswer(weak, shared, answer); });
        });
    });
}

void LocalSpeechInput::stop() { state_->stop(); }

Transcripts LocalSpeechInput::transcripts() {
    auto channel = std::make_shared<Transcripts::Channel>();
    {
        std::lock_guard guard(state_->lock);
        state_->continuation = channel;
    }
    return Transcripts(channel, state_);
}
