#include "Platform/Linux/X11Input.h"

#include "Platform/Linux/X11KeyCodes.h"

#include <QList>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>

namespace Platform::Linux {

namespace {

bool isKey(EventType type) { return type == EventType::keyDown || type == EventType::keyUp; }

// The keysym of one character: Latin-1 keysyms equal the code point, every other character has the
// Unicode keysym.
unsigned long keysymForCharacter(char32_t c) {
    switch (c) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    default: break;
    }
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x1000000 + c;
}

}  // namespace

X11Input::X11Input(DisplayHandle display, std::function<QPoint()> origin, TypingTiming timing)
    : x_(std::move(display)), origin_(std::move(origin)), timing_(timing) {
    int event = 0, error = 0, major = 0, minor = 0;
    available_ = XTestQueryExtension(x_.display(), &event, &error, &major, &minor);
    restorer_ = std::jthread([this](std::stop_token stop) { restoreWhenQuiet(stop); });
}

X11Input::~X11Input() {
    restorer_.request_stop();
    restorer_.join();
    std::lock_guard lock(mutex_);
    restoreSpares();
}

void X11Input::restoreWhenQuiet(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!anySpareMapped()) {
            spareUsed_.wait(lock, stop, [this] { return anySpareMapped(); });
            continue;
        }
        const auto due = lastSpareUse_ + timing_.restore;
        if (std::chrono::steady_clock::now() >= due)
            restoreSpares();
        else
            spareUsed_.wait_until(lock, stop, due, [] { return false; });
    }
}

void X11Input::postToProcess(const InputEvent& event, std::int32_t) { post(event); }

void X11Input::postSystemWide(const InputEvent& event) { post(event); }

void X11Input::post(const InputEvent& event) {
    if (!available_) return;
    const QPoint corner = isKey(event.type) ? QPoint() : origin_();
    std::lock_guard lock(mutex_);
    const QPointF root = event.location + QPointF(corner);
    switch (event.type) {
    case EventType::keyDown:
        if (!event.unicode.isEmpty())
            type(event.unicode);
        else
            key(event, true);
        break;
    case EventType::keyUp:
        // A typing event's characters were pressed and released with its key down.
        if (event.unicode.isEmpty()) key(event, false);
        break;
    case EventType::leftMouseDown:
    case EventType::leftMouseUp:
        moveTo(root);
        button(1, event.type == EventType::leftMouseDown);
        break;
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
        moveTo(root);
        button(3, event.type == EventType::rightMouseDown);
        break;
    case EventType::otherMouseDown:
    case EventType::otherMouseUp: {
        // Button numbers count from 0 (left); X's middle is 2 and its extra buttons start at 8.
        const auto number = event.button <= 2 ? 2u : static_cast<unsigned int>(event.button + 5);
        moveTo(root);
        button(number, event.type == EventType::otherMouseDown);
        break;
    }
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
        moveTo(root);
        break;
    case EventType::scrollWheel: {
        // One click of buttons 4 (up) or 5 (down) per line.
        const unsigned int number = event.scrollLines > 0 ? 4 : 5;
        for (int i = 0; i < std::abs(event.scrollLines); ++i) {
            button(number, true);
            button(number, false);
        }
        break;
    }
    default:
        break;
    }
    XSync(x_.display(), False);
}

void X11Input::moveTo(QPointF location) {
    XTestFakeMotionEvent(x_.display(), -1, qRound(location.x()), qRound(location.y()), CurrentTime);
}

void X11Input::button(unsigned int number, bool down) {
    XTestFakeButtonEvent(x_.display(), number, down ? True : False, CurrentTime);
}

bool X11Input::isDown(unsigned int keycode) {
    char keys[32] = {};
    XQueryKeymap(x_.display(), keys);
    return keycode < 256 && (keys[keycode / 8] >> (keycode % 8)) & 1;
}

