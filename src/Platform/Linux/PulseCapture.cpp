#include "Platform/Linux/PulseCapture.h"

#include "Platform/Linux/PulseConnection.h"

#include <pulse/pulseaudio.h>


namespace Platform::Linux {

struct PulseCapture::Recording {
    std::unique_ptr<PulseConnection> connection;
    pa_stream* stream = nullptr;
    Buffer onBuffer;
    std::size_t frameBytes = 2;

    ~Recording() {
        if (stream) {
            pa_threaded_mainloop_lock(connection->loop());
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            pa_threaded_mainloop_unlock(connection->loop());
        }
        // the connection's destructor stops the loop thread, after which no callback runs
    }

    static void read(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<Recording*>(data);
        const void* samples = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &samples, &bytes) < 0 || bytes == 0) return;
            if (samples && self->onBuffer) {
                self->onBuffer(static_cast<const std::int16_t*>(samples), bytes / self->frameBytes);
            }
            pa_stream_drop(stream);
        }
    }
};

PulseCapture::PulseCapture() = default;

PulseCapture::~PulseCapture() { stop(); }

Authorization PulseCapture::microphoneStatus() {
    int error = PA_OK;
    std::unique_ptr<PulseConnection> connection = PulseConnection::open(&error);
    if (!connection) return error == PA_ERR_ACCESS ? Authorization::denied : Authorization::notDetermined;
    return connection->hasMicrophone() ? Authorization::authorized : Authorization::notDetermined;
}

void PulseCapture::requestAccess(std::function<void(bool granted)> answer) {
    int error = PA_OK;
    const bool refused = !PulseConnection::open(&error) && error == PA_ERR_ACCESS;
    answer(!refused);
}

AudioFormat PulseCapture::inputFormat() {
    int error = PA_OK;
    std::unique_ptr<PulseConnection> connection = PulseConnection::open(&error);
    if (!connection || !connection->hasMicrophone()) return {};
    return {16000, 1};
}

bool PulseCapture::start(const AudioFormat& format, std::size_t blockFrames, Buffer onBuffer) {
    stop();
    if (!(format.sampleRate > 0 && format.channels >= 1)) return false;
    int error = PA_OK;
    auto recording = std::make_unique<Recording>();
    recording->connection = PulseConnection::open(&error);
    if (!recording->connection) return false;
    recording->onBuffer = std::move(onBuffer);
    recording->frameBytes = 2 * std::size_t(format.channels);

    const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, std::uint32_t(format.sampleRate), std::uint8_t(format.channels)};
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(blockFrames * recording->frameBytes);

    pa_threaded_mainloop* loop = recording->connection->loop();
    pa_threaded_mainloop_lock(loop);
    recording->stream = pa_stream_new(recording->connection->context(), "Dictation", &sampleSpec, nullptr);
    bool ready = false;
    if (recording->stream) {
        pa_stream_set_state_callback(
            recording->stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
            loop);
        pa_stream_set_read_callback(recording->stream, &Recording::read, recording.get());
        if (pa_stream_connect_record(recording->stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) == 0) {
            pa_stream_state_t state;
            while ((state = pa_stream_get_state(recording->stream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state)) {
                pa_threaded_mainloop_wait(loop);
            }
            ready = state == PA_STREAM_READY;
        }
    }
    pa_threaded_mainloop_unlock(loop);
    if (!ready) return false;  // the recording's destructor releases what was made
    std::lock_guard guard(mutex_);
    recording_ = std::move(recording);
    return true;
}

void PulseCapture::stop() {
    std::unique_ptr<Recording> recording;
    {
        std::lock_guard guard(mutex_);
        recording = std::move(recording_);
    }
}

}  // namespace Platform::Linux
