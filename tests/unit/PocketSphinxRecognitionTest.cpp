#include "Core/Doctor.h"
#include "Core/LocalSpeechInput.h"
#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Sim/SimReadiness.h"
#include "Platform/Sim/SimSpeech.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Lays out a model for `locale` (lower case) as the recogniser looks for one: the acoustic model's folder,
// the language model and a pronunciation dictionary.
void installModel(const QString& models, const QString& locale) {
    const QString dir = models + u'/' + locale;
    ASSERT_TRUE(QDir().mkpath(dir + u'/' + locale));
    for (const QString& file : {locale + QStringLiteral(".lm.bin"), QStringLiteral("cmudict-") + locale + QStringLiteral(".dict")}) {
        QFile touch(dir + u'/' + file);
        ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
    }
}

}  // namespace

// Whatever models are installed, the health report's speech row is ready exactly when dictation in the
// input's default locale finds a recogniser, so the row and a press of the microphone never disagree.
TEST(PocketSphinxRecognition, TheSpeechRowAndTheDefaultLocalesRecogniserAgreeOnEveryInstall) {
    struct Case {
        const char* name;
        QStringList installed;
        QString locale;
        bool ready;
    };
    const Case cases[] = {
        {"US English only, as Debian ships", {QStringLiteral("en-us")}, QStringLiteral("en-US"), true},
        {"Mandarin only", {QStringLiteral("zh-cn")}, QStringLiteral("zh-CN"), true},
        {"both: Mandarin first", {QStringLiteral("en-us"), QStringLiteral("zh-cn")}, QStringLiteral("zh-CN"), true},
        {"none", {}, QStringLiteral("zh-CN"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir models;
        for (const QString& locale : c.installed) ASSERT_NO_FATAL_FAILURE(installModel(models.path(), locale));
        Sim::SimReadiness readiness;
        Sim::SimAudioCapture microphone;
        Platform::Linux::PocketSphinxRecognition recognition(models.path());
        const Platform::SpeechServices services{&microphone, &recognition, nullptr, Platform::ProfileKind::Linux};

        const LocalSpeechInput input(services);
        EXPECT_EQ(input.defaultLocale(), c.locale);
        const DoctorReport report = Doctor::check(readiness, services);
        const auto row = std::find_if(report.items.begin(), report.items.end(),
                                      [](const DoctorReport::CheckItem& item) { return item.id == QStringLiteral("speech"); });
        ASSERT_NE(row, report.items.end());
        EXPECT_EQ(row->ok, c.ready) << row->detail.toStdString();
        EXPECT_EQ(recognition.recognizer(input.defaultLocale()) != nullptr, c.ready);
    }
}
