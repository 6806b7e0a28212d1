#pragma once

// The default input source of the desktop's sound server (PulseAudio, or PipeWire's PulseAudio service),
// read through libpulse on a threaded main loop of its own. X11 has no microphone grant: the microphone is
// authorized when the server answers and has an input source, denied when it refuses the connection. A
// sink's monitor is not a microphone.

#include "Platform/Speech.h"

#include <memory>
#include <mutex>

namespace Platform::Linux {

class PulseCapture final : public AudioCapture {
public:
    PulseCapture();
    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    Authorization microphoneStatus() override;
    // Answers at once on the calling thread: granted unless the server refuses the connection.
    void requestAccess(std::function<void(bool granted)> answer) override;
    // 16 kHz mono, the recogniser's rate (the server resamples), when there is an input source.
    AudioFormat inputFormat() override;
    bool start(const AudioFormat& format, std::size_t blockFrames, Buffer onBuffer) override;
    void stop() override;

    struct Recording;

private:
    std::mutex mutex_;
    std::unique_ptr<Recording> recording_;
};

}  // namespace Platform::Linux
