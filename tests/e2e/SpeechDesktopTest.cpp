#include "Core/Doctor.h"
#include "Core/LocalSpeechInput.h"
#include "Core/LocalSpeechOutput.h"
#include "Core/Task.h"
#include "Platform/Linux/EspeakSynthesizer.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Linux/PulseCapture.h"

#include "LinuxSession.h"
#include "SoundSession.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using Platform::Authorization;

namespace {

struct Calls {
    QStringList partials;
    int finishes = 0;
    QStringList errors;
};

class SpeechDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { e2e::qtApp(); }

    Platform::SpeechServices services() { return {&capture, &recognition, &voice, Platform::ProfileKind::Linux}; }

    void start(LocalSpeechInput& input, Calls& calls, const QString& locale) {
        input.start(
            locale, [&calls](const QString& text) { calls.partials << text; }, [&calls] { ++calls.finishes; },
            [&calls](const QString& message) { calls.errors << message; });
    }

    Platform::Linux::PulseCapture capture;
    Platform::Linux::PocketSphinxRecognition recognition;
    Platform::Linux::EspeakSynthesizer voice;
};

TEST_F(SpeechDesktopTest, DictationHearsASpokenCommandThroughTheMicrophone) {
    REQUIRE_SOUND();
    const std::vector<std::int16_t> command = e2e::spoken(QStringLiteral("open the calculator"));
    ASSERT_GT(command.size(), 8000u) << "espeak-ng and sox made no audio";

    LocalSpeechInput input(services());
    EXPECT_EQ(input.defaultLocale(), QStringLiteral("en-US")) << "Debian ships no Mandarin model";
    Calls calls;
    start(input, calls, input.defaultLocale());
    ASSERT_TRUE(e2e::waitFor([] { return e2e::sourceOutputs() > 0; }, 10000)) << "the capture never started";

    e2e::MicFeed feed(command, 0.5, 2.5);
    ASSERT_TRUE(e2e::waitFor([&] { return calls.finishes > 0 || !calls.errors.isEmpty(); }, 30000));
    EXPECT_TRUE(calls.errors.isEmpty()) << calls.errors.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(calls.finishes, 1);
    ASSERT_GE(calls.partials.size(), 2) << "partial texts before the final one";
    EXPECT_TRUE(calls.partials.last().contains(QStringLiteral("calculator")))
        << calls.partials.join(QStringLiteral(" | ")).toStdString();
    // the session has ended: its recording stream is gone
    EXPECT_TRUE(e2e::waitFor([] { return e2e::sourceOutputs() == 0; }, 3000));
}

TEST_F(SpeechDesktopTest, StartFailsWithoutAnInputSourceOrAModel) {
    REQUIRE_SOUND();
    LocalSpeechInput input(services());
    {
        Calls calls;
        start(input, calls, QStringLiteral("fr-FR"));
        ASSERT_TRUE(e2e::waitFor([&] { return !calls.errors.isEmpty(); }, 10000));
        EXPECT_EQ(calls.errors, QStringList{QStringLiteral("本机语音识别服务当前不可用")});
    }

    // Without the pipe source only the sink's monitor is left, which is no microphone.
    ASSERT_TRUE(e2e::pactl({QStringLiteral("unload-module"), QStringLiteral("module-pipe-source")}));
    struct Restore {
        ~Restore() {
            e2e::pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), QStringLiteral("source_name=mic"),
                        QStringLiteral("file=") + e2e::micFifo(), QStringLiteral("format=s16le"),
                        QStringLiteral("rate=16000"), QStringLiteral("channels=1")});
            e2e::pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
        }
    } restore;
    Calls calls;
    start(input, calls, input.defaultLocale());
    ASSERT_TRUE(e2e::waitFor([&] { return !calls.errors.isEmpty(); }, 10000));
    EXPECT_EQ(calls.errors, QStringList{QStringLiteral("没有可用的麦克风")});
    EXPECT_EQ(e2e::sourceOutputs(), 0);
    const SpeechPermissionStatus status = input.permissionStatus();
    EXPECT_EQ(status.micStatus, Authorization::notDetermined);
    EXPECT_FALSE(status.isReady());
}

