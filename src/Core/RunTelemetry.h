#pragma once

// The optional trace of one run: a JSON-lines file under the user's data folder, appended in the background.

#include <QString>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class RunTelemetry {
public:
    // None when `enabled` is false or when there is no data folder. `dataFolder` is the user's data folder
    // (the trace goes to its "Talvorin/runs"); by default the one the desktop names.
    static std::shared_ptr<RunTelemetry> make(bool enabled, const QString& sessionID = newSessionID(),
                                              std::optional<QString> dataFolder = userDataFolder());

    // A new UUID, upper case.
    static QString newSessionID();
    // $XDG_DATA_HOME, else ~/.local/share; none without a home.
    static std::optional<QString> userDataFolder();

    // Waits for the queued appends, then stops the writer.
    ~RunTelemetry();
    RunTelemetry(const RunTelemetry&) = delete;
    RunTelemetry& operator=(const RunTelemetry&) = delete;

    // Appends one event with "t" (ms since the trace began) and "type"; returns at once and never fails.
    void record(const QString& type, nlohmann::json::object_t fields = {});

    const QString& path() const { return path_; }

private:
    RunTelemetry(QString path, double begin);
    void drain(std::stop_token stop);

    QString path_;
    double begin_;
    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::deque<std::string> lines_;
    std::jthread writer_;
};
