#pragma once

// The one application object the widget tests share, and a wait that keeps its event loop turning.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

inline QApplication& uiApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    // Never destroyed: a static one would go after Qt's own statics (the input devices) and crash at exit.
    return *new QApplication(argc, argv);
}

// Processes events until `done` holds or `ms` milliseconds pass; returns `done()`.
inline bool spinUntil(const std::function<bool()>& done, int ms = 10000) {
    uiApp();
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

// Processes events for `ms` milliseconds.
inline void spinFor(int ms) {
    spinUntil([] { return false; }, ms);
}
