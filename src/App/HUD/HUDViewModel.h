#pragma once

// The command bar's observable state, which its view draws and edits, and the callbacks through which the
// view acts. No widgets: its rules are tested without a window. Main thread only.

#include "Core/Tool.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class HUDViewModel : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    HUDViewModel() = default;

    // The published fields notify `changed` on every assignment, equal or not.
    const QString& input() const { return input_; }
    void setInput(const QString& text);
    bool listening() const { return listening_; }
    void setListening(bool on);
    RunMode mode() const { return mode_; }
    void setMode(RunMode mode);
    bool running() const { return running_; }
    void setRunning(bool on);
    const QString& status() const { return status_; }
    void setStatus(const QString& text);
    const QStringList& logs() const { return logs_; }
    void setLogs(const QStringList& lines);
    bool manualAnnotate() const { return manualAnnotate_; }
    void setManualAnnotate(bool on);
    bool logsExpanded() const { return logsExpanded_; }
    void setLogsExpanded(bool on);
    bool expandedWidth() const { return expandedWidth_; }
    void setExpandedWidth(bool on);

    // The bar's run action: stops a running run, refuses a blank goal, else ends the annotation and runs the
    // trimmed goal in the current mode. `input` itself is left as it is.
    void submit();
    // Stores the flag and reports it through `onManualAnnotate`, only when it changes.
    void setManual(bool on);

    // Bound by the panel; each does nothing until then.
    Action voice = [] {};
    Action clear = [] {};
    Action dismiss = [] {};
    std::function<void(const QString&)> onInputChange = [](const QString&) {};
    std::function<void(const QString&, RunMode)> onRun = [](const QString&, RunMode) {};
    Action onStop = [] {};
    Action onSettings = [] {};
    std::function<void(bool)> onManualAnnotate = [](bool) {};
    std::function<void(RunMode)> onModeChange = [](RunMode) {};

signals:
    void changed();

private:
    QString input_;
    bool listening_ = false;
    RunMode mode_ = RunMode::drive;
    bool running_ = false;
    QString status_ = QStringLiteral("就绪");
    QStringList logs_;
    bool manualAnnotate_ = false;
    bool logsExpanded_ = false;
    bool expandedWidth_ = false;
};
