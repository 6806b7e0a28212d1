// Dictation and speech output on this machine. Run inside the desktop session (its sound server):
//   scripts/desktop-session.sh build/bench_speech_bench
// 1. The recogniser's real-time factor on espeak-ng's "open the calculator" (decode time / audio time),
//    incremental with partial results as dictation runs it, against one whole-utterance decode.
// 2. End of speech to the final transcript through the real capture (the microphone hears the command
//    at its real pace), which includes the recogniser's wait for silence.
// 3. stopImmediate() to silence (the sound server's stream gone), against ending an espeak-ng process.

#include "Core/LocalSpeechInput.h"
#include "Platform/Linux/EspeakSynthesizer.h"
#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Linux/PulseCapture.h"

#include "e2e/SoundSession.h"

#include <pocketsphinx.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool pump(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Ours: the recogniser fed block by block as fast as it takes them, partial results on.
double incrementalSeconds(Platform::SpeechRecognition& recognition, const std::vector<std::int16_t>& audio,
                          QString* final) {
    auto recognizer = recognition.recognizer(QStringLiteral("en-US"));
    auto request = recognizer->makeRequest(true, true);
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // load the decoder outside the measurement
    {
        auto warm = recognizer->recognize(recognizer->makeRequest(true, true), [](auto, auto) {});
        warm->cancel();
    }
    const auto start = Clock::now();
    auto task = recognizer->recognize(request, [&](std::optional<Platform::RecognitionResult> r, std::optional<QString>) {
        if (!r || !r->isFinal) return;
        std::lock_guard guard(mutex);
        *final = r->text;
        finished = true;
        done.notify_all();
    });
    for (std::size_t at = 0; at < audio.size(); at += 1024) request->append(audio.data() + at, std::min<std::size_t>(1024, audio.size() - at));
    request->endAudio();
    std::unique_lock guard(mutex);
    done.wait(guard, [&] { return finished; });
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The straightforward way: one decoder, the whole utterance in one call, one hypothesis at the end.
double wholeUtteranceSeconds(const std::vector<std::int16_t>& audio, QString* final) {
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", "/usr/share/pocketsphinx/model/en-us/en-us", "-lm",
                                   "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin", "-dict",
                                   "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict", "-logfn", "/dev/null", nullptr);
    ps_decoder_t* ps = ps_init(config);
    const auto start = Clock::now();
    ps_start_utt(ps);
    ps_process_raw(ps, audio.data(), audio.size(), FALSE, TRUE);
    ps_end_utt(ps);
    const char* hyp = ps_get_hyp(ps, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *final = QString::fromUtf8(hyp ? hyp : "");
    ps_free(ps);
    cmd_ln_free_r(config);
    return seconds;
}

// Through the capture: from the last spoken sample entering the microphone to onFinish.
std::optional<double> endOfSpeechToFinal(Platform::SpeechServices services, const std::vector<std::int16_t>& command,
                                         QString* final) {
    LocalSpeechInput input(services);
    bool finished = false, failed = false;
    Clock::time_point finishedAt;
    QString last;
    input.start(
        QStringLiteral("en-US"), [&](const QString& text) { last = text; },
        [&] {
            finished = true;
            finishedAt = Clock::now();
        },
        [&](const QString&) { failed = true; });
    if (!pump([] { return e2e::sourceOutputs() > 0; }, 10000)) return std::nullopt;
    e2e::MicFeed feed(command, 0.5, 3.0);
    if (!pump([&] { return finished || failed; }, 30000) || failed) return std::nullopt;
    *final = last;
    return ms(finishedAt - feed.spokenUntil());
}

Clock::duration untilSilent(const Clock::time_point since) {
    pump([] { return e2e::sinkInputs() == 0; }, 5000);
    return Clock::now() - since;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (e2e::micFifo().isEmpty()) {
        std::fprintf(stderr, "run inside scripts/desktop-session.sh\n");
        return 2;
    }
    const std::vector<std::int16_t> command = e2e::spoken(QStringLiteral("open the calculator"));
    std::vector<std::int16_t> padded(8000, 0);
    padded.insert(padded.end(), command.begin(), command.end());
    padded.resize(padded.size() + 16000, 0);
    const double audioSeconds = double(padded.size()) / 16000;

    Platform::Linux::PocketSphinxRecognition recognition;
    QString ours, peer;
    std::vector<double> incremental, whole;
    for (int i = 0; i < 5; ++i) {
        incremental.push_back(incrementalSeconds(recognition, padded, &ours) / audioSeconds);
        whole.push_back(wholeUtteranceSeconds(padded, &peer) / audioSeconds);
    }
    std::printf("recogniser real-time factor (%.2f s of audio): incremental with partials %.3f, whole utterance %.3f, "
                "ratio %.2f\n  finals: \"%s\" / \"%s\"\n",
                audioSeconds, median(incremental), median(whole), median(incremental) / median(whole),
                ours.toUtf8().constData(), peer.toUtf8().constData());

    Platform::Linux::PulseCapture capture;
    Platform::Linux::EspeakSynthesizer voice;
    std::vector<double> latency;
    QString heard;
    for (int i = 0; i < 3; ++i) {
        if (std::optional<double> l = endOfSpeechToFinal({&capture, &recognition, &voice, Platform::ProfileKind::Linux},
                                                         command, &heard))
            latency.push_back(*l);
    }
    std::printf("end of speech to final transcript through the microphone: median %.0f ms over %zu runs (\"%s\")\n",
                median(latency), latency.size(), heard.toUtf8().constData());

    const QString sentence = QStringLiteral("This is a long sentence that keeps the speaker busy for several seconds.");
    std::vector<double> stopReturn, stopSilent, killSilent;
    for (int i = 0; i < 5; ++i) {
        voice.speak(sentence, QStringLiteral("en-US"));
        pump([] { return e2e::sinkInputs() > 0; }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = Clock::now();
        voice.stopImmediate();
        stopReturn.push_back(ms(Clock::now() - t0));
        stopSilent.push_back(ms(untilSilent(t0)));

        QProcess peerVoice;
        peerVoice.start(QStringLiteral("espeak-ng"), {sentence});
        pump([] { return e2e::sinkInputs() > 0; }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t1 = Clock::now();
        peerVoice.terminate();
        killSilent.push_back(ms(untilSilent(t1)));
        peerVoice.waitForFinished(3000);
    }
    std::printf("stopImmediate: returns after %.1f ms, sink stream gone after %.1f ms (median of %zu); "
                "espeak-ng process ended by SIGTERM: gone after %.1f ms\n",
                median(stopReturn), median(stopSilent), stopSilent.size(), median(killSilent));
    return 0;
}
