#include "Platform/Linux/X11Input.h"

#include "Platform/Linux/X11KeyCodes.h"
#include "Platform/Linux/X11SpareGuard.h"

#include <QList>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <thread>

#include <unistd.h>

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

std::vector<unsigned long> keysymsOf(const QString& text) {
    std::vector<unsigned long> keysyms;
    for (const char32_t c : text.toUcs4()) keysyms.push_back(keysymForCharacter(c));
    return keysyms;
}

}  // namespace

X11Input::X11Input(DisplayHandle display, std::function<QPoint()> origin, TypingTiming timing)
    : x_(std::move(display)), origin_(std::move(origin)), timing_(timing) {
    static std::atomic<int> instances = 0;
    claimName_ = "_TALVORIN_SPARES_" + std::to_string(::getpid()) + "_" + std::to_string(instances++);
    int event = 0, error = 0, major = 0, minor = 0;
    available_ = XTestQueryExtension(x_.display(), &event, &error, &major, &minor);
    releaseLeftovers();
    Display* d = x_.display();
    int low = 0, high = 0, perKeycode = 0;
    XDisplayKeycodes(d, &low, &high);
    XPointer<KeySym> mapping(XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &perKeycode));
    // Keycodes without any keysym: nothing on the keyboard sends them.
    for (int code = low; mapping && code <= high; ++code) {
        const KeySym* syms = mapping.get() + qsizetype(code - low) * perKeycode;
        if (std::all_of(syms, syms + perKeycode, [](KeySym s) { return s == NoSymbol; })) spares_.push_back(unsigned(code));
    }
    // Levels three and four need a key that selects level three and the four-level type to put on the spares.
    levelThree_ = XKeysymToKeycode(d, XK_ISO_Level3_Shift);
    if (XkbDescPtr keyboard = XkbGetMap(d, XkbKeyTypesMask, XkbUseCoreKbd)) {
        const bool named = XkbGetNames(d, XkbKeyTypeNamesMask, keyboard) == Success;
        for (int i = 0; named && levelThree_ && i < keyboard->map->num_types; ++i) {
            XPointer<char> name(XGetAtomName(d, keyboard->map->types[i].name));
            if (name && std::string_view(name.get()) == "FOUR_LEVEL" && keyboard->map->types[i].num_levels == 4)
                fourLevelType_ = i;
        }
        XkbFreeKeyboard(keyboard, 0, True);
    }
    const unsigned int levels = fourLevelType_ >= 0 ? 4 : 2;
    std::vector<SpareSlot> table;
    for (const unsigned int code : spares_)
        for (unsigned int level = 0; level < levels; ++level) table.push_back({code, level, 0, {}});
    slots_ = SpareSlots(std::move(table), timing_.reuse);
    guard_ = SpareGuard::add([this] { restoreNow(); });
    restorer_ = std::jthread([this](std::stop_token stop) { restoreWhenQuiet(stop); });
}

X11Input::~X11Input() {
    restorer_.request_stop();
    restorer_.join();
    SpareGuard::remove(guard_);
    std::lock_guard lock(mutex_);
    restoreSpares();
}

void X11Input::releaseLeftovers() {
    // A previous instance that died while typing left its claim on the root window.
    Display* d = x_.display();
    int count = 0;
    XPointer<Atom> names(XListProperties(d, x_.root(), &count));
    for (int i = 0; names && i < count; ++i) {
        XPointer<char> name(XGetAtomName(d, names.get()[i]));
        if (!name || !std::string_view(name.get()).starts_with("_TALVORIN_SPARES_")) continue;
        const auto items = x_.cardinals(x_.root(), name.get(), XA_CARDINAL);
        if (items.empty()) continue;
        const auto pid = static_cast<pid_t>(items.front());
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still alive
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (std::size_t k = 1; k < items.size(); ++k) XChangeKeyboardMapping(d, int(items[k]), 2, none, 1);
        XDeleteProperty(d, x_.root(), names.get()[i]);
    }
    XSync(d, False);
}

void X11Input::claim(const std::vector<SpareSlot>& table) {
    std::vector<unsigned int> codes;
    for (const SpareSlot& slot : table)
        if (slot.keysym != 0 && std::find(codes.begin(), codes.end(), slot.keycode) == codes.end())
            codes.push_back(slot.keycode);
    {
        std::lock_guard lock(claimMutex_);
        if (codes == claimed_) return;
        claimed_ = codes;
    }
    Display* d = x_.display();
    const Atom property = x_.atom(claimName_.c_str());
    if (codes.empty()) {
        XDeleteProperty(d, x_.root(), property);
        return;
    }
    std::vector<long> items{long(::getpid())};
    for (const unsigned int code : codes) items.push_back(long(code));
    XChangeProperty(d, x_.root(), property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), int(items.size()));
}

void X11Input::restoreNow() {
    std::vector<unsigned int> codes;
    {
        std::lock_guard lock(claimMutex_);
        codes.swap(claimed_);
    }
    if (codes.empty()) return;
    // A connection of its own: this one may be lost, or busy in another thread.
    const DisplayHandle display = openDisplay();
    if (!display) return;
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (const unsigned int code : codes) XChangeKeyboardMapping(display.get(), int(code), 2, none, 1);
    XDeleteProperty(display.get(), DefaultRootWindow(display.get()),
                    XInternAtom(display.get(), claimName_.c_str(), False));
    XSync(display.get(), False);
}

void X11Input::restoreWhenQuiet(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!slots_.anyMapped()) {
            spareUsed_.wait(lock, stop, [this] { return slots_.anyMapped(); });
            continue;
        }
        const auto due = slots_.lastUse() + timing_.restore;
        if (std::chrono::steady_clock::now() >= due)
            restoreSpares();
        else
            spareUsed_.wait_until(lock, stop, due, [] { return false; });
    }
}

