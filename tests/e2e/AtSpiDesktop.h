#pragma once

// Shared pieces of the accessibility tests: a real application under the test desktop, found through the
// backend, and a plain walk of its tree.

#include "Platform/Linux/AtSpiAccessibility.h"


#include <QCoreApplication>
#include <QProcess>
#include <QRectF>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace AtSpiTest {

using Platform::Linux::AtSpiAccessibility;

// Why the accessibility tests cannot run here, or empty when they can.
inline QString missingDesktop(AtSpiAccessibility& ax) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return QStringLiteral("no X display");
    if (!ax.available()) return QStringLiteral("no accessibility bus");
    if (!ax.trusted()) return QStringLiteral("accessibility is not enabled on the bus");
    return {};
}

// Polls `ready` every 20 ms until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& ready, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

inline std::optional<QString> text(AtSpiAccessibility& ax, const AXUIElementRef& element, const QString& attribute) {
    const std::optional<AXValue> value = ax.copy(element, attribute);
    if (!value) return std::nullopt;
    if (const QString* string = std::get_if<QString>(&*value)) return *string;
    return std::nullopt;
}

inline std::optional<QRectF> frame(AtSpiAccessibility& ax, const AXUIElementRef& element) {
    const std::optional<AXValue> position = ax.copy(element, QStringLiteral("AXPosition"));
    const std::optional<AXValue> size = ax.copy(element, QStringLiteral("AXSize"));
    if (!position || !size) return std::nullopt;
    const QPointF* origin = std::get_if<QPointF>(&*position);
    const QSizeF* extent = std::get_if<QSizeF>(&*size);
    if (!origin || !extent) return std::nullopt;
    return QRectF(*origin, *extent);
}

inline std::vector<AXUIElementRef> children(AtSpiAccessibility& ax, const AXUIElementRef& element) {
    const std::optional<AXValue> value = ax.copy(element, QStringLiteral("AXChildren"));
    if (!value) return {};
    if (const auto* list = std::get_if<std::vector<AXUIElementRef>>(&*value)) return *list;
    return {};
}

struct Found {
    AXUIElementRef ref;
    QString role;
    QString title;
};

// Every element below `root` (pre-order, at most `limit`), with role and title.
inline std::vector<Found> walk(AtSpiAccessibility& ax, const AXUIElementRef& root, std::size_t limit = 3000) {
    std::vector<Found> found;
    std::vector<std::pair<AXUIElementRef, int>> stack{{root, 0}};
    while (!stack.empty() && found.size() < limit) {
        auto [element, depth] = stack.back();
        stack.pop_back();
        found.push_back({element, text(ax, element, QStringLiteral("AXRole")).value_or(QString()),
                         text(ax, element, QStringLiteral("AXTitle")).value_or(QString())});
        if (depth >= 40) continue;
        std::vector<AXUIElementRef> kids = children(ax, element);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return found;
}

inline std::vector<Found> withRole(const std::vector<Found>& all, const QString& role) {
    std::vector<Found> matching;
    for (const Found& element : all)
        if (element.role == role) matching.push_back(element);
    return matching;
}

// Moves the pointer to the screen's bottom-right corner, away from where applications open.
void parkPointer();

// One application started for a test, stopped when the object goes. It starts with the pointer parked, so
// that no tooltip opens in its tree (a pointer left over a button by an earlier test would open one
// while the test reads the tree).
class App {
public:
    // Waits up to `seconds` for the application's window.
    App(AtSpiAccessibility& ax, const QString& program, const QStringList& arguments, double seconds = 10.0) : ax_(ax) {
        parkPointer();
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(5000)) return;
        const auto pid = static_cast<std::int32_t>(process_.processId());
        eventually([&] {
            application_ = ax_.application(pid);
            if (!application_) return false;
            const std::optional<AXValue> focused = ax_.copy(application_, QStringLiteral("AXFocusedWindow"));
            const AXUIElementRef* window = focused ? std::get_if<AXUIElementRef>(&*focused) : nullptr;
            if (!window || !*window) return false;
            window_ = *window;
            return true;
        }, seconds);
    }
    ~App() { stop(); }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    // What the application wrote to its standard output once it has ended; nullopt when it is still
    // running after `timeoutMs`.
    std::optional<QString> output(int timeoutMs) {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs)) return std::nullopt;
        return QString::fromUtf8(process_.readAllStandardOutput());
    }

    bool ready() const { return application_ && window_; }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    const AXUIElementRef& application() const { return application_; }
    const AXUIElementRef& window() const { return window_; }

private:
    AtSpiAccessibility& ax_;
    QProcess process_;
    AXUIElementRef application_;
    AXUIElementRef window_;
};

}  // namespace AtSpiTest

namespace AtSpiTest {

// Walks `window` live, then again inside a snapshot scope, and lists every element whose role, title or
// frame differ between the two. Empty when the bulk fetch answers exactly as the live reads do. An
// application that is still building its window may change between the walks; the comparison counts only
// when a live walk after the scope sees the same tree as the one before it.
inline std::vector<std::string> scopeDifferences(AtSpiAccessibility& ax, const AXUIElementRef& window,
                                                 int* framed = nullptr) {
    struct Read {
        std::vector<Found> found;
        std::vector<std::optional<QRectF>> frames;
        bool operator==(const Read& other) const {
            if (found.size() != other.found.size() || frames != other.frames) return false;
            for (std::size_t i = 0; i < found.size(); ++i)
                if (!(found[i].ref == other.found[i].ref) || found[i].role != other.found[i].role ||
                    found[i].title != other.found[i].title)
                    return false;
            return true;
        }
    };
    const auto read = [&] {
        Read r{walk(ax, window), {}};
        for (const Found& found : r.found) r.frames.push_back(frame(ax, found.ref));
        return r;
    };
    std::vector<std::string> differences{"the window never held still for two live walks"};
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Read before = read();
        Read fetched;
        {
            std::unique_ptr<Platform::SnapshotScope> scope = ax.beginSnapshot(window);
            if (!scope) return {"the bulk fetch failed"};
            fetched = read();
        }
        if (!(read() == before)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        differences.clear();
        if (framed) *framed = 0;
        if (fetched.found.size() != before.found.size())
            return {"walked " + std::to_string(fetched.found.size()) + " elements instead of " +
                    std::to_string(before.found.size())};
        for (std::size_t i = 0; i < fetched.found.size(); ++i) {
            if (framed) *framed += fetched.frames[i].has_value();
            const Found& plain = before.found[i];
            if (!(fetched.found[i].ref == plain.ref) || fetched.found[i].role != plain.role ||
                fetched.found[i].title != plain.title || fetched.frames[i] != before.frames[i])
                differences.push_back(std::to_string(i) + ": " + plain.role.toStdString() + " " +
                                      plain.title.toStdString());
        }
        break;
    }
    return differences;
}

}  // namespace AtSpiTest
