#include "Platform/Linux/EspeakSynthesizer.h"

#include "Platform/Linux/PulseConnection.h"

#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <memory>

namespace Platform::Linux {

namespace {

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

// A playback stream on a connection of its own. Writes wait for room in the server's buffer; a stop wakes
// them, and closing the stream silences it without draining.
class EspeakSynthesizer::Speaker {
public:
    static std::unique_ptr<Speaker> open(int rate) {
        int error = 0;
        auto speaker = std::unique_ptr<Speaker>(new Speaker);
        speaker->connection_ = PulseConnection::open(&error);
        if (!speaker->connection_) return nullptr;
        pa_threaded_mainloop* loop = speaker->connection_->loop();
        const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, std::uint32_t(rate), 1};
        // A short target keeps what is queued at the server, and so what a stop cannot take back, small.
        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(pa_usec_to_bytes(60 * 1000, &sampleSpec));
        attributes.prebuf = attributes.minreq = attributes.fragsize = std::uint32_t(-1);
        pa_threaded_mainloop_lock(loop);
        speaker->stream_ = pa_stream_new(speaker->connection_->context(), "Speech", &sampleSpec, nullptr);
        bool ready = false;
        if (speaker->stream_) {
            auto signal = [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); };
            pa_stream_set_state_callback(speaker->stream_, signal, loop);
            pa_stream_set_write_callback(
                speaker->stream_, [](pa_stream*, std::size_t, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
                loop);
            if (pa_stream_connect_playback(speaker->stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                           nullptr) == 0) {
                pa_stream_state_t state;
                while ((state = pa_stream_get_state(speaker->stream_)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state)) {
                    pa_threaded_mainloop_wait(loop);
                }
                ready = state == PA_STREAM_READY;
            }
        }
        pa_threaded_mainloop_unlock(loop);
        return ready ? std::move(speaker) : nullptr;
    }

    ~Speaker() {
        if (!stream_) return;
        pa_threaded_mainloop_lock(connection_->loop());
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        pa_threaded_mainloop_unlock(connection_->loop());
    }

    // false when `stopped` turned true first or the stream failed.
    template <class Stopped>
    bool write(const short* samples, std::size_t count, Stopped stopped) {
        pa_threaded_mainloop* loop = connection_->loop();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
        std::size_t left = count * sizeof(short);
        pa_threaded_mainloop_lock(loop);
        bool ok = true;
        while (left > 0) {
            if (stopped() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
                ok = false;
                break;
            }
            const std::size_t room = pa_stream_writable_size(stream_);
            if (room == 0 || room == std::size_t(-1)) {
                pa_threaded_mainloop_wait(loop);
                continue;
            }
            const std::size_t n = std::min(room, left);
            if (pa_stream_write(stream_, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                ok = false;
                break;
            }
            bytes += n;
            left -= n;
        }
        pa_threaded_mainloop_unlock(loop);
        return ok;
    }

    // Waits until what was written has played, or `stopped` turns true.
    template <class Stopped>
    void drain(Stopped stopped) {
        pa_threaded_mainloop* loop = connection_->loop();
        pa_threaded_mainloop_lock(loop);
        pa_operation* operation = pa_stream_drain(
            stream_, [](pa_stream*, int, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
            loop);
        if (operation) {
            while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !stopped()) pa_threaded_mainloop_wait(loop);
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        pa_threaded_mainloop_unlock(loop);
    }

    void wake() {
        pa_threaded_mainloop_lock(connection_->loop());
        pa_threaded_mainloop_signal(connection_->loop(), 0);
        pa_threaded_mainloop_unlock(connection_->loop());
    }

private:
    Speaker() = default;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
};

// The sound of the utterance being synthesized: espeak-ng's callback writes each block to the stream
// and aborts the synthesis once a stop has started a new generation.
struct EspeakSynthesizer::Playback {
    EspeakSynthesizer* owner;
    std::uint64_t generation;
    int rate;
    std::unique_ptr<Speaker>* speaker;

    bool current() const { return owner->generation_ == generation && !owner->quit_; }

    static int write(short* samples, int count, espeak_EVENT* events) {
        auto* self = events ? static_cast<Playback*>(events->user_data) : nullptr;
        if (!self) return 0;
        if (!self->current()) return 1;
        if (!samples || count <= 0) return 0;
        if (!*self->speaker) {
            std::unique_ptr<Speaker> opened = Speaker::open(self->rate);
            if (!opened) return 1;
            std::lock_guard guard(self->owner->mutex_);
            *self->speaker = std::move(opened);
            self->owner->speaker_ = self->speaker->get();
        }
        return (*self->speaker)->write(samples, std::size_t(count), [self] { return !self->current(); }) ? 0 : 1;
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
    if (speaker_) speaker_->wake();  // a write or a drain waiting on the server sees the stop
    changed_.notify_all();
    changed_.wait(guard, [this] { return !playing_; });
}

void EspeakSynthesizer::run() {
    std::unique_ptr<Speaker> stream;
    std::unique_lock guard(mutex_);
    // Called and returns with the lock held; the stream is closed outside it, since closing waits on the server.
    auto closeStream = [&] {
        speaker_ = nullptr;
        guard.unlock();
        stream.reset();
        guard.lock();
        playing_ = false;
        changed_.notify_all();
    };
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
            if (stream && !stopped) stream->drain([&playback] { return !playback.current(); });
            guard.lock();
            closeStream();
        }
    }
    closeStream();
}

}  // namespace Platform::Linux