void X11Input::postToProcess(const InputEvent& event, std::int32_t pid) { post(event, pid); }

void X11Input::postSystemWide(const InputEvent& event) { post(event, std::nullopt); }

bool X11Input::keysReach(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    return focusOwner() == pid;
}

std::optional<std::int32_t> X11Input::focusOwner() {
    Display* d = x_.display();
    ErrorTrap trap(d);  // the focus window may go while it is read
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // The toolkit's focus window may be a child of its top-level window, which names the process.
    for (Window w = focus; w != 0 && w != PointerRoot && w != x_.root();) {
        if (const auto pid = x_.windowPid(w)) return pid;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
        XPointer<Window> owned(children);
        w = parent;
    }
    return std::nullopt;
}

void X11Input::willType(const QString& text) {
    std::lock_guard lock(mutex_);
    slots_.announce(keysymsOf(text));
}

bool X11Input::canType(const QString& text) {
    std::lock_guard lock(mutex_);
    return slots_.canType(keysymsOf(text), *this);
}

void X11Input::post(const InputEvent& event, std::optional<std::int32_t> pid) {
    if (!available_) return;
    const QPoint corner = isKey(event.type) ? QPoint() : origin_();
    std::lock_guard lock(mutex_);
    // The focus may have moved since the core checked it; a key press must not land elsewhere.
    if (event.type == EventType::keyDown && pid && focusOwner() != *pid) return;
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
    Display* d = x_.display();
    // Locked modifiers would change what the keys type (Caps Lock made "abc" arrive as "ABC"): off for the
    // typing, back afterwards.
    XkbStateRec state{};
    const unsigned int locked = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.locked_mods : 0;
    if (locked) XkbLockModifiers(d, XkbUseCoreKbd, locked, 0);

    slots_.type(keysymsOf(text), *this);
    if (locked) XkbLockModifiers(d, XkbUseCoreKbd, locked, locked);
    XSync(d, False);
    spareUsed_.notify_all();
}

void X11Input::press(unsigned int keycode, unsigned int level) {
    Display* d = x_.display();
    const unsigned int shift = (level & 1) ? XKeysymToKeycode(d, XK_Shift_L) : 0;
    const unsigned int three = (level & 2) ? levelThree_ : 0;
    if (shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    if (three) XTestFakeKeyEvent(d, three, True, CurrentTime);
    XTestFakeKeyEvent(d, keycode, True, CurrentTime);
    XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    if (three) XTestFakeKeyEvent(d, three, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
}

std::optional<std::pair<unsigned int, unsigned int>> X11Input::onKeymap(unsigned long keysym) {
    Display* d = x_.display();
    const unsigned int keycode = XKeysymToKeycode(d, keysym);
    if (keycode == 0 || std::find(spares_.begin(), spares_.end(), keycode) != spares_.end()) return std::nullopt;
    // The first two levels of the first group are plain and shifted.
    for (const unsigned int level : {0u, 1u})
        if (XkbKeycodeToKeysym(d, KeyCode(keycode), 0, int(level)) == keysym) return std::pair{keycode, level};
    return std::nullopt;
}

void X11Input::write(const std::vector<SpareSlot>& table) {
    claim(table);
    writeSlots(table);
    std::this_thread::sleep_for(timing_.settle);
}

void X11Input::flush() { XSync(x_.display(), False); }

void X11Input::writeSlots(const std::vector<SpareSlot>& table) {
    if (spares_.empty()) return;
    Display* d = x_.display();
    // One change for every spare keycode: XKB takes a range of keys, and the keys between the spare ones
    // go back exactly as the server has them.
    XkbDescPtr keyboard = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
    if (!keyboard) return;
    const auto [low, high] = std::minmax_element(spares_.begin(), spares_.end());
    const int width = fourLevelType_ >= 0 ? 4 : 2;
    for (const unsigned int code : spares_) {
        unsigned long levels[4] = {};
        for (const SpareSlot& slot : table)
            if (slot.keycode == code) levels[slot.level] = slot.keysym;
        // An empty level repeats its neighbour with or without Shift (else any), so that a stray Shift types
        // the same character.
        for (int level = 0; level < width; ++level)
            if (!levels[level]) levels[level] = levels[level ^ 1];
        for (int level = 0; level < width; ++level)
            if (!levels[level]) levels[level] = levels[level ^ 2];
        XkbSymMapPtr map = &keyboard->map->key_sym_map[code];
        if (!levels[0]) {
            XkbResizeKeySyms(keyboard, int(code), 0);
            map->group_info = XkbSetNumGroups(0, 0);
            map->width = 0;
            continue;
        }
        KeySym* syms = XkbResizeKeySyms(keyboard, int(code), width);
        if (!syms) continue;
        std::copy(levels, levels + width, syms);
        map->kt_index[0] = static_cast<unsigned char>(width == 4 ? fourLevelType_ : XkbTwoLevelIndex);
        map->group_info = XkbSetNumGroups(0, 1);
        map->width = static_cast<unsigned char>(width);
    }
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = KeyCode(*low);
    changes.num_key_syms = static_cast<unsigned char>(*high - *low + 1);
    XkbChangeMap(d, keyboard, &changes);
    XkbFreeKeyboard(keyboard, 0, True);
    XSync(d, False);
    spareUsed_.notify_all();
}

void X11Input::restoreSpares() {
    if (!slots_.anyMapped()) return;
    slots_.clear();
    writeSlots(slots_.table());
    claim(slots_.table());
    XSync(x_.display(), False);
}

}  // namespace Platform::Linux
