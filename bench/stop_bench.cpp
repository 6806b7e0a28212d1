// What a user waits for when stopping a run: Shift+Super+Esc to the main window reading 已停止, while the
// agent waits on a calculator frozen during the step (SIGSTOP), beside the same stop of a run on the
// calculator answering (the peer: a stop that waits for nothing but the run's own checks). Run inside the
// desktop session (a release build):
//   scripts/desktop-session.sh build/bench_stop_bench

// X11's macros last.
#include "e2e/StopTrials.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main() {
    e2e::qtApp();
    if (!Platform::Linux::openDisplay()) {
        std::puts("no X display: run it with scripts/desktop-session.sh build/bench_stop_bench");
        return 1;
    }
    e2e::StopTrials trials;
    if (const QString missing = trials.start(); !missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(missing));
        return 1;
    }
    constexpr int rounds = 5;
    std::vector<double> frozen, answering;
    for (int round = 0; round < rounds; ++round) {
        for (const bool freeze : {true, false}) {
            const e2e::StopOutcome outcome = trials.trial(freeze);
            if (!outcome.failed.isEmpty() || outcome.stoppedMS < 0) {
                std::fprintf(stderr, "round %d (%s): %s\n", round, freeze ? "frozen" : "answering",
                             outcome.failed.isEmpty() ? "never read 已停止" : qPrintable(outcome.failed));
                return 1;
            }
            (freeze ? frozen : answering).push_back(outcome.stoppedMS);
        }
    }
    std::printf("Shift+Super+Esc to 已停止, calculator frozen during the step: median %.1f ms, max %.1f ms over %zu stops\n",
                median(frozen), *std::max_element(frozen.begin(), frozen.end()), frozen.size());
    std::printf("the same stop with the calculator answering: median %.1f ms, max %.1f ms (frozen x%.2f)\n",
                median(answering), *std::max_element(answering.begin(), answering.end()),
                median(answering) > 0 ? median(frozen) / median(answering) : 0.0);
    return 0;
}
