#pragma once

// The only poster of synthetic input: tags every event as the system's own, keeps a process-wide ledger of
// the keys and buttons it holds down so that everything can be released at once, and watches physical
// input for the double Escape that kills a run.

#include "Platform/Input.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class InputArbiter {
public:
    // Written into InputEvent::userData of every posted event; the watch recognises own events by it.
    static constexpr std::int64_t eventTag = 0x54616C766F72696E;  // "Talvorin"

    InputArbiter() = default;
    ~InputArbiter();
    InputArbiter(const InputArbiter&) = delete;
    InputArbiter& operator=(const InputArbiter&) = delete;

    // Installs the listen-only watch; false when it cannot be installed. Starts with stop().
    bool start(std::function<void()> onInterrupt, std::function<void()> onKillAll);
    // Removes the watch, resets the per-run state and releases everything.
    void stop();
    bool isRunning() const;

    // Tags and posts one event, to `pid` or (none) into the system-wide stream. Key and button presses are
    // recorded until their release is posted.
    static void post(const InputEvent& event, std::optional<std::int32_t> pid);
    // Posts a press and its release to `pid`; the release goes out exactly once, even when releaseAll()
    // runs in between. Throws Cancelled, posting nothing, when the current task is cancelled.
    static void postPair(const InputEvent& down, const InputEvent& up, std::int32_t pid);
    // postPair of one key's press and release, typing `unicode` when it is given.
    static void postKey(std::uint16_t key, std::uint64_t flags, std::int32_t pid, const QString& unicode = {});
    // postPair of a left-button press and release at `point`.
    static void postClick(QPointF point, std::int32_t pid);
    // Posts every outstanding release and empties the ledger. Callable from any thread.
    static void releaseAll();

    double movementTolerance = 6.0;  // points of pointer travel from the anchor that count as user movement
    bool interruptOnUserInput = false;

private:
    class Ledger;
    static Ledger& ledger();

    void handle(const InputEvent& event);
    void interruptPath();

    // Touched only on the main thread (start, stop, the watch handler).
    bool tap = false;  // the watch is installed
    std::function<void()> interrupt = [] {};
    std::function<void()> kill = [] {};
    std::optional<QPointF> anchor;         // last known pointer position
    std::optional<double> lastEscape;      // uptime of the last unpaired physical Escape press
    std::uint64_t lastFlags = 0;           // last seen modifier state, masked
};
