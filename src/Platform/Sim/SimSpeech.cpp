#include "Platform/Sim/SimSpeech.h"

#include <deque>
#include <thread>

namespace Sim {

using Platform::Authorization;

Authorization AudioCapture::microphoneStatus() {
    std::lock_guard guard(mutex_);
    return status_;
}

void AudioCapture::requestAccess(std::function<void(bool granted)> answer) {
    bool granted;
    {
        std::lock_guard guard(mutex_);
        ++accessRequests_;
        granted = grant_;
    }
    answer(granted);
}

Platform::AudioFormat AudioCapture::inputFormat() {
    std::lock_guard guard(mutex_);
    return format_;
}

bool AudioCapture::start(const Platform::AudioFormat&, std::size_t, Buffer onBuffer) {
    std::lock_guard guard(mutex_);
    ++starts_;
    if (startFails_) return false;
    buffer_ = std::move(onBuffer);
    return true;
}

void AudioCapture::stop() {
    std::lock_guard guard(mutex_);
    buffer_ = nullptr;
}

void AudioCapture::setStatus(Authorization status) {
    std::lock_guard guard(mutex_);
    status_ = status;
}

void AudioCapture::setGrant(bool granted) {
    std::lock_guard guard(mutex_);
    grant_ = granted;
}

void AudioCapture::setFormat(Platform::AudioFormat format) {
    std::lock_guard guard(mutex_);
    format_ = format;
}

void AudioCapture::setStartFails(bool fails) {
    std::lock_guard guard(mutex_);
    startFails_ = fails;
}

bool AudioCapture::feed(const std::vector<std::int16_t>& samples) {
    // Holding the lock while the handler runs is what makes stop() wait for a running buffer.
    std::lock_guard guard(mutex_);
    if (!buffer_) return false;
    buffer_(samples.data(), samples.size() / std::max(1, format_.channels));
    return true;
}

bool AudioCapture::running() const {
    std::lock_guard guard(mutex_);
    return bool(buffer_);
}

int AudioCapture::starts() const {
    std::lock_guard guard(mutex_);
    return starts_;
}

int AudioCapture::accessRequests() const {
    std::lock_guard guard(mutex_);
    return accessRequests_;
}

struct SpeechRecognition::Shared {
    mutable std::mutex mutex;
    bool usage = true;
    Authorization status = Authorization::authorized;
    bool hold = false;
    std::deque<std::function<void(Authorization)>> waiting;
    int authorizationRequests = 0;
    QString locale = QStringLiteral("zh-CN");
    std::set<QString> locales{QStringLiteral("zh-CN"), QStringLiteral("en-US")};
    bool available = true;
    bool onDevice = true;
    std::vector<SimRequestLog> requests;
    // The running task's handler; deliver() and cancel() serialise on `calling`.
    std::mutex calling;
    std::shared_ptr<Platform::SpeechRecognizer::Handler> handler;
    int started = 0;
    int cancelled = 0;
};

namespace {

class Request final : public Platform::RecognitionRequest {
public:
    Request(std::shared_ptr<SpeechRecognition::Shared> shared, std::size_t index)
        : shared_(std::move(shared)), index_(index) {}
    void append(const std::int16_t*, std::size_t frames) override {
        std::lock_guard guard(shared_->mutex);
        shared_->requests[index_].frames += frames;
    }
    void endAudio() override {
        std::lock_guard guard(shared_->mutex);
        shared_->requests[index_].ended = true;
    }

private:
    std::shared_ptr<SpeechRecognition::Shared> shared_;
    std::size_t index_;
};

class Task final : public Platform::RecognitionTask {
public:
    Task(std::shared_ptr<SpeechRecognition::Shared> shared, std::shared_ptr<Platform::SpeechRecognizer::Handler> handler)
        : shared_(std::move(shared)), handler_(std::move(handler)) {}
    ~Task() override { cancel(); }
    void cancel() override {
        std::lock_guard calling(shared_->calling);
        if (done_) return;
        done_ = true;
        std::lock_guard guard(shared_->mutex);
        if (shared_->handler == handler_) shared_->handler.reset();
        ++shared_->cancelled;
    }

private:
    std::shared_ptr<SpeechRecognition::Shared> shared_;
    std::shared_ptr<Platform::SpeechRecognizer::Handler> handler_;
    bool done_ = false;
};

class Recognizer final : public Platform::SpeechRecognizer {
public:
    explicit Recognizer(std::shared_ptr<SpeechRecognition::Shared> shared) : shared_(std::move(shared)) {}
    bool available() override {
        std::lock_guard guard(shared_->mutex);
        return shared_->available;
    }
    bool supportsOnDeviceRecognition() override {
        std::lock_guard guard(shared_->mutex);
        return shared_->onDevice;
    }
    std::shared_ptr<Platform::RecognitionRequest> makeRequest(bool partial, bool onDevice) override {
        std::lock_guard guard(shared_->mutex);
        shared_->requests.push_back({partial, onDevice, 0, false});
        return std::make_shared<Request>(shared_, shared_->requests.size() - 1);
    }
    std::unique_ptr<Platform::RecognitionTask> recognize(std::shared_ptr<Platform::RecognitionRequest>,
                                                         Handler handler) override {
        auto shared = std::make_shared<Handler>(std::move(handler));
        std::lock_guard guard(shared_->mutex);
        shared_->handler = shared;
        ++shared_->started;
        return std::make_unique<Task>(shared_, shared);
    }

private:
    std::shared_ptr<SpeechRecognition::Shared> shared_;
};

}  // namespace

SpeechRecognition::SpeechRecognition() : shared_(std::make_shared<Shared>()) {}
SpeechRecognition::~SpeechRecognition() = default;

bool SpeechRecognition::hasUsageDescriptions() {
    std::lock_guard guard(shared_->mutex);
    return shared_->usage;
}

Authorization SpeechRecognition::speechStatus() {
    std::lock_guard guard(shared_->mutex);
    return shared_->status;
}

void SpeechRecognition::requestAuthorization(std::function<void(Authorization)> answer) {
    Authorization status;
    {
        std::lock_guard guard(shared_->mutex);
        ++shared_->authorizationRequests;
        if (shared_->hold) {
            shared_->waiting.push_back(std::move(answer));
            return;
        }
        status = shared_->status;
    }
    answer(status);
}

QString SpeechRecognition::dictationLocale() {
    std::lock_guard guard(shared_->mutex);
    return shared_->locale;
}

std::unique_ptr<Platform::SpeechRecognizer> SpeechRecognition::recognizer(const QString& locale) {
    std::lock_guard guard(shared_->mutex);
    if (!shared_->locales.count(locale)) return nullptr;
    return std::make_unique<Recognizer>(shared_);
}

void SpeechRecognition::setUsageDescriptions(bool present) {
    std::lock_guard guard(shared_->mutex);
    shared_->usage = present;
}

void SpeechRecognition::setStatus(Authorization status) {
    std::lock_guard guard(shared_->mutex);
    shared_->status = status;
}

void SpeechRecognition::holdAuthorization(bool hold) {
    std::lock_guard guard(shared_->mutex);
    shared_->hold = hold;
}

bool SpeechRecognition::answerAuthorization(Authorization answer) {
    std::function<void(Authorization)> waiting;
    {
        std::lock_guard guard(shared_->mutex);
        if (shared_->waiting.empty()) return false;
        waiting = std::move(shared_->waiting.front());
        shared_->waiting.pop_front();
    }
    waiting(answer);
    return true;
}

int SpeechRecognition::authorizationRequests() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->authorizationRequests;
}

