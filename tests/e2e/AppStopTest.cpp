// Shift+Super+Esc during a run on the calculator ends the run within half a second, whether the calculator
// answers or is frozen while the agent waits on it.

#include "e2e/StopTrials.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

TEST(AppStop, AStopEndsTheRunWithinHalfASecondWhateverTheTargetDoes) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    e2e::StopTrials trials;
    if (const QString missing = trials.start(); !missing.isEmpty()) FAIL() << missing.toStdString();
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "the calculator frozen during the step" : "the calculator answering");
        const e2e::StopOutcome outcome = trials.trial(frozen);
        ASSERT_TRUE(outcome.failed.isEmpty()) << outcome.failed.toStdString();
        const QString sequence = outcome.before + QStringLiteral(" → ") + outcome.statuses.join(QStringLiteral(" → "));
        // The run was still at work when the key came.
        EXPECT_FALSE(QStringList({QStringLiteral("已停止"), QStringLiteral("未完成"), QStringLiteral("已完成")}).contains(outcome.before))
            << sequence.toStdString();
        EXPECT_GE(outcome.stoppedMS, 0) << sequence.toStdString() << "\n" << outcome.logs.join(u'\n').toStdString();
        EXPECT_LT(outcome.stoppedMS, 500) << sequence.toStdString();
        EXPECT_FALSE(outcome.statuses.contains(QStringLiteral("未完成"))) << sequence.toStdString();
        EXPECT_TRUE(outcome.keysDown.empty());
        std::cout << "[measure] " << (frozen ? "frozen" : "answering") << ": 已停止 " << outcome.stoppedMS
                  << " ms after Shift+Super+Esc\n";
    }
}

}  // namespace
