#include "App/HUD/HUDContract.h"
#include "App/HUD/HUDViewModel.h"

#include <gtest/gtest.h>

namespace {

struct Recorder {
    QStringList calls;
    void attach(HUDViewModel& model) {
        model.onStop = [this] { calls << QStringLiteral("stop"); };
        model.onRun = [this](const QString& text, RunMode mode) { calls << QStringLiteral("run [%1] %2").arg(text, rawValue(mode)); };
        model.onManualAnnotate = [this, &model](bool on) {
            // The flag is stored before it is reported.
            calls << QStringLiteral("annotate %1 stored %2").arg(on).arg(model.manualAnnotate());
        };
    }
};

}  // namespace

TEST(HUDViewModel, StartsAsAnUnboundIdleBar) {
    HUDViewModel model;
    EXPECT_EQ(model.input(), QString());
    EXPECT_EQ(model.status(), QStringLiteral("就绪"));
    EXPECT_EQ(model.mode(), RunMode::drive);
    EXPECT_FALSE(model.running() || model.listening() || model.manualAnnotate() || model.logsExpanded() ||
                 model.expandedWidth());
    // Unbound callbacks do nothing.
    model.setInput(QStringLiteral("x"));
    model.submit();
    model.setManual(true);
    model.voice();
    model.clear();
    model.dismiss();
}

TEST(HUDViewModel, SubmitStopsRefusesBlanksOrRunsTheTrimmedGoal) {
    struct Case {
        const char* name;
        bool running;
        QString input;
        bool manual;
        RunMode mode;
        QStringList calls;
        bool manualAfter;
    };
    const std::vector<Case> cases{
        {"a running run is stopped whatever the field holds", true, QStringLiteral("open mail"), false, RunMode::drive,
         {QStringLiteral("stop")}, false},
        {"running with a blank field still stops", true, QStringLiteral("   "), true, RunMode::drive,
         {QStringLiteral("stop")}, true},
        {"blanks do nothing, not even end the annotation", false, QStringLiteral(" \n\t "), true, RunMode::drive, {}, true},
        {"a goal ends the annotation first, then runs trimmed", false, QStringLiteral("  打开计算器 \n"), true,
         RunMode::guide, {QStringLiteral("annotate 0 stored 0"), QStringLiteral("run [打开计算器] 仅引导")}, false},
        {"without annotation only the run", false, QStringLiteral("a b"), false, RunMode::dryRun,
         {QStringLiteral("run [a b] 预演")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HUDViewModel model;
        model.setRunning(c.running);
        model.setInput(c.input);
        model.setManualAnnotate(c.manual);
        model.setMode(c.mode);
        Recorder recorder;
        recorder.attach(model);
        model.submit();
        EXPECT_EQ(recorder.calls, c.calls);
        EXPECT_EQ(model.manualAnnotate(), c.manualAfter);
        EXPECT_EQ(model.input(), c.input);  // left for the controller's echo
    }
}

TEST(HUDViewModel, SetManualReportsOnlyAChange) {
    HUDViewModel model;
    Recorder recorder;
    recorder.attach(model);
    model.setManual(false);
    EXPECT_TRUE(recorder.calls.isEmpty());
    model.setManual(true);
    model.setManual(true);
    model.setManual(false);
    EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("annotate 1 stored 1"), QStringLiteral("annotate 0 stored 0")}));
}

TEST(HUDViewModel, EveryAssignmentNotifiesEvenWhenEqual) {
    HUDViewModel model;
    int changes = 0;
    QObject::connect(&model, &HUDViewModel::changed, [&] { ++changes; });
    model.setStatus(QStringLiteral("就绪"));
    model.setRunning(false);
    EXPECT_EQ(changes, 2);
}

TEST(HUDStateSnapshot, EqualFieldsCompareEqualAndOneLogLineDiffers) {
    const QStringList logs{QStringLiteral("a"), QStringLiteral("b")};
    const HUDStateSnapshot one(QStringLiteral("g"), QStringLiteral("就绪"), false, false, false, RunMode::drive, logs);
    const HUDStateSnapshot same(QStringLiteral("g"), QStringLiteral("就绪"), false, false, false, RunMode::drive, logs);
    const HUDStateSnapshot otherLine(QStringLiteral("g"), QStringLiteral("就绪"), false, false, false, RunMode::drive,
                                     {QStringLiteral("a"), QStringLiteral("c")});
    EXPECT_EQ(one, same);
    EXPECT_NE(one, otherLine);
}
