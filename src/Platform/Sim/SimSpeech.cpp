#include "Platform/Sim/SimSpeech.h"

#include <deque>
#include <thread>

namespace Sim {

using Platform::Authorization;

Authorization SimAudioCapture::microphoneStatus() {
    std::lock_guard guard(mutex_);
    return status_;
}

void SimAudioCapture::requestAccess(std::function<void(bool granted)> answer) {
    bool granted;
    {
        std::lock_guard guard(mutex_);
        ++accessRequests_;
        granted = grant_;
    }
    answer(granted);
}

Platform::AudioFormat SimAudioCapture::inputFormat() {
    std::lock_guard guard(mutex_);
    return format_;
}

bool SimAudioCapture::start(const Platform::AudioFormat&, std::size_t, Buffer onBuffer) {
    std::lock_guard guard(mutex_);
    ++starts_;
    if (startFails_) return false;
    buffer_ = std::move(onBuffer);
    return true;
}

void SimAudioCapture::stop() {
    std::lock_guard guard(mutex_);
    buffer_ = nullptr;
}

void SimAudioCapture::setStatus(Authorization status) {
    std::lock_guard guard(mutex_);
    status_ = status;
}

void SimAudioCapture::setGrant(bool granted) {
    std::lock_guard guard(mutex_);
    grant_ = granted;
}

void SimAudioCapture::setFormat(Platform::AudioFormat format) {
    std::lock_guard guard(mutex_);
    format_ = format;
}

void SimAudioCapture::setStartFails(bool fails) {
    std::lock_guard guard(mutex_);
    startFails_ = fails;
}

bool SimAudioCapture::feed(const std::vector<std::int16_t>& samples) {
    // Holding the lock while the handler runs is what makes stop() wait for a running buffer.
    std::lock_guard guard(mutex_);
    if (!buffer_) return false;
    buffer_(samples.data(), samples.size() / std::max(1, format_.channels));
    return true;
}

bool SimAudioCapture::running() const {
    std::lock_guard guard(mutex_);
    return bool(buffer_);
}

int SimAudioCapture::starts() const {
    std::lock_guard guard(mutex_);
    return starts_;
}

int SimAudioCapture::accessRequests() const {
    std::lock_guard guard(mutex_);
    return accessRequests_;
}

struct SimSpeechRecognition::Shared {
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
    Request(std::shared_ptr<SimSpeechRecognition::Shared> shared, std::size_t index)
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
    std::shared_ptr<SimSpeechRecognition::Shared> shared_;
    std::size_t index_;
};

class Task final : public Platform::RecognitionTask {
public:
    Task(std::shared_ptr<SimSpeechRecognition::Shared> shared, std::shared_ptr<Platform::SpeechRecognizer::Handler> handler)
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
    std::shared_ptr<SimSpeechRecognition::Shared> shared_;
    std::shared_ptr<Platform::SpeechRecognizer::Handler> handler_;
    bool done_ = false;
};

class Recognizer final : public Platform::SpeechRecognizer {
public:
    explicit Recognizer(std::shared_ptr<SimSpeechRecognition::Shared> shared) : shared_(std::move(shared)) {}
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
    std::shared_ptr<SimSpeechRecognition::Shared> shared_;
};

}  // namespace

SimSpeechRecognition::SimSpeechRecognition() : shared_(std::make_shared<Shared>()) {}
SimSpeechRecognition::~SimSpeechRecognition() = default;

bool SimSpeechRecognition::hasUsageDescriptions() {
    std::lock_guard guard(shared_->mutex);
    return shared_->usage;
}

Authorization SimSpeechRecognition::speechStatus() {
    std::lock_guard guard(shared_->mutex);
    return shared_->status;
}

void SimSpeechRecognition::requestAuthorization(std::function<void(Authorization)> answer) {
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

QString SimSpeechRecognition::dictationLocale() {
    std::lock_guard guard(shared_->mutex);
    return shared_->locale;
}

std::unique_ptr<Platform::SpeechRecognizer> SimSpeechRecognition::recognizer(const QString& locale) {
    std::lock_guard guard(shared_->mutex);
    if (!shared_->locales.count(locale)) return nullptr;
    return std::make_unique<Recognizer>(shared_);
}

void SimSpeechRecognition::setUsageDescriptions(bool present) {
    std::lock_guard guard(shared_->mutex);
    shared_->usage = present;
}

void SimSpeechRecognition::setStatus(Authorization status) {
    std::lock_guard guard(shared_->mutex);
    shared_->status = status;
}

void SimSpeechRecognition::holdAuthorization(bool hold) {
    std::lock_guard guard(shared_->mutex);
    shared_->hold = hold;
}

bool SimSpeechRecognition::answerAuthorization(Authorization answer) {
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

int SimSpeechRecognition::authorizationRequests() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->authorizationRequests;
}

void SimSpeechRecognition::setDictationLocale(QString locale) {
    std::lock_guard guard(shared_->mutex);
    shared_->locale = std::move(locale);
}

void SimSpeechRecognition::setLocales(std::set<QString> locales) {
    std::lock_guard guard(shared_->mutex);
    shared_->locales = std::move(locales);
}

void SimSpeechRecognition::setAvailable(bool available) {
    std::lock_guard guard(shared_->mutex);
    shared_->available = available;
}

void SimSpeechRecognition::setOnDevice(bool onDevice) {
    std::lock_guard guard(shared_->mutex);
    shared_->onDevice = onDevice;
}

bool SimSpeechRecognition::deliver(std::optional<Platform::RecognitionResult> result, std::optional<QString> error) {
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

bool SimSpeechRecognition::taskRunning() const {
    std::lock_guard guard(shared_->mutex);
    return bool(shared_->handler);
}

int SimSpeechRecognition::tasksStarted() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->started;
}

int SimSpeechRecognition::tasksCancelled() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->cancelled;
}

std::vector<SimRequestLog> SimSpeechRecognition::requests() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->requests;
}

void SimSpeechSynthesizer::speak(const QString& text, const QString& language) {
    std::lock_guard guard(mutex_);
    spoken_.push_back({text, language});
    speaking_ = true;
}

bool SimSpeechSynthesizer::isSpeaking() {
    std::lock_guard guard(mutex_);
    return speaking_;
}

void SimSpeechSynthesizer::stopImmediate() {
    std::lock_guard guard(mutex_);
    ++stops_;
    speaking_ = false;
}

std::vector<SimSpeechSynthesizer::Utterance> SimSpeechSynthesizer::spoken() const {
    std::lock_guard guard(mutex_);
    return spoken_;
}

int SimSpeechSynthesizer::stops() const {
    std::lock_guard guard(mutex_);
    return stops_;
}

void SimSpeechSynthesizer::finish() {
    std::lock_guard guard(mutex_);
    speaking_ = false;
}

}  // namespace Sim
