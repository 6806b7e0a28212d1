#include "Platform/Linux/X11HotKeys.h"

#include "Platform/Input.h"
#include "Platform/Linux/X11KeyCodes.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Platform::Linux {

namespace {

// A grab matches the modifier state exactly, so each combination is grabbed again with Caps Lock and
// Num Lock (Mod2) on.
constexpr unsigned int lockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Without detectable auto-repeat the server sends a held key as release/press pairs of one timestamp.
bool repeatedRelease(Display* d, const XKeyEvent& release) {
    if (XEventsQueued(d, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(d, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
}

}  // namespace

X11HotKeys::X11HotKeys() = default;

X11HotKeys::~X11HotKeys() {
    if (!x_) return;
    for (const auto& [combination, id] : registered_)
        for (const unsigned int variant : lockVariants)
            XUngrabKey(x_->display(), int(combination.keycode), combination.modifiers | variant, x_->root());
    XSync(x_->display(), False);
}

bool X11HotKeys::install(Handler handler) {
    if (x_) {
        handler_ = std::move(handler);
        return true;
    }
    auto display = openDisplay();
    if (!display) return false;
    x_ = std::make_unique<X11Connection>(std::move(display));
    XSelectInput(x_->display(), x_->root(), KeyPressMask);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(x_->display(), True, &detectable);
    XSync(x_->display(), False);
    handler_ = std::move(handler);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(x_->display()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read(); });
    return true;
}

bool X11HotKeys::add(std::uint32_t id, std::uint16_t keyCode, std::uint64_t modifiers) {
    if (!x_) return false;
    const auto keysym = keysymForKeyCode(keyCode);
    if (!keysym) return false;
    Display* d = x_->display();
    Combination combination{XKeysymToKeycode(d, *keysym), 0};
    if (combination.keycode == 0) return false;
    if (modifiers & EventFlags::shift) combination.modifiers |= ShiftMask;
    if (modifiers & EventFlags::control) combination.modifiers |= ControlMask;
    if (modifiers & EventFlags::option) combination.modifiers |= Mod1Mask;
    if (modifiers & EventFlags::command) combination.modifiers |= Mod4Mask;
    if (registered_.count(combination)) return false;

    // Another client's grab of the same combination is a BadAccess error, reported asynchronously.
    bool taken = false;
    for (const unsigned int variant : lockVariants) {
        ErrorTrap trap(d);
        XGrabKey(d, int(combination.keycode), combination.modifiers | variant, x_->root(), False, GrabModeAsync,
                 GrabModeAsync);
        if (trap.sync() != 0) taken = true;
    }
    if (taken) {
        for (const unsigned int variant : lockVariants)
            XUngrabKey(d, int(combination.keycode), combination.modifiers | variant, x_->root());
        XSync(d, False);
        return false;
    }
    registered_[combination] = id;
    return true;
}

void X11HotKeys::read() {
    Display* d = x_->display();
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const unsigned int keycode = event.xkey.keycode;
        const auto held = held_.find(keycode);
        if (event.type == KeyPress) {
            const unsigned int keyModifiers = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;
            const auto it = registered_.find(Combination{keycode, event.xkey.state & keyModifiers});
            if (it == registered_.end() || !handler_) continue;
            if (held != held_.end() && held->second != it->second) handler_(held->second, false);
            held_[keycode] = it->second;
            handler_(it->second, true);
        } else if (held != held_.end() && !repeatedRelease(d, event.xkey)) {
            // The active grab reports the key's release whatever modifiers were let go before it.
            const std::uint32_t id = held->second;
            held_.erase(held);
            if (handler_) handler_(id, false);
        }
    }
}

}  // namespace Platform::Linux
