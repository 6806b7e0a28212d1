// What a user waits for from the program: start to the main window on screen, Control+Space to the bar
// shown or hidden, and the resident memory it keeps when idle. Run inside the desktop session:
//   scripts/desktop-session.sh build/bench_app_bench
// The comparison is xterm started the same way, a small X client a peer would take as "instant".

#include "e2e/AppSession.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Milliseconds from starting `program` to a viewable managed window of it titled `title`.
double xtermStartMS() {
    Platform::Linux::X11Connection x(Platform::Linux::openDisplay());
    QElapsedTimer timer;
    timer.start();
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-T"), QStringLiteral("bench-xterm")});
    if (!xterm.waitForStarted(5000)) return -1;
    const bool shown = e2e::waitFor([&] {
        for (const auto window : x.cardinals(x.root(), "_NET_CLIENT_LIST", 33))
            if (x.windowPid(window) == std::int32_t(xterm.processId())) return true;
        return false;
    }, 15000);
    const double ms = shown ? timer.nsecsElapsed() / 1e6 : -1;
    xterm.kill();
    xterm.waitForFinished(2000);
    return ms;
}

}  // namespace

int main() {
    e2e::qtApp();
    if (!Platform::Linux::openDisplay()) {
        std::puts("no X display: run it with scripts/desktop-session.sh build/bench_app_bench");
        return 1;
    }
    std::vector<double> starts, toggles, peers;
    long idleKB = -1;
    for (int round = 0; round < 5; ++round) {
        e2e::AppSession app;
        QElapsedTimer timer;
        timer.start();
        if (!app.start()) return 1;
        if (!e2e::waitFor([&] { return app.viewable(QStringLiteral("Talvorin 设置")).has_value(); }, 20000)) return 1;
        starts.push_back(timer.nsecsElapsed() / 1e6);
        e2e::waitFor([&] { return app.anyViewable(QStringLiteral("Talvorin")); }, 5000);
        for (int i = 0; i < 6; ++i) {
            const bool visible = app.anyViewable(QStringLiteral("Talvorin"));
            timer.restart();
            e2e::UserInput(app.x().display()).key(XK_space, {XK_Control_L});
            if (e2e::waitFor([&] { return app.anyViewable(QStringLiteral("Talvorin")) != visible; }, 3000))
                toggles.push_back(timer.nsecsElapsed() / 1e6);
        }
        e2e::waitFor([] { return false; }, 1000);
        idleKB = std::max(idleKB, app.residentKB());
        peers.push_back(xtermStartMS());
    }
    std::printf("start to main window mapped: median %.0f ms over %zu starts\n", median(starts), starts.size());
    if (median(peers) >= 0) std::printf("xterm, started the same way, to its window: median %.0f ms\n", median(peers));
    std::printf("Control+Space to the bar shown or hidden: median %.1f ms over %zu presses\n", median(toggles),
                toggles.size());
    std::printf("resident memory when idle: %ld kB\n", idleKB);
    return 0;
}
