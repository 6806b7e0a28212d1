#include "Core/RunTelemetry.h"

#include "Core/Task.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace {

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates the missing levels of `path`, each with mode 0700; errors are left to the appends to notice.
void makeFolders(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    qsizetype at = clean.startsWith(u'/') ? 1 : 0;
    while (at >= 0) {
        at = clean.indexOf(u'/', at + 1);
        const QString level = at < 0 ? clean : clean.left(at);
        if (!QFileInfo::exists(level)) QDir().mkdir(level, ownerOnlyFolder);
    }
}

}  // namespace

QString RunTelemetry::newSessionID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QString> RunTelemetry::userDataFolder() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return std::nullopt;
    return home + QStringLiteral("/.local/share");
}

std::shared_ptr<RunTelemetry> RunTelemetry::make(bool enabled, const QString& sessionID,
                                                 std::optional<QString> dataFolder) {
    const double begin = tick();
    if (!enabled || !dataFolder || dataFolder->isEmpty()) return nullptr;
    const QString folder = *dataFolder + QStringLiteral("/Talvorin/runs");
    makeFolders(folder);
    const QString path = folder + u'/' + sessionID + QStringLiteral(".jsonl");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnlyFile)) {
        file.close();
        file.setPermissions(ownerOnlyFile);  // an existing file keeps its mode otherwise
    }
    return std::shared_ptr<RunTelemetry>(new RunTelemetry(path, begin));
}

RunTelemetry::RunTelemetry(QString path, double begin)
    : path_(std::move(path)), begin_(begin), writer_([this](std::stop_token stop) { drain(stop); }) {}

RunTelemetry::~RunTelemetry() {
    writer_.request_stop();
    writer_.join();
}

void RunTelemetry::record(const QString& type, nlohmann::json::object_t fields) {
    nlohmann::json event(std::move(fields));
    event["t"] = elapsedMS(begin_, tick());
    event["type"] = type.toStdString();
    std::string line;
    try {
        line = event.dump() + '\n';
    } catch (const nlohmann::json::exception&) {
        return;  // a member the writer cannot express (say, text that is not UTF-8)
    }
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    queued_.notify_one();
}

void RunTelemetry::drain(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, stop, [this] { return !lines_.empty(); });
        if (lines_.empty()) return;  // stopping, and nothing left to write
        const std::string line = std::move(lines_.front());
        lines_.pop_front();
        lock.unlock();
        // Each append opens the file anew; a file that is gone is not recreated.
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
            file.write(line.data(), static_cast<qint64>(line.size()));
            file.close();
        }
        lock.lock();
    }
}
