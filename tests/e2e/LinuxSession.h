#pragma once

// Helpers for tests that drive real applications in the headless desktop (scripts/desktop-session.sh).

#include "Platform/Linux/X11Connection.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace e2e {

// Writes a desktop entry `id`.desktop with `name` and `exec` into the applications folder of the data
// folder `home`; returns its path, or empty when it could not be written.
inline QString writeEntry(const QString& home, const QString& id, const QString& name, const QString& exec) {
    if (!QDir(home).mkpath(QStringLiteral("applications"))) return {};
    QFile file(home + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + exec.toUtf8() + "\n");
    return file.fileName();
}

// The keycodes the X server holds down, read on `display` or on a connection of its own.
std::vector<unsigned int> keysDown(Display* display);
std::vector<unsigned int> keysDown();

// One Qt application for the test process, with the X11 platform so that windows and the clipboard work.
inline QCoreApplication& qtApp() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "e2e_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives as long as the process
    }
    return *QCoreApplication::instance();
}

// Polls `condition` (processing Qt events in between) until it holds or `timeoutMs` passes.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether the process has ended (a zombie has).
inline bool gone(std::int32_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Ends a process this test started when the test ends, and waits for it to go: a single-instance
// application still running would take the next test's launch.
class Started {
public:
    explicit Started(std::int32_t pid = 0, int signal = SIGTERM) : pid_(pid), signal_(signal) {}
    ~Started() {
        if (pid_ <= 0) return;
        ::kill(pid_, signal_);
        if (!waitFor([this] { return gone(pid_); }, 3000)) ::kill(pid_, SIGKILL);
        // ... and for the window manager to drop its windows.
        auto display = Platform::Linux::openDisplay();
        if (!display) return;
        Platform::Linux::X11Connection x(std::move(display));
        waitFor([&] {
            for (const auto window : x.cardinals(x.root(), "_NET_CLIENT_LIST", 33 /* XA_WINDOW */))
                if (x.windowPid(window) == pid_) return false;
            return true;
        }, 3000);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

private:
    std::int32_t pid_;
    int signal_;
};

// Skips the test when there is no X display (run it through scripts/desktop-session.sh).
#define REQUIRE_DESKTOP()                                                                        \
    do {                                                                                         \
        if (!Platform::Linux::openDisplay()) GTEST_SKIP() << "no X display: run in the desktop session"; \
    } while (0)

}  // namespace e2e