TEST_F(SpeechDesktopTest, SpeechPlaysThroughTheSoundServerAndStopImmediateSilencesIt) {
    REQUIRE_SOUND();
    LocalSpeechOutput output(voice);
    output.stopImmediate();  // silent: nothing to do
    for (const char* language : {"en-US", "zh-CN"}) {
        SCOPED_TRACE(language);
        const QString text = QString::fromLatin1(language) == QLatin1String("zh-CN")
                                 ? QStringLiteral("你好，我正在打开计算器，然后输入一串很长的数字，请稍等片刻。")
                                 : QStringLiteral("This is a long sentence that keeps the speaker busy for several seconds.");
        voice.speak(text, QString::fromLatin1(language));
        ASSERT_TRUE(e2e::waitFor([] { return e2e::sinkInputs() > 0; }, 5000)) << "nothing played";
        EXPECT_TRUE(voice.isSpeaking());
        output.stopImmediate();
        EXPECT_FALSE(voice.isSpeaking());
        EXPECT_TRUE(e2e::waitFor([] { return e2e::sinkInputs() == 0; }, 300)) << "still playing after the stop";
    }

    // Through the output's stream of texts, which plays out to its end without a stop.
    QStringList texts{QStringLiteral("  好的\n")};
    output.speak([&texts]() -> std::optional<QString> {
        if (texts.isEmpty()) return std::nullopt;
        return texts.takeFirst();
    });
    ASSERT_TRUE(e2e::waitFor([] { return e2e::sinkInputs() > 0; }, 5000));
    EXPECT_TRUE(e2e::waitFor([&] { return !voice.isSpeaking() && e2e::sinkInputs() == 0; }, 10000));
}

TEST(DoctorDesktopTest, TheFiveItemsStateThisMachinesFacts) {
    REQUIRE_DESKTOP();
    REQUIRE_SOUND();
    e2e::qtApp();
    Platform::Linux::LinuxDesktop desktop(1);
    ASSERT_TRUE(desktop.available());
    const DoctorReport report = Doctor::check(desktop.readiness(), desktop.speech());
    ASSERT_EQ(report.items.size(), 5u);
    auto item = [&](int i) { return report.items[std::size_t(i)]; };
    EXPECT_EQ(item(0).id, QStringLiteral("ax"));
    EXPECT_TRUE(item(0).ok) << "the session enables the accessibility bus";
    EXPECT_EQ(item(0).detail, QStringLiteral("辅助功能总线可用，可读取与操作控件"));
    EXPECT_EQ(item(1).id, QStringLiteral("screen"));
    EXPECT_TRUE(item(1).ok);
    EXPECT_EQ(item(2).id, QStringLiteral("input"));
    EXPECT_TRUE(item(2).ok);
    EXPECT_TRUE(item(2).detail.contains(QStringLiteral("XTest")));
    EXPECT_EQ(item(3).id, QStringLiteral("speech"));
    const bool mandarin = QFileInfo(QStringLiteral("/usr/share/pocketsphinx/model/zh-cn")).isDir();
    EXPECT_TRUE(item(3).ok);
    EXPECT_EQ(item(3).detail, QStringLiteral("本机识别可用（%1 模型），支持按需语音输入")
                                  .arg(mandarin ? QStringLiteral("zh-CN") : QStringLiteral("en-US")));
    EXPECT_EQ(item(4).id, QStringLiteral("sign"));
    EXPECT_FALSE(item(4).ok) << "Linux binaries carry no signature";
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    EXPECT_EQ(report.bundlePath, exe);
    EXPECT_EQ(report.codeSignSummary, QStringLiteral("未签名或无法读取"));
    EXPECT_TRUE(report.isAdHocSigned);
    EXPECT_TRUE(report.cdHashPrefix.isEmpty());
    EXPECT_TRUE(item(4).detail.startsWith(QStringLiteral("未签名或无法读取 · ") + exe + QStringLiteral(" · ")));
    EXPECT_TRUE(report.canOperateControls && report.canCaptureScreen && report.canMonitorInput);
    EXPECT_EQ(report.summary(), QStringLiteral("4/5 项通过 · 未签名或无法读取"));
}

}  // namespace
