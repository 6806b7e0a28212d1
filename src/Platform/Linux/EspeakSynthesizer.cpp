#include "Platform/Linux/EspeakSynthesizer.h"

#include <espeak-ng/speak_lib.h>
#include <pulse/simple.h>

#include <atomic>
#include <memory>

namespace Platform::Linux {

namespace {

struct SimpleFree {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};
using Stream = std::unique_ptr<pa_simple, SimpleFree>;

Stream openPlayback(int rate) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, std::uint32_t(rate), 1};
    // A short target keeps what is already queued at the server, and so what a stop cannot take back, small.
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(pa_usec_to_bytes(60 * 1000, &spec));
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    int error = 0;
    return Stream(pa_simple_new(nullptr, "Talvorin", PA_STREAM_PLAYBACK, nullptr, "Speech", &spec, nullptr, &attributes,
                                &error));
}

// espeak-ng's state is process-wide: every synthesizer speaks under this lock, the library is initialised
// on the first utterance and released with the last synthesizer.
struct Engine {
    std::mutex lock;
    int synthesizers = 0;
    int rate = 0;  // > 0 once initialised

    int ready() {
        if (rate <= 0) {
            rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 20, nullptr, espeakINITIALIZE_DONT_EXIT);
            if (rate <= 0) rate = 0;
        }
        return rate;
    }
};

Engine& engine() {
    static Engine shared;
    return shared;
}

}  // namespace

// The sound of the utterance being synthesized: espeak-ng's callback writes each block to the stream
// and aborts the synthesis once a stop has started a new generation.
struct EspeakSynthesizer::Playback {
    EspeakSynthesizer* owner;
    std::uint64_t generation;
    int rate;
    Stream* stream;

    bool current() {
        std::lock_guard guard(owner->mutex_);
        return owner->generation_ == generation && !owner->quit_;
    }

    static int write(short* samples, int count, espeak_EVENT* events) {
        auto* self = events ? static_cast<Playback*>(events->user_data) : nullptr;
        if (!self) return 0;
        if (!self->current()) return 1;
        if (!samples || count <= 0) return 0;
        if (!*self->stream) *self->stream = openPlayback(self->rate);
        if (!*self->stream) return 1;
        int error = 0;
        return pa_simple_write(self->stream->get(), samples, std::size_t(count) * sizeof(short), &error) < 0 ? 1 : 0;
    }
};

EspeakSynthesizer::EspeakSynthesizer() {
    {
        std::lock_guard guard(engine().lock);
        ++engine().synthesizers;
    }
    worker_ = std::thread([this] { run(); });
}

EspeakSynthesizer::~EspeakSynthesizer() {
    {
        std::lock_guard guard(mutex_);
        quit_ = true;
        ++generation_;
        queue_.clear();
    }
    changed_.notify_all();
    worker_.join();
    std::lock_guard guard(engine().lock);
    if (--engine().synthesizers == 0 && engine().rate > 0) {
        espeak_Terminate();
        engine().rate = 0;
    }
}

QByteArray EspeakSynthesizer::voiceFor(const QString& language) {
    const QString tag = language.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (tag == QLatin1String("zh-cn") || tag == QLatin1String("zh") || tag == QLatin1String("zh-hans")) return "cmn";
    if (tag.isEmpty()) return "en";
    return tag.toLatin1();
}

void EspeakSynthesizer::speak(const QString& text, const QString& language) {
    {
        std::lock_guard guard(mutex_);
        queue_.push_back({text, language});
    }
    changed_.notify_all();
}

bool EspeakSynthesizer::isSpeaking() {
    std::lock_guard guard(mutex_);
    return playing_ || !queue_.empty();
}

void EspeakSynthesizer::stopImmediate() {
    std::unique_lock guard(mutex_);
    ++generation_;
    queue_.clear();
    changed_.notify_all();
    changed_.wait(guard, [this] { return !playing_; });
}

void EspeakSynthesizer::run() {
    Stream stream;
    std::unique_lock guard(mutex_);
    for (;;) {
        changed_.wait(guard, [this] { return quit_ || !queue_.empty(); });
        if (quit_) break;
        Utterance next = std::move(queue_.front());
        queue_.pop_front();
        playing_ = true;
        Playback playback{this, generation_, 0, &stream};
        guard.unlock();

        {
            std::lock_guard speaking(engine().lock);
            playback.rate = engine().ready();
            if (playback.rate > 0) {
                espeak_SetSynthCallback(&Playback::write);
                const QByteArray voice = voiceFor(next.language);
                if (espeak_SetVoiceByName(voice.constData()) != EE_OK) espeak_SetVoiceByName("en");
                const QByteArray text = next.text.toUtf8();
                espeak_Synth(text.constData(), std::size_t(text.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                             nullptr, &playback);
            }
        }
        const bool stopped = !playback.current();
        guard.lock();
        if (stopped || queue_.empty()) {
            // Closing without a drain is what silences a stop at once; the end of the queue plays out first.
            guard.unlock();
            if (stream && !stopped) {
                int error = 0;
                pa_simple_drain(stream.get(), &error);
            }
            stream.reset();
            guard.lock();
            playing_ = false;
            changed_.notify_all();
        }
    }
    guard.unlock();
    stream.reset();
    guard.lock();
    playing_ = false;
    changed_.notify_all();
}

}  // namespace Platform::Linux
