#include "Core/InputArbiter.h"

#include "Core/Task.h"
#include "Platform/Screens.h"
#include "Platform/Services.h"

#include <QUuid>

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace {

constexpr std::uint16_t escapeKey = 53;

struct Recorded {
    bool key;             // keyboard key, else mouse button
    EventType release;    // the matching release type
};

std::optional<Recorded> classify(EventType type) {
    switch (type) {
    case EventType::leftMouseDown:
    case EventType::leftMouseUp:
        return Recorded{false, EventType::leftMouseUp};
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
        return Recorded{false, EventType::rightMouseUp};
    case EventType::otherMouseDown:
    case EventType::otherMouseUp:
        return Recorded{false, EventType::otherMouseUp};
    case EventType::keyDown:
    case EventType::keyUp:
        return Recorded{true, EventType::keyUp};
    default:
        return std::nullopt;
    }
}

void send(InputEvent event, std::optional<std::int32_t> pid) {
    event.userData = InputArbiter::eventTag;
    auto* poster = Platform::services().input;
    if (!poster) return;
    if (pid)
        poster->postToProcess(event, *pid);
    else
        poster->postSystemWide(event);
}

}  // namespace

class InputArbiter::Ledger {
public:
    struct Held {
        std::optional<std::int32_t> target;  // none: the system-wide stream
        bool key = false;
        std::int64_t code = 0;
        auto operator<=>(const Held&) const = default;
    };

    // Held across every recording post and every release. Recursive so that a poster reporting back on the
    // posting thread cannot deadlock the ledger; releaseAll() takes the maps out before posting for the
    // same reason.
    std::recursive_mutex lock;
    std::map<QUuid, std::pair<InputEvent, std::int32_t>> pending;
    std::map<Held, InputEvent> held;
};

InputArbiter::Ledger& InputArbiter::ledger() {
    static Ledger instance;
    return instance;
}

InputArbiter::~InputArbiter() {
    // The ledger outlives every arbiter, so nothing is released here.
    if (tap)
        if (auto* watch = Platform::services().watch) watch->remove();
}

void InputArbiter::post(const InputEvent& event, std::optional<std::int32_t> pid) {
    const auto recorded = classify(event.type);
    if (!recorded) {
        send(event, pid);
        return;
    }
    const Ledger::Held key{pid, recorded->key, recorded->key ? std::int64_t{event.keyCode} : event.button};
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    if (event.type == recorded->release) {
        l.held.erase(key);
    } else {
        // A release that carries no modifiers, so releasing a Command chord never presses Command again.
        InputEvent up = event;
        up.type = recorded->release;
        up.flags = 0;
        l.held.insert_or_assign(key, std::move(up));
    }
    send(event, pid);
}

void InputArbiter::postPair(const InputEvent& down, const InputEvent& up, std::int32_t pid) {
    const QUuid id = QUuid::createUuid();
    Ledger& l = ledger();
    std::unique_lock guard(l.lock);
    if (isCancelled()) throw Cancelled();
    l.pending.insert_or_assign(id, std::pair{up, pid});
    send(down, pid);
    // In this window another thread's releaseAll() may post the pending release.
    guard.unlock();
    guard.lock();
    if (l.pending.erase(id)) send(up, pid);
}

void InputArbiter::postKey(std::uint16_t key, std::uint64_t flags, std::int32_t pid, const QString& unicode) {
    InputEvent down;
    down.type = EventType::keyDown;
    down.keyCode = key;
    down.flags = flags;
    down.unicode = unicode;
    InputEvent up = down;
    up.type = EventType::keyUp;
    postPair(down, up, pid);
}

void InputArbiter::postClick(QPointF point, std::int32_t pid) {
    InputEvent down;
    down.type = EventType::leftMouseDown;
    down.location = point;
    InputEvent up = down;
    up.type = EventType::leftMouseUp;
    postPair(down, up, pid);
}

void InputArbiter::releaseAll() {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    const auto pending = std::exchange(l.pending, {});
    const auto held = std::exchange(l.held, {});
    for (const auto& [id, entry] : pending) send(entry.first, entry.second);
    for (const auto& [key, release] : held) send(release, key.target);
}

bool InputArbiter::start(std::function<void()> onInterrupt, std::function<void()> onKillAll) {
    stop();
    auto* watch = Platform::services().watch;
    if (!watch || !watch->install([this](const InputEvent& event) { handle(event); })) return false;
    tap = true;
    interrupt = std::move(onInterrupt);
    kill = std::move(onKillAll);
    if (auto* screens = Platform::services().screens) anchor = screens->pointer();
    lastFlags = watch->modifierState() & EventFlags::modifierMask;
    watch->enable();
    return watch->enabled();
}

void InputArbiter::stop() {
    if (tap)
        if (auto* watch = Platform::services().watch) watch->remove();
    tap = false;
    anchor.reset();
    lastEscape.reset();
    interrupt = [] {};
    kill = [] {};
    releaseAll();
}

bool InputArbiter::isRunning() const {
    auto* watch = Platform::services().watch;
    return tap && watch && watch->enabled();
}

void InputArbiter::interruptPath() {
    if (!interruptOnUserInput) return;
    releaseAll();
    // A copy: the callback may stop the arbiter, which replaces the stored one.
    const auto call = interrupt;
    call();
}

void InputArbiter::handle(const InputEvent& event) {
    switch (event.type) {
    case EventType::tapDisabledByTimeout:
    case EventType::tapDisabledByUserInput:
        if (tap)
            if (auto* watch = Platform::services().watch) watch->enable();
        interruptPath();
        return;
    default:
        break;
    }

    if (event.userData == eventTag) {
        if (event.type == EventType::mouseMoved) anchor = event.location;
        return;
    }

    switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
    case EventType::scrollWheel:
        anchor = event.location;
        interruptPath();
        return;
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
        if (anchor) {
            const QPointF d = event.location - *anchor;
            if (std::hypot(d.x(), d.y()) <= movementTolerance) return;
        }
        anchor = event.location;
        interruptPath();
        return;
    case EventType::keyDown: {
        if (event.autorepeat) return;
        if (event.keyCode != escapeKey) {
            lastEscape.reset();
            interruptPath();
            return;
        }
        const double now = tick();
        if (lastEscape && now - *lastEscape <= 1.0) {
            lastEscape.reset();
            releaseAll();
            const auto call = kill;
            call();
            return;
        }
        lastEscape = now;
        interruptPath();
        return;
    }
    case EventType::flagsChanged: {
        const std::uint64_t masked = event.flags & EventFlags::modifierMask;
        if (masked == lastFlags) return;
        lastFlags = masked;
        interruptPath();
        return;
    }
    default:
        return;
    }
}
