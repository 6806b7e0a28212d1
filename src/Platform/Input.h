#pragma once

#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// One synthetic or observed input event, in the core's vocabulary: virtual key codes, modifier flags and
// global points (origin at the top-left of the main display, y down).
enum class EventType {
    keyDown,
    keyUp,
    flagsChanged,
    leftMouseDown,
    leftMouseUp,
    rightMouseDown,
    rightMouseUp,
    otherMouseDown,
    otherMouseUp,
    mouseMoved,
    leftMouseDragged,
    rightMouseDragged,
    otherMouseDragged,
    scrollWheel,
    tapDisabledByTimeout,
    tapDisabledByUserInput,
};

namespace EventFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t fn = 0x800000;
inline constexpr std::uint64_t modifierMask = 0x9f0000;
}  // namespace EventFlags

struct InputEvent {
    EventType type = EventType::mouseMoved;
    std::uint16_t keyCode = 0;
    std::int64_t button = 0;      // mouse button number
    QPointF location;
    std::uint64_t flags = 0;
    QString unicode;              // a key event's Unicode string (typing)
    std::int32_t scrollLines = 0; // one wheel, line units
    bool autorepeat = false;
    std::int64_t userData = 0;    // the own-event marker travels here
    bool operator==(const InputEvent&) const = default;
};

namespace Platform {

class InputPoster {
public:
    virtual ~InputPoster() = default;
    // Posts to one process (the backend may require it to be frontmost).
    virtual void postToProcess(const InputEvent& event, std::int32_t pid) = 0;
    // Posts into the system-wide input stream.
    virtual void postSystemWide(const InputEvent& event) = 0;
    // The text the next typing events will carry, chunk after chunk, announced before the first: a poster
    // that must remap keys for characters without one can prepare several chunks in one change. Only a
    // hint: typing events that carry something else are typed as they come.
    virtual void willType(const QString& text) = 0;
    // Whether every character of `text` can be typed; false when one has no key event that could carry it
    // (a keymap without a key for it nor a spare keycode to put it on). Such a text is not typed at all.
    virtual bool canType(const QString& text) = 0;
    // Whether key events posted to `pid` reach that process now. A poster whose keys go to the keyboard
    // focus answers false while a window of another process (the agent's own among them) holds it.
    virtual bool keysReach(std::int32_t pid) = 0;
};

// A listen-only watch of the session's input. Events reach the handler on the main thread, the system's own
// events with the marker they were posted with in userData.
class InputWatch {
public:
    virtual ~InputWatch() = default;
    // false when the watch cannot be installed.
    virtual bool install(std::function<void(const InputEvent&)> handler) = 0;
    virtual void remove() = 0;
    virtual bool enabled() = 0;
    virtual void enable() = 0;
    // The combined session's modifier state (EventFlags bits).
    virtual std::uint64_t modifierState() = 0;
};

}  // namespace Platform
