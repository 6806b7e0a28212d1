#pragma once

// The whole program under the headless desktop: started as a user starts it, its windows found through
// the window manager's client list, keys pressed through XTest.

#include "e2e/AtSpiDesktop.h"
#include "e2e/LinuxSession.h"

#include "Platform/Linux/X11Connection.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <optional>
#include <utility>

namespace e2e {

// The settings file the program reads, in the session's configuration folder.
inline QString settingsPath() {
    return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Talvorin/Talvorin.conf"));
}

// Model decisions on against the loopback model server at `base` (a local preset, so no key), tracing
// and pictures off, as the settings window stores them.
inline void useModelServer(const QString& base) {
    QSettings settings(settingsPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("provider"), QStringLiteral("Ollama (本机)"));
    settings.setValue(QStringLiteral("endpoint"), base);
    settings.setValue(QStringLiteral("model"), QStringLiteral("test-model"));
    settings.setValue(QStringLiteral("enabled"), true);
    settings.setValue(QStringLiteral("telemetry"), false);
    settings.setValue(QStringLiteral("vision"), false);
}

// The program built next to the test.
inline QString talvorinPath() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2) +
           QStringLiteral("/talvorin");
}

// Resident memory of a process in kB, from /proc; -1 when it cannot be read.
inline long residentKB(std::int32_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

class AppSession {
public:
    AppSession() : x_(Platform::Linux::openDisplay()) {}
    ~AppSession() { stop(); }

    // Starts talvorin with its widgets on the accessibility bus and `environment` added to the session's;
    // false when it could not be started.
    bool start(const std::map<QString, QString>& environment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        for (const auto& [name, value] : environment) env.insert(name, value);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(talvorinPath(), {});
        return process_.waitForStarted(5000);
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }
    std::int32_t pid() const { return std::int32_t(process_.processId()); }
    bool running() const { return process_.state() == QProcess::Running; }

    // The program's managed window titled `title` that is mapped and viewable, if any.
    std::optional<unsigned long> viewable(const QString& title) const {
        for (const auto window : x_.cardinals(x_.root(), "_NET_CLIENT_LIST", 33 /* XA_WINDOW */)) {
            if (x_.windowPid(window) != pid()) continue;
            if (x_.text(window, "_NET_WM_NAME").value_or(QString()) != title) continue;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(x_.display(), window, &attributes) && attributes.map_state == IsViewable)
                return window;
        }
        return std::nullopt;
    }
    // Any viewable override-redirect or managed top-level of the program titled `title` (the bar may be
    // either, depending on how it asks the window manager to leave it alone).
    bool anyViewable(const QString& title) const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x_.display(), x_.root(), &root, &parent, &children, &count)) return false;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i) found = viewableBelow(children[i], title, 2);
        if (children) XFree(children);
        return found;
    }

    // The process that owns the window holding the X input focus (the focus may sit on a child of the
    // client window or on its frame's client); nullopt when no window holds it.
    std::optional<std::int32_t> focusPid() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x_.display(), &focus, &revert);
        for (Window window = focus; window > PointerRoot && window != x_.root();) {
            if (const auto pid = x_.windowPid(window)) return pid;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(x_.display(), window, &root, &parent, &children, &count)) return std::nullopt;
            if (children) XFree(children);
            window = parent;
        }
        return std::nullopt;
    }

    long residentKB() const { return e2e::residentKB(pid()); }

    Platform::Linux::X11Connection& x() { return x_; }

private:
    bool viewableBelow(Window window, const QString& title, int depth) const {
        if (x_.windowPid(window) == pid() && x_.text(window, "_NET_WM_NAME").value_or(QString()) == title) {
            XWindowAttributes attributes;
            return XGetWindowAttributes(x_.display(), window, &attributes) && attributes.map_state == IsViewable;
        }
        if (depth == 0) return false;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x_.display(), window, &root, &parent, &children, &count)) return false;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i) found = viewableBelow(children[i], title, depth - 1);
        if (children) XFree(children);
        return found;
    }

    Platform::Linux::X11Connection x_;
    QProcess process_;
};

}  // namespace e2e


namespace e2e {

// The program's widgets as the test reads them over the accessibility bus.
class AppWidgets {
public:
    // `scale`: the factor Qt scales the program's windows by. Qt 6.4 reports its widgets' frames to
    // accessibility in its logical coordinates, which on one screen at the origin are the X pixels divided
    // by it.
    AppWidgets(AtSpiTest::AtSpiAccessibility& ax, std::int32_t pid, qreal scale = 1) : ax_(ax), pid_(pid), scale_(scale) {}

