#pragma once

// The two plain values the run controller and the command bar exchange, so neither reaches into the other.

#include "Core/Tool.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// What the command bar displays of the controller's state.
struct HUDStateSnapshot {
    HUDStateSnapshot(QString input, QString status, bool running, bool listening, bool manualAnnotate, RunMode mode,
                     QStringList logs)
        : input(std::move(input)), status(std::move(status)), running(running), listening(listening),
          manualAnnotate(manualAnnotate), mode(mode), logs(std::move(logs)) {}

    QString input;
    QString status;
    bool running;
    bool listening;
    bool manualAnnotate;
    RunMode mode;
    QStringList logs;  // oldest first; the controller sends at most the last 60

    bool operator==(const HUDStateSnapshot&) const = default;
};

// The commands the command bar calls back.
struct HUDActions {
    using Action = std::function<void()>;

    HUDActions(Action submit, Action stop, std::function<void(RunMode)> setMode, Action toggleManualAnnotate,
               Action toggleVoice, Action clearMarks, Action openSettings)
        : submit(std::move(submit)), stop(std::move(stop)), setMode(std::move(setMode)),
          toggleManualAnnotate(std::move(toggleManualAnnotate)), toggleVoice(std::move(toggleVoice)),
          clearMarks(std::move(clearMarks)), openSettings(std::move(openSettings)) {}

    Action submit;
    Action stop;
    std::function<void(RunMode)> setMode;
    Action toggleManualAnnotate;
    Action toggleVoice;
    Action clearMarks;
    Action openSettings;
};