void SpeechRecognition::setDictationLocale(QString locale) {
    std::lock_guard guard(shared_->mutex);
    shared_->locale = std::move(locale);
}

void SpeechRecognition::setLocales(std::set<QString> locales) {
    std::lock_guard guard(shared_->mutex);
    shared_->locales = std::move(locales);
}

void SpeechRecognition::setAvailable(bool available) {
    std::lock_guard guard(shared_->mutex);
    shared_->available = available;
}

void SpeechRecognition::setOnDevice(bool onDevice) {
    std::lock_guard guard(shared_->mutex);
    shared_->onDevice = onDevice;
}

bool SpeechRecognition::deliver(std::optional<Platform::RecognitionResult> result, std::optional<QString> error) {
    std::lock_guard calling(shared_->calling);
    std::shared_ptr<Platform::SpeechRecognizer::Handler> handler;
    {
        std::lock_guard guard(shared_->mutex);
        handler = shared_->handler;
    }
    if (!handler) return false;
    std::thread([&] { (*handler)(std::move(result), std::move(error)); }).join();
    return true;
}

bool SpeechRecognition::taskRunning() const {
    std::lock_guard guard(shared_->mutex);
    return bool(shared_->handler);
}

int SpeechRecognition::tasksStarted() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->started;
}

int SpeechRecognition::tasksCancelled() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->cancelled;
}

std::vector<SimRequestLog> SpeechRecognition::requests() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->requests;
}

void SpeechSynthesizer::speak(const QString& text, const QString& language) {
    std::lock_guard guard(mutex_);
    spoken_.push_back({text, language});
    speaking_ = true;
}

bool SpeechSynthesizer::isSpeaking() {
    std::lock_guard guard(mutex_);
    return speaking_;
}

void SpeechSynthesizer::stopImmediate() {
    std::lock_guard guard(mutex_);
    ++stops_;
    speaking_ = false;
}

std::vector<SpeechSynthesizer::Utterance> SpeechSynthesizer::spoken() const {
    std::lock_guard guard(mutex_);
    return spoken_;
}

int SpeechSynthesizer::stops() const {
    std::lock_guard guard(mutex_);
    return stops_;
}

void SpeechSynthesizer::finish() {
    std::lock_guard guard(mutex_);
    speaking_ = false;
}

bool Readiness::accessibilityUsable() { return accessibility; }
bool Readiness::screenCaptureUsable() { return screenCapture; }
bool Readiness::inputWatchUsable() { return inputWatch; }
QString Readiness::programPath() { return path; }
Platform::CodeSignature Readiness::codeSignature() { return signature; }

}  // namespace Sim
