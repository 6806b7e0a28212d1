#include "Platform/Linux/PocketSphinxRecognition.h"

#include <pocketsphinx.h>

#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform::Linux {

namespace {

struct Model {
    QString hmm, lm, dict;
};

std::optional<Model> modelFor(const QString& models, const QString& locale) {
    const QString name = locale.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String(".."))) return std::nullopt;
    const QString dir = models + QLatin1Char('/') + name;
    Model model{dir + QLatin1Char('/') + name, dir + QLatin1Char('/') + name + QStringLiteral(".lm.bin"), {}};
    for (const QString& dict : {QStringLiteral("cmudict-%1.dict"), QStringLiteral("%1.dict"), QStringLiteral("%1.dic")}) {
        const QString path = dir + QLatin1Char('/') + dict.arg(name);
        if (QFileInfo(path).isFile()) {
            model.dict = path;
            break;
        }
    }
    if (model.dict.isEmpty() || !QFileInfo(model.hmm).isDir() || !QFileInfo(model.lm).isFile()) return std::nullopt;
    return model;
}

struct DecoderFree {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using DecoderHandle = std::unique_ptr<ps_decoder_t, DecoderFree>;

DecoderHandle load(const Model& model) {
    const QByteArray hmm = model.hmm.toLocal8Bit(), lm = model.lm.toLocal8Bit(), dict = model.dict.toLocal8Bit();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!config) return nullptr;
    DecoderHandle decoder(ps_init(config));
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    return decoder;
}

// The audio of one recognition: samples the capture thread appends and the decoder's thread takes.
class AudioQueue final : public RecognitionRequest {
public:
    void append(const std::int16_t* samples, std::size_t frames) override {
        {
            std::lock_guard guard(mutex_);
            samples_.insert(samples_.end(), samples, samples + frames);
        }
        changed_.notify_all();
    }
    void endAudio() override {
        {
            std::lock_guard guard(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    // Waits for samples; false when the audio has ended and everything was taken, or `stop` asked.
    bool take(std::vector<std::int16_t>& out, const std::atomic<bool>& stop) {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return !samples_.empty() || ended_ || stop; });
        out.assign(samples_.begin(), samples_.end());
        samples_.clear();
        return !out.empty() && !stop;
    }
    void wake() { changed_.notify_all(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::int16_t> samples_;
    bool ended_ = false;
};

}  // namespace

// Loaded decoders by locale. Loading takes a moment, so it happens on the first recognition's thread.
// One recognition at a time uses a decoder.
struct PocketSphinxRecognition::Decoders {
    std::mutex mutex;
    std::map<QString, DecoderHandle> loaded;
};

namespace {

class Task final : public RecognitionTask {
public:
    Task(std::shared_ptr<PocketSphinxRecognition::Decoders> decoders, QString locale, Model model,
         std::shared_ptr<AudioQueue> audio, SpeechRecognizer::Handler handler)
        : audio_(std::move(audio)) {
        thread_ = std::thread([this, decoders = std::move(decoders), locale = std::move(locale), model = std::move(model),
                               handler = std::move(handler)] { run(*decoders, locale, model, handler); });
    }
    ~Task() override { cancel(); }
    void cancel() override {
        stop_ = true;
        audio_->wake();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run(PocketSphinxRecognition::Decoders& decoders, const QString& locale, const Model& model,
             const SpeechRecognizer::Handler& handler) {
        std::lock_guard guard(decoders.mutex);
        DecoderHandle& decoder = decoders.loaded[locale];
        if (!decoder) decoder = load(model);
        if (!decoder) {
            if (!stop_) handler(std::nullopt, QStringLiteral("the pocketsphinx model could not be loaded"));
            return;
        }
        ps_decoder_t* ps = decoder.get();
        if (ps_start_utt(ps) < 0) {
            if (!stop_) handler(std::nullopt, QStringLiteral("pocketsphinx refused to start"));
            return;
        }
        QString last;
        bool spoke = false;
        std::vector<std::int16_t> samples;
        auto hypothesis = [ps] {
            const char* text = ps_get_hyp(ps, nullptr);
            return text ? QString::fromUtf8(text).trimmed() : QString();
        };
        while (audio_->take(samples, stop_)) {
            if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE) < 0) {
                ps_end_utt(ps);
                if (!stop_) handler(std::nullopt, QStringLiteral("pocketsphinx could not process the audio"));
                return;
            }
            const bool inSpeech = ps_get_in_speech(ps);
            if (inSpeech) spoke = true;
            const QString text = hypothesis();
            if (!text.isEmpty() && text != last && !stop_) {
                last = text;
                handler(RecognitionResult{text, false}, std::nullopt);
            }
            if (spoke && !inSpeech) {
                ps_end_utt(ps);
                const QString final = hypothesis();
                if (!final.isEmpty()) {
                    if (!stop_) handler(RecognitionResult{final, true}, std::nullopt);
                    return;
                }
                // noise without words: keep listening
                spoke = false;
                last.clear();
                ps_start_utt(ps);
            }
        }
        ps_end_utt(ps);
        if (stop_) return;
        handler(RecognitionResult{hypothesis(), true}, std::nullopt);
    }

    std::shared_ptr<AudioQueue> audio_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Recognizer final : public SpeechRecognizer {
public:
    Recognizer(std::shared_ptr<PocketSphinxRecognition::Decoders> decoders, QString locale, Model model)
        : decoders_(std::move(decoders)), locale_(std::move(locale)), model_(std::move(model)) {}
    bool available() override { return true; }
    bool supportsOnDeviceRecognition() override { return true; }
    std::shared_ptr<RecognitionRequest> makeRequest(bool, bool) override { return std::make_shared<AudioQueue>(); }
    std::unique_ptr<RecognitionTask> recognize(std::shared_ptr<RecognitionRequest> request, Handler handler) override {
        auto audio = std::dynamic_pointer_cast<AudioQueue>(request);
        if (!audio) return nullptr;
        return std::make_unique<Task>(decoders_, locale_, model_, std::move(audio), std::move(handler));
    }

private:
    std::shared_ptr<PocketSphinxRecognition::Decoders> decoders_;
    QString locale_;
    Model model_;
};

}  // namespace

PocketSphinxRecognition::PocketSphinxRecognition(QString models)
    : models_(std::move(models)), decoders_(std::make_shared<Decoders>()) {}

PocketSphinxRecognition::~PocketSphinxRecognition() = default;

Authorization PocketSphinxRecognition::speechStatus() {
    return modelFor(models_, dictationLocale()) ? Authorization::authorized : Authorization::denied;
}

void PocketSphinxRecognition::requestAuthorization(std::function<void(Authorization)> answer) { answer(speechStatus()); }

QString PocketSphinxRecognition::dictationLocale() {
    const QString chinese = QStringLiteral("zh-CN"), english = QStringLiteral("en-US");
    if (modelFor(models_, chinese)) return chinese;
    if (modelFor(models_, english)) return english;
    return chinese;
}

std::unique_ptr<SpeechRecognizer> PocketSphinxRecognition::recognizer(const QString& locale) {
    std::optional<Model> model = modelFor(models_, locale);
    if (!model) return nullptr;
    return std::make_unique<Recognizer>(decoders_, locale.toLower(), std::move(*model));
}

}  // namespace Platform::Linux
