#pragma once

// The desktop session's sound server (scripts/desktop-session.sh): the null sink "out", and the pipe
// source "mic" that hears what is written into $TALVORIN_MIC_FIFO as 16 kHz mono s16le PCM.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace e2e {

// Runs pactl with `arguments`; its output, or nullopt when it failed.
inline std::optional<QString> pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The playback streams the sound server is playing into its sinks right now.
inline int sinkInputs() {
    const std::optional<QString> list = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    return list ? int(list->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) : -1;
}

// Recording streams from the sources.
inline int sourceOutputs() {
    const std::optional<QString> list =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    return list ? int(list->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) : -1;
}

inline QString micFifo() { return qEnvironmentVariable("TALVORIN_MIC_FIFO"); }

// Skips the test outside the desktop session, which has the sound server and the microphone's pipe.
#define REQUIRE_SOUND()                                                                              \
    do {                                                                                             \
        if (e2e::micFifo().isEmpty() || !e2e::pactl({QStringLiteral("info")}))                       \
            GTEST_SKIP() << "no sound server: run in the desktop session";                           \
    } while (0)

// espeak-ng's English voice saying `text`, as 16 kHz mono samples (espeak-ng writes a WAV, sox resamples it).
inline std::vector<std::int16_t> spoken(const QString& text) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("command.wav")), raw = dir.filePath(QStringLiteral("command.raw"));
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), wav, text}) != 0)
        return {};
    if (QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                                  QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                                  QStringLiteral("-e"), QStringLiteral("signed-integer"),
                                                  QStringLiteral("-t"), QStringLiteral("raw"), raw}) != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<std::int16_t> samples(std::size_t(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// Plays samples into the microphone at the pace a real one would hear them, on a thread of its own:
// `before` seconds of silence, the samples, then `after` seconds of silence. spokenUntil() is the
// steady-clock time the last spoken sample went in.
class MicFeed {
public:
    MicFeed(std::vector<std::int16_t> samples, double before, double after) {
        std::vector<std::int16_t> all(std::size_t(before * 16000), 0);
        all.insert(all.end(), samples.begin(), samples.end());
        const std::size_t spokenEnd = all.size();
        all.resize(all.size() + std::size_t(after * 16000), 0);
        thread_ = std::thread([this, all = std::move(all), spokenEnd] {
            const int fd = ::open(micFifo().toLocal8Bit().constData(), O_WRONLY);
            if (fd < 0) return;
            const std::size_t block = 1600;  // 100 ms
            auto next = std::chrono::steady_clock::now();
            for (std::size_t at = 0; at < all.size() && !stop_; at += block) {
                const std::size_t n = std::min(block, all.size() - at);
                if (::write(fd, all.data() + at, n * 2) < 0) break;
                if (at + n >= spokenEnd && at < spokenEnd) spokenUntil_ = std::chrono::steady_clock::now();
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);
            }
            ::close(fd);
        });
    }
    ~MicFeed() {
        stop_ = true;
        thread_.join();
    }
    std::chrono::steady_clock::time_point spokenUntil() const { return spokenUntil_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::chrono::steady_clock::time_point> spokenUntil_{};
    std::thread thread_;
};

}  // namespace e2e
