#include "Core/LocalSpeechInput.h"
#include "Core/LocalSpeechOutput.h"
#include "Core/Task.h"
#include "Platform/Sim/SimSpeech.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using Platform::Authorization;
using Platform::AudioFormat;
using Platform::ProfileKind;
using Platform::RecognitionResult;

namespace {

// A GUI application on the offscreen platform, as the other tests of this program that draw need.
QCoreApplication& qtApp() {
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "unit_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);  // lives as long as the process
    }
    return *QCoreApplication::instance();
}

// Runs the main thread's queue until nothing is left in it.
void drain() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

const QString interrupted = QStringLiteral("听写已中断，请检查麦克风和语音服务");

// What one session's callbacks received, in order.
struct Calls {
    QStringList partials;
    int finishes = 0;
    QStringList errors;
};

class LocalSpeechInputTest : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }

    Platform::SpeechServices services(ProfileKind profile = ProfileKind::macOS) {
        return {&capture, &recognition, &synthesizer, profile};
    }

    void start(LocalSpeechInput& input, Calls& calls, const QString& locale = QStringLiteral("zh-CN")) {
        input.start(
            locale, [&calls](const QString& text) { calls.partials << text; }, [&calls] { ++calls.finishes; },
            [&calls](const QString& message) { calls.errors << message; });
    }

    static RecognitionResult partial(const QString& text) { return {text, false}; }

    Sim::SimAudioCapture capture;
    Sim::SimSpeechRecognition recognition;
    Sim::SimSpeechSynthesizer synthesizer;
};

TEST_F(LocalSpeechInputTest, ListensOnTheDeviceAndEndsWithTheFinalTextThenFinish) {
    struct Case {
        const char* name;
        bool onDevice;
    };
    for (const Case& c : {Case{"on-device recogniser", true}, Case{"server recogniser", false}}) {
        SCOPED_TRACE(c.name);
        recognition.setOnDevice(c.onDevice);
        LocalSpeechInput input(services());
        Transcripts stream = input.transcripts();
        Calls calls;
        start(input, calls);
        drain();
        ASSERT_TRUE(recognition.taskRunning());
        ASSERT_TRUE(capture.running());
        ASSERT_TRUE(capture.feed(std::vector<std::int16_t>(1600, 7)));
        const Sim::SimRequestLog request = recognition.requests().back();
        EXPECT_TRUE(request.partialResults);
        EXPECT_EQ(request.onDevice, c.onDevice);
        EXPECT_EQ(request.frames, 1600u);

        ASSERT_TRUE(recognition.deliver(partial(QStringLiteral("打开")), std::nullopt));
        ASSERT_TRUE(recognition.deliver(RecognitionResult{QStringLiteral("打开计算器"), true}, std::nullopt));
        drain();
        EXPECT_EQ(calls.partials, (QStringList{QStringLiteral("打开"), QStringLiteral("打开计算器")}));
        EXPECT_EQ(calls.finishes, 1);
        EXPECT_TRUE(calls.errors.isEmpty());
        EXPECT_FALSE(capture.running());
        EXPECT_FALSE(recognition.taskRunning());
        EXPECT_TRUE(recognition.requests().back().ended);
        EXPECT_EQ(stream.next({}), QStringLiteral("打开"));
        EXPECT_EQ(stream.next({}), QStringLiteral("打开计算器"));
    }
}

TEST_F(LocalSpeechInputTest, TwoQuickStartsLeaveOnlyTheSecondSession) {
    recognition.holdAuthorization(true);
    LocalSpeechInput input(services());
    Calls first, second;
    start(input, first);
    start(input, second);
    drain();
    ASSERT_EQ(recognition.authorizationRequests(), 2);

    // The first session's answer finds a newer token.
    ASSERT_TRUE(recognition.answerAuthorization(Authorization::authorized));
    drain();
    EXPECT_EQ(capture.accessRequests(), 0);
    EXPECT_EQ(capture.starts(), 0);

    ASSERT_TRUE(recognition.answerAuthorization(Authorization::authorized));
    drain();
    EXPECT_EQ(capture.starts(), 1);
    ASSERT_TRUE(recognition.deliver(partial(QStringLiteral("你好")), std::nullopt));
    drain();
    EXPECT_TRUE(first.partials.isEmpty());
    EXPECT_TRUE(first.errors.isEmpty());
    EXPECT_EQ(second.partials, QStringList{QStringLiteral("你好")});
}