    // The first element with `role` (any when empty) and `title`, looked up afresh.
    std::optional<AXUIElementRef> find(const QString& role, const QString& title) {
        for (const auto& found : AtSpiTest::walk(ax_, ax_.application(pid_)))
            if ((role.isEmpty() || found.role == role) && found.title == title) return found.ref;
        return std::nullopt;
    }
    // The first element with `role` (any when empty) and `title` in the program's window titled `window`.
    std::optional<AXUIElementRef> findIn(const QString& window, const QString& role, const QString& title) {
        for (const auto& top : AtSpiTest::children(ax_, ax_.application(pid_))) {
            if (AtSpiTest::text(ax_, top, QStringLiteral("AXTitle")).value_or(QString()) != window) continue;
            for (const auto& found : AtSpiTest::walk(ax_, top))
                if ((role.isEmpty() || found.role == role) && found.title == title) return found.ref;
        }
        return std::nullopt;
    }
    bool eventuallyFind(const QString& role, const QString& title, double seconds = 10) {
        return AtSpiTest::eventually([&] { return find(role, title).has_value(); }, seconds);
    }
    std::optional<QPointF> center(const QString& role, const QString& title) {
        const auto element = find(role, title);
        if (!element) return std::nullopt;
        const auto rect = AtSpiTest::frame(ax_, *element);
        if (!rect) return std::nullopt;
        return rect->center() * scale_;
    }
    std::optional<QString> value(const QString& role, const QString& title) {
        const auto element = find(role, title);
        if (!element) return std::nullopt;
        return AtSpiTest::text(ax_, *element, QStringLiteral("AXValue"));
    }
    // The centre of the element while it is on screen (a hidden widget reports an empty frame).
    std::optional<QPointF> shownCenter(const QString& window, const QString& role, const QString& title) {
        const auto element = findIn(window, role, title);
        if (!element) return std::nullopt;
        const auto rect = AtSpiTest::frame(ax_, *element);
        if (!rect || rect->isEmpty()) return std::nullopt;
        return rect->center() * scale_;
    }
    // The centre of the element with `role` (any when empty) and `title` once it can be clicked; see below.
    std::optional<QPointF> steadyCenter(const QString& window, const QString& role, const QString& title,
                                        double seconds = 10) {
        return steadyCenter(window, [&](const AtSpiTest::Found& found) {
            return (role.isEmpty() || found.role == role) && found.title == title;
        }, seconds);
    }
    // The centre of the first element `matches` accepts in the program's window titled `window`, once it
    // can be clicked: shown inside its window's frame, both holding still from one read to the next. A
    // window still placing itself or a part still gliding in moves; a window growing to make room for a
    // part lays the part out at once and takes the room later, and a click on the part meanwhile misses
    // the window. nullopt when that does not happen within `seconds`; `each` runs before every read.
    std::optional<QPointF> steadyCenter(const QString& window, const std::function<bool(const AtSpiTest::Found&)>& matches,
                                        double seconds = 10, const std::function<void()>& each = {}) {
        std::optional<std::pair<QRectF, QRectF>> at, last;
        if (!AtSpiTest::eventually([&] {
                if (each) each();
                last = std::exchange(at, placed(window, matches));
                return at && last == at && at->second.contains(at->first.center());
            }, seconds))
            return std::nullopt;
        return at->first.center() * scale_;
    }
    // The frame of the first shown element `matches` accepts in the program's window titled `window`, and
    // the frame of that window.
    std::optional<std::pair<QRectF, QRectF>> placed(const QString& window,
                                                    const std::function<bool(const AtSpiTest::Found&)>& matches) {
        for (const auto& top : AtSpiTest::children(ax_, ax_.application(pid_))) {
            if (AtSpiTest::text(ax_, top, QStringLiteral("AXTitle")).value_or(QString()) != window) continue;
            for (const auto& found : AtSpiTest::walk(ax_, top)) {
                if (!matches(found)) continue;
                const auto rect = AtSpiTest::frame(ax_, found.ref);
                const auto frame = AtSpiTest::frame(ax_, top);
                if (rect && !rect->isEmpty() && frame) return std::pair(*rect, *frame);
            }
        }
        return std::nullopt;
    }