void X11Input::key(const InputEvent& event, bool down) {
    const auto keysym = keysymForKeyCode(event.keyCode);
    if (!keysym) return;
    const unsigned int keycode = XKeysymToKeycode(x_.display(), *keysym);
    if (keycode == 0) return;
    Display* d = x_.display();
    if (down) {
        std::vector<unsigned int> pressed;
        for (const auto& [flag, modifier] : {std::pair{EventFlags::shift, XK_Shift_L},
                                             {EventFlags::control, XK_Control_L},
                                             {EventFlags::command, XK_Control_L},
                                             {EventFlags::option, XK_Alt_L}}) {
            if (!(event.flags & flag)) continue;
            const unsigned int code = XKeysymToKeycode(d, modifier);
            // A modifier already down (held by the user or for this chord) is neither pressed nor released.
            if (code == 0 || code == keycode || isDown(code)) continue;
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            pressed.push_back(code);
        }
        XTestFakeKeyEvent(d, keycode, True, CurrentTime);
        auto& chord = chords_[keycode];
        chord.insert(chord.end(), pressed.begin(), pressed.end());
        return;
    }
    XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    if (const auto it = chords_.find(keycode); it != chords_.end()) {
        for (auto code = it->second.rbegin(); code != it->second.rend(); ++code)
            XTestFakeKeyEvent(d, *code, False, CurrentTime);
        chords_.erase(it);
    }
}

void X11Input::type(const QString& text) {
    for (const char32_t c : text.toUcs4()) typeKeysym(keysymForCharacter(c));
}

void X11Input::typeKeysym(unsigned long keysym) {
    Display* d = x_.display();
    const unsigned int keycode = XKeysymToKeycode(d, keysym);
    const bool onSpare = std::any_of(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.keycode == keycode; });
    if (keycode != 0 && !onSpare) {
        // The first two levels of the first group are plain and shifted.
        for (const unsigned int level : {0u, 1u}) {
            if (XkbKeycodeToKeysym(d, KeyCode(keycode), 0, int(level)) != keysym) continue;
            const unsigned int shift = XKeysymToKeycode(d, XK_Shift_L);
            if (level == 1) XTestFakeKeyEvent(d, shift, True, CurrentTime);
            XTestFakeKeyEvent(d, keycode, True, CurrentTime);
            XTestFakeKeyEvent(d, keycode, False, CurrentTime);
            if (level == 1) XTestFakeKeyEvent(d, shift, False, CurrentTime);
            return;
        }
    }
    const unsigned int spare = spareFor(keysym);
    if (spare == 0) return;  // a full keymap: the character cannot be typed
    XTestFakeKeyEvent(d, spare, True, CurrentTime);
    XTestFakeKeyEvent(d, spare, False, CurrentTime);
    XSync(d, False);
}

unsigned int X11Input::spareFor(unsigned long keysym) {
    Display* d = x_.display();
    if (!sparesFound_) {
        sparesFound_ = true;
        int low = 0, high = 0, perKeycode = 0;
        XDisplayKeycodes(d, &low, &high);
        XPointer<KeySym> mapping(XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &perKeycode));
        // Keycodes without any keysym: nothing on the keyboard sends them.
        for (int code = high; mapping && code >= low; --code) {
            const KeySym* syms = mapping.get() + qsizetype(code - low) * perKeycode;
            if (std::all_of(syms, syms + perKeycode, [](KeySym s) { return s == NoSymbol; }))
                spares_.push_back({unsigned(code), 0, {}});
        }
    }
    if (spares_.empty()) return 0;
    const auto now = std::chrono::steady_clock::now();
    lastSpareUse_ = now;
    for (Spare& spare : spares_) {
        if (spare.keysym == keysym) {
            spare.used = now;
            return spare.keycode;
        }
    }
    Spare& spare = spares_[nextSpare_++ % spares_.size()];
    if (spare.keysym != 0) std::this_thread::sleep_until(spare.used + timing_.reuse);
    KeySym mapping[2] = {keysym, keysym};
    XChangeKeyboardMapping(d, int(spare.keycode), 2, mapping, 1);
    XSync(d, False);
    std::this_thread::sleep_for(timing_.settle);
    spare.keysym = keysym;
    spare.used = lastSpareUse_ = std::chrono::steady_clock::now();
    spareUsed_.notify_all();
    return spare.keycode;
}

bool X11Input::anySpareMapped() const {
    return std::any_of(spares_.begin(), spares_.end(), [](const Spare& s) { return s.keysym != 0; });
}

void X11Input::restoreSpares() {
    if (!anySpareMapped()) return;
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (Spare& spare : spares_) {
        if (spare.keysym == 0) continue;
        XChangeKeyboardMapping(x_.display(), int(spare.keycode), 2, none, 1);
        spare.keysym = 0;
    }
    XSync(x_.display(), False);
}

}  // namespace Platform::Linux
