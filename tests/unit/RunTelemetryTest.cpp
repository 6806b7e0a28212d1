#include "Core/RunTelemetry.h"
#include "Platform/Clock.h"
#include "Platform/Services.h"
#include "support/WithService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using nlohmann::json;

namespace {

class ManualClock final : public Platform::Clock {
public:
    double now = 100.0;
    double uptime() override { return now; }
    bool sleep(int, std::stop_token token) override { return !token.stop_requested(); }
};

unsigned mode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::vector<json> lines(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<json> events;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) events.push_back(json::parse(line.toStdString()));
    return events;
}

class RunTelemetryTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    ManualClock clock;
    Platform::ScopedServices installed{withService({}, &Platform::Services::clock, &clock)};
    QString runs() const { return home.path() + QStringLiteral("/Talvorin/runs"); }
};

}  // namespace

TEST_F(RunTelemetryTest, SwitchedOffOrWithoutDataFolderThereIsNoTrace) {
    EXPECT_EQ(RunTelemetry::make(false, QStringLiteral("S"), home.path()), nullptr);
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/Talvorin")));
    EXPECT_EQ(RunTelemetry::make(true, QStringLiteral("S"), std::nullopt), nullptr);
}

TEST_F(RunTelemetryTest, CreatesPrivateFolderAndEmptyFile) {
    auto trace = RunTelemetry::make(true, QStringLiteral("RUN-1"), home.path());
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->path(), runs() + QStringLiteral("/RUN-1.jsonl"));
    EXPECT_EQ(mode(home.path() + QStringLiteral("/Talvorin")), 0700u);
    EXPECT_EQ(mode(runs()), 0700u);
    EXPECT_EQ(mode(trace->path()), 0600u);
    trace.reset();
    EXPECT_EQ(QFileInfo(runs() + QStringLiteral("/RUN-1.jsonl")).size(), 0);
}

TEST_F(RunTelemetryTest, DefaultSessionIsAnUpperCaseUuid) {
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(RunTelemetry::newSessionID())
                    .hasMatch());
    EXPECT_NE(RunTelemetry::newSessionID(), RunTelemetry::newSessionID());
}

TEST_F(RunTelemetryTest, UserDataFolderFollowsXdg) {
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(RunTelemetry::userDataFolder(), QStringLiteral("/data/xdg"));
    qputenv("XDG_DATA_HOME", "relative/ignored");
    qputenv("HOME", "/home/someone");
    EXPECT_EQ(RunTelemetry::userDataFolder(), QStringLiteral("/home/someone/.local/share"));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("HOME");
    EXPECT_EQ(RunTelemetry::userDataFolder(), std::nullopt);
    qputenv("XDG_DATA_HOME", savedXdg);
    qputenv("HOME", savedHome);
    if (savedXdg.isEmpty()) qunsetenv("XDG_DATA_HOME");
}

TEST_F(RunTelemetryTest, EventsAppearInCallOrderWithTimeAndType) {
    auto trace = RunTelemetry::make(true, QStringLiteral("RUN-2"), home.path());
    ASSERT_NE(trace, nullptr);
    const QString path = trace->path();
    clock.now = 100.5019;
    trace->record(QStringLiteral("start"), {{"goal", "打开 计算器 / now"}, {"mode", "代操"}});
    clock.now = 101.25;
    // Members named like the event's own are replaced.
    trace->record(QStringLiteral("instant_ok"), {{"step", 1}, {"tool", "open_app"}, {"ms", 12},
                                                 {"type", "forged"}, {"t", -5}});
    trace->record(QStringLiteral("instant_dry_run"));
    trace.reset();

    const auto events = lines(path);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], json({{"t", 501}, {"type", "start"}, {"goal", "打开 计算器 / now"}, {"mode", "代操"}}));
    EXPECT_EQ(events[1], json({{"t", 1250}, {"type", "instant_ok"}, {"step", 1}, {"tool", "open_app"}, {"ms", 12}}));
    EXPECT_EQ(events[2], json({{"t", 1250}, {"type", "instant_dry_run"}}));
}

TEST_F(RunTelemetryTest, UnwritableEventIsDroppedAlone) {
    auto trace = RunTelemetry::make(true, QStringLiteral("RUN-3"), home.path());
    const QString path = trace->path();
    trace->record(QStringLiteral("start"), {{"goal", std::string("\xff\xfe")}});
    trace->record(QStringLiteral("instant_ok"), {{"step", 1}});
    trace.reset();
    const auto events = lines(path);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "instant_ok");
}

TEST_F(RunTelemetryTest, AppendsAfterTheFolderIsGoneFailSilently) {
    auto trace = RunTelemetry::make(true, QStringLiteral("RUN-4"), home.path());
    trace->record(QStringLiteral("start"));
    trace.reset();  // written

    trace = RunTelemetry::make(true, QStringLiteral("RUN-5"), home.path());
    ASSERT_TRUE(QDir(runs()).removeRecursively());
    trace->record(QStringLiteral("instant_ok"), {{"step", 1}});
    trace.reset();
    EXPECT_FALSE(QFileInfo::exists(runs()));
}

TEST_F(RunTelemetryTest, ExistingFolderKeepsItsMode) {
    ASSERT_TRUE(QDir().mkpath(runs()));
    ASSERT_TRUE(QFile::setPermissions(runs(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                   QFileDevice::ExeGroup));
    auto trace = RunTelemetry::make(true, QStringLiteral("RUN-6"), home.path());
    ASSERT_NE(trace, nullptr);
    trace->record(QStringLiteral("start"));
    const QString path = trace->path();
    trace.reset();
    EXPECT_EQ(mode(runs()), 0750u);
    EXPECT_EQ(lines(path).size(), 1u);
}