    // The titles of the static texts in the program's window titled `window`, in tree order.
    QStringList texts(const QString& window) {
        QStringList found;
        for (const auto& top : AtSpiTest::children(ax_, ax_.application(pid_))) {
            if (AtSpiTest::text(ax_, top, QStringLiteral("AXTitle")).value_or(QString()) != window) continue;
            for (const auto& element : AtSpiTest::walk(ax_, top))
                if (element.role == QStringLiteral("AXStaticText")) found << element.title;
        }
        return found;
    }
    // The main window's status line: the label after the header's running symbol. The label is looked
    // up once; later reads cost one call.
    std::optional<QString> status(const QString& mainWindow) {
        if (!status_) {
            const QStringList symbols{QStringLiteral("◷"), QStringLiteral("●")};
            for (const auto& top : AtSpiTest::children(ax_, ax_.application(pid_))) {
                if (AtSpiTest::text(ax_, top, QStringLiteral("AXTitle")).value_or(QString()) != mainWindow) continue;
                const auto all = AtSpiTest::walk(ax_, top);
                for (std::size_t i = 0; i + 1 < all.size() && !status_; ++i)
                    if (all[i].role == QStringLiteral("AXStaticText") && symbols.contains(all[i].title))
                        status_ = all[i + 1].ref;
            }
            if (!status_) return std::nullopt;
        }
        return AtSpiTest::text(ax_, *status_, QStringLiteral("AXTitle"));
    }

    bool focused(const AXUIElementRef& element) {
        const auto value = ax_.copy(element, QStringLiteral("AXFocused"));
        return value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
    }

    AtSpiTest::AtSpiAccessibility& ax() { return ax_; }

    // Every element's role and title, one a line, for a failure message.
    QString dump() {
        QStringList lines;
        for (const auto& found : AtSpiTest::walk(ax_, ax_.application(pid_))) lines << found.role + u' ' + found.title;
        return lines.join(u'\n');
    }

private:
    AtSpiTest::AtSpiAccessibility& ax_;
    std::int32_t pid_;
    qreal scale_;
    std::optional<AXUIElementRef> status_;
};

// A user's pointer and keyboard through XTest.
class UserInput {
public:
    explicit UserInput(Display* display) : d_(display) {}

    void click(QPointF at) {
        XTestFakeMotionEvent(d_, -1, int(at.x()), int(at.y()), CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
    }
    // Presses the left button at `from`, moves to `to` in steps as a hand does, and lets go there.
    void drag(QPointF from, QPointF to, int steps = 8) {
        XTestFakeMotionEvent(d_, -1, qRound(from.x()), qRound(from.y()), CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        for (int i = 1; i <= steps; ++i) {
            const QPointF at = from + (to - from) * i / steps;
            XTestFakeMotionEvent(d_, -1, qRound(at.x()), qRound(at.y()), CurrentTime);
        }
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
    }
    // Types printable ASCII, holding Shift where the keymap puts the character on the shifted level.
    void type(const QString& text) {
        for (const QChar c : text) {
            const KeySym keysym = c.unicode();
            const KeyCode code = XKeysymToKeycode(d_, keysym);
            if (!code) continue;
            const bool shifted = XkbKeycodeToKeysym(d_, code, 0, 0) != keysym;
            const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
            if (shifted) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
            XTestFakeKeyEvent(d_, code, True, CurrentTime);
            XTestFakeKeyEvent(d_, code, False, CurrentTime);
            if (shifted) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
            XSync(d_, False);
        }
    }
    void key(KeySym keysym, std::initializer_list<KeySym> modifiers = {}) {
        for (const KeySym m : modifiers) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, m), True, CurrentTime);
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, keysym), True, CurrentTime);
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, keysym), False, CurrentTime);
        for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m)
            XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, *m), False, CurrentTime);
        XSync(d_, False);
    }

private:
    Display* d_;
};

// Types `text` into the field `role`/`name` of the program's window titled `window` as a person does: a
// click into the field, and the keys only once the field holds the keyboard focus, so that none reaches
// the window that had it before. True when the field then reads back `text` (for a field that hides what
// it holds, `readBack` false: when the keys were sent). `text` is printable ASCII (what UserInput types).
inline bool typeInto(AppWidgets& widgets, UserInput& user, const QString& window, const QString& role,
                     const QString& name, const QString& text, bool readBack = true) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto at = widgets.steadyCenter(window, role, name);
        if (!at) return false;
        user.click(*at);
        const auto field = widgets.findIn(window, role, name);
        if (!field || !AtSpiTest::eventually([&] { return widgets.focused(*field); }, 5)) continue;
        user.key(XK_a, {XK_Control_L});
        user.type(text);
        if (!readBack) return true;
        if (AtSpiTest::eventually([&] { return AtSpiTest::text(widgets.ax(), *field, QStringLiteral("AXValue")) == text; }, 5))
            return true;
    }
    return false;
}

// The goal typed into the command bar (its window titled `bar`).
inline bool enterGoal(AppWidgets& widgets, UserInput& user, const QString& bar, const QString& text) {
    return typeInto(widgets, user, bar, QString(), QStringLiteral("任务指令"), text);
}

}  // namespace e2e