TEST_F(LocalSpeechInputTest, AnErrorAfterPartialsEndsTheSessionAfterTheLastText) {
    struct Case {
        const char* name;
        std::optional<RecognitionResult> withError;
        QStringList partials;
    };
    const Case cases[] = {
        {"error alone", std::nullopt, {QStringLiteral("打开"), QStringLiteral("打开文")}},
        {"error with a result", partial(QStringLiteral("打开文本")),
         {QStringLiteral("打开"), QStringLiteral("打开文"), QStringLiteral("打开文本")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalSpeechInput input(services());
        Calls calls;
        start(input, calls);
        drain();
        ASSERT_TRUE(recognition.deliver(partial(QStringLiteral("打开")), std::nullopt));
        ASSERT_TRUE(recognition.deliver(partial(QStringLiteral("打开文")), std::nullopt));
        ASSERT_TRUE(recognition.deliver(c.withError, QStringLiteral("audio engine broke")));
        drain();
        EXPECT_EQ(calls.partials, c.partials);
        EXPECT_EQ(calls.errors, QStringList{interrupted});
        EXPECT_EQ(calls.finishes, 0);
        EXPECT_FALSE(capture.running());
        EXPECT_FALSE(recognition.taskRunning());
    }
}

TEST_F(LocalSpeechInputTest, MissingUsageDescriptionsFailBeforeStartReturnsAndAskForNothing) {
    recognition.setUsageDescriptions(false);
    LocalSpeechInput input(services());
    Calls calls;
    start(input, calls);
    EXPECT_EQ(calls.errors, QStringList{QStringLiteral("当前构建缺少麦克风或语音识别用途说明，已禁用听写")});
    drain();
    EXPECT_EQ(calls.errors.size(), 1);
    EXPECT_EQ(recognition.authorizationRequests(), 0);
    EXPECT_EQ(capture.accessRequests(), 0);
}

TEST_F(LocalSpeechInputTest, EachFailedPreconditionGivesItsSentence) {
    struct Case {
        const char* name;
        ProfileKind profile;
        std::function<void(Sim::SimSpeechRecognition&, Sim::SimAudioCapture&)> arrange;
        QString locale;
        QString message;
        bool captureTried;
    };
    const QString zh = QStringLiteral("zh-CN");
    const Case cases[] = {
        {"speech denied", ProfileKind::macOS, [](auto& r, auto&) { r.setStatus(Authorization::denied); }, zh,
         QStringLiteral("语音识别未授权，请在系统设置中开启语音识别权限"), false},
        {"speech not determined", ProfileKind::macOS,
         [](auto& r, auto&) { r.setStatus(Authorization::notDetermined); }, zh,
         QStringLiteral("语音识别未授权，请在系统设置中开启语音识别权限"), false},
        {"microphone refused", ProfileKind::macOS, [](auto&, auto& c) { c.setGrant(false); }, zh,
         QStringLiteral("麦克风未授权，请在系统设置中开启麦克风权限"), false},
        {"no recogniser for the locale", ProfileKind::macOS, [](auto&, auto&) {}, QStringLiteral("fr-FR"),
         QStringLiteral("本机语音识别服务当前不可用"), false},
        {"recogniser unavailable", ProfileKind::macOS, [](auto& r, auto&) { r.setAvailable(false); }, zh,
         QStringLiteral("本机语音识别服务当前不可用"), false},
        {"no sample rate", ProfileKind::macOS, [](auto&, auto& c) { c.setFormat(AudioFormat{0, 1}); }, zh,
         QStringLiteral("没有可用的麦克风"), false},
        {"no channel", ProfileKind::macOS, [](auto&, auto& c) { c.setFormat(AudioFormat{16000, 0}); }, zh,
         QStringLiteral("没有可用的麦克风"), false},
        {"capture does not start", ProfileKind::macOS, [](auto&, auto& c) { c.setStartFails(true); }, zh,
         QStringLiteral("无法启动麦克风采集"), true},
        {"Linux: no model", ProfileKind::Linux, [](auto& r, auto&) { r.setStatus(Authorization::denied); }, zh,
         QStringLiteral("未安装本机语音识别模型 (pocketsphinx)，听写不可用"), false},
        {"Linux: sound server refuses", ProfileKind::Linux, [](auto&, auto& c) { c.setGrant(false); }, zh,
         QStringLiteral("声音服务器拒绝了连接，无法使用麦克风"), false},
        {"Linux: no input source", ProfileKind::Linux, [](auto&, auto& c) { c.setFormat(AudioFormat{}); }, zh,
         QStringLiteral("没有可用的麦克风"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim::SimAudioCapture cap;
        Sim::SimSpeechRecognition rec;
        c.arrange(rec, cap);
        LocalSpeechInput input({&cap, &rec, nullptr, c.profile});
        Calls calls;
        start(input, calls, c.locale);
        EXPECT_TRUE(calls.errors.isEmpty()) << "reported before start returned";
        drain();
        EXPECT_EQ(calls.errors, QStringList{c.message});
        EXPECT_TRUE(calls.partials.isEmpty());
        EXPECT_EQ(calls.finishes, 0);
        EXPECT_EQ(cap.starts(), c.captureTried ? 1 : 0);
        EXPECT_FALSE(cap.running());
        EXPECT_EQ(rec.tasksStarted(), 0);
    }
}

TEST_F(LocalSpeechInputTest, StopDropsWorkStillInFlight) {
    struct Case {
        const char* name;
        std::function<void(LocalSpeechInput&, Sim::SimSpeechRecognition&)> inFlight;
    };
    const Case cases[] = {
        {"a permission answer", [](LocalSpeechInput& input, Sim::SimSpeechRecognition& r) {
             r.holdAuthorization(true);
             drain();
             input.stop();
             ASSERT_TRUE(r.answerAuthorization(Authorization::authorized));
         }},
        {"a result on its way to the main thread", [](LocalSpeechInput& input, Sim::SimSpeechRecognition& r) {
             drain();
             ASSERT_TRUE(r.deliver(RecognitionResult{QStringLiteral("打开"), true}, std::nullopt));
             input.stop();
         }},
        {"an error on its way to the main thread", [](LocalSpeechInput& input, Sim::SimSpeechRecognition& r) {
             drain();
             ASSERT_TRUE(r.deliver(std::nullopt, QStringLiteral("gone")));
             input.stop();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim::SimAudioCapture cap;
        Sim::SimSpeechRecognition rec;
        LocalSpeechInput input({&cap, &rec, nullptr, ProfileKind::macOS});
        Calls calls;
        start(input, calls);
        c.inFlight(input, rec);
        drain();
        EXPECT_TRUE(calls.partials.isEmpty());
        EXPECT_TRUE(calls.errors.isEmpty());
        EXPECT_EQ(calls.finishes, 0);
        EXPECT_FALSE(cap.running());
        EXPECT_FALSE(rec.taskRunning());
    }
}

TEST_F(LocalSpeechInputTest, StopWithNothingRunningTouchesNoService) {
    LocalSpeechInput input(services());
    input.stop();
    input.stop();
    drain();
    EXPECT_EQ(capture.starts(), 0);
    EXPECT_EQ(recognition.authorizationRequests(), 0);
    EXPECT_EQ(recognition.tasksCancelled(), 0);
    EXPECT_TRUE(recognition.requests().empty());

    // and a session started afterwards runs normally
    Calls calls;
    start(input, calls);
    drain();
    EXPECT_TRUE(capture.running());
}

TEST_F(LocalSpeechInputTest, AnInputDestroyedMidSessionCallsNothingBack) {
    Calls calls;
    {
        LocalSpeechInput input(services());
        start(input, calls);
        drain();
        ASSERT_TRUE(recognition.deliver(partial(QStringLiteral("打开")), std::nullopt));
    }
    drain();
    EXPECT_TRUE(calls.partials.isEmpty());
    EXPECT_FALSE(capture.running());
    EXPECT_FALSE(recognition.taskRunning());
}

TEST_F(LocalSpeechInputTest, EndingTheTranscriptStreamStopsDictation) {
    LocalSpeechInput input(services());
    Calls calls;
    std::optional<Transcripts> stream(input.transcripts());
    start(input, calls);
    drain();
    ASSERT_TRUE(capture.running());
    stream.reset();
    EXPECT_FALSE(capture.running());
    EXPECT_FALSE(recognition.taskRunning());

    // A stream the consumer cancels ends without a text.
    Transcripts waiting = input.transcripts();
    std::stop_source cancel;
    std::thread consumer([&] { EXPECT_EQ(waiting.next(cancel.get_token()), std::nullopt); });
    cancel.request_stop();
    consumer.join();
}

TEST_F(LocalSpeechInputTest, TheDefaultLocaleIsThePlatformsDictationLocale) {
    LocalSpeechInput input(services());
    EXPECT_EQ(input.defaultLocale(), QStringLiteral("zh-CN"));
    recognition.setDictationLocale(QStringLiteral("en-US"));
    EXPECT_EQ(input.defaultLocale(), QStringLiteral("en-US"));
    recognition.setLocales({QStringLiteral("en-US")});
    Calls calls;
    input.start([&](const QString& text) { calls.partials << text; }, [&] { ++calls.finishes; },
                [&](const QString& message) { calls.errors << message; });
    drain();
    EXPECT_TRUE(calls.errors.isEmpty());
    EXPECT_TRUE(recognition.taskRunning());
}

TEST(SpeechPermissionStatus, ReadinessAndDetailFollowTheFirstRuleThatApplies) {
    using A = Authorization;
    struct Case {
        ProfileKind profile;
        bool usage;
        A speech, mic;
        bool ready;
        QString detail;
    };
    const ProfileKind mac = ProfileKind::macOS, lnx = ProfileKind::Linux;
    const QString refused = QStringLiteral("语音识别或麦克风已被拒绝，请在系统设置中开启");
    const Case cases[] = {
        {mac, false, A::authorized, A::authorized, false, QStringLiteral("缺少麦克风或语音识别用途说明，已禁用听写")},
        {mac, true, A::denied, A::authorized, false, refused},
        {mac, true, A::restricted, A::notDetermined, false, refused},
        {mac, true, A::authorized, A::denied, false, refused},
        {mac, true, A::notDetermined, A::restricted, false, refused},
        {mac, true, A::authorized, A::authorized, true, QStringLiteral("已授权，支持按需语音输入")},
        {mac, true, A::authorized, A::notDetermined, false, QStringLiteral("按需授权（点击麦克风后首次请求）")},
        {mac, true, A::notDetermined, A::authorized, false, QStringLiteral("按需授权（点击麦克风后首次请求）")},
        {lnx, true, A::authorized, A::authorized, true, QStringLiteral("本机识别可用（en-US 模型），支持按需语音输入")},
        {lnx, true, A::denied, A::authorized, false, QStringLiteral("未安装本机语音识别模型 (pocketsphinx)，听写不可用")},
        {lnx, true, A::authorized, A::denied, false, QStringLiteral("声音服务器拒绝了连接，听写不可用")},
        {lnx, true, A::authorized, A::notDetermined, false,
         QStringLiteral("声音服务器未响应或没有输入源，点击麦克风时再次检查")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        const SpeechPermissionStatus status{c.usage, c.speech, c.mic, c.profile, QStringLiteral("en-US")};
        EXPECT_EQ(status.isReady(), c.ready);
        EXPECT_EQ(status.detail(), c.detail);
    }
}

TEST(LocalSpeechOutput, StopImmediateSilencesOnlyWhileSpeaking) {
    Sim::SimSpeechSynthesizer synthesizer;
    LocalSpeechOutput output(synthesizer);
    output.stopImmediate();
    EXPECT_EQ(synthesizer.stops(), 0);
    synthesizer.speak(QStringLiteral("你好"), QStringLiteral("zh-CN"));
    output.stopImmediate();
    EXPECT_EQ(synthesizer.stops(), 1);
    EXPECT_FALSE(synthesizer.isSpeaking());
}

TEST(LocalSpeechOutput, SpeaksEachTrimmedTextInTheChineseVoiceAndStopsWhenCancelled) {
    Sim::SimSpeechSynthesizer synthesizer;
    LocalSpeechOutput output(synthesizer);
    QStringList texts{QStringLiteral("  打开计算器\n"), QStringLiteral(" \n\t"), QStringLiteral("完成")};
    auto stream = [&texts]() -> std::optional<QString> {
        if (texts.isEmpty()) return std::nullopt;
        return texts.takeFirst();
    };
    output.speak(stream);
    using U = Sim::SimSpeechSynthesizer::Utterance;
    EXPECT_EQ(synthesizer.spoken(), (std::vector<U>{{QStringLiteral("打开计算器"), QStringLiteral("zh-CN")},
                                                    {QStringLiteral("完成"), QStringLiteral("zh-CN")}}));

    std::stop_source task;
    TaskScope scope(task.get_token());
    int given = 0;
    auto endless = [&]() -> std::optional<QString> {
        if (++given == 2) task.request_stop();  // cancelled while waiting for the second text
        return QStringLiteral("再说一遍");
    };
    EXPECT_THROW(output.speak(endless), Cancelled);
    EXPECT_EQ(synthesizer.spoken().size(), 3u);
    EXPECT_GE(synthesizer.stops(), 1);
    EXPECT_FALSE(synthesizer.isSpeaking());
}

}  // namespace
