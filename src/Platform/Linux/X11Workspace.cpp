#include "Platform/Linux/X11Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <thread>

namespace Platform::Linux {

namespace {

// A zombie has ended although kill() still finds it.
bool zombie(std::int32_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

X11Workspace::X11Workspace(DisplayHandle display, DesktopDirectory& directory, LaunchTiming timing)
    : x_(std::move(display)),
      frontReads_(x_),
      directory_(directory),
      timing_(timing),
      ownPid_(static_cast<std::int32_t>(::getpid())) {}

std::vector<X11Workspace::Client> X11Workspace::clients() {
    std::vector<Client> out;
    for (const unsigned long window : x_.cardinals(x_.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (const auto pid = x_.windowPid(window)) out.push_back({window, *pid});
    }
    return out;
}

RunningApplication X11Workspace::describe(XWindow window, std::int32_t pid,
                                          const std::vector<DesktopEntry>& entries) {
    RunningApplication app;
    app.pid = pid;
    app.policy = window ? ActivationPolicy::regular : ActivationPolicy::accessory;
    std::optional<QString> executablePath;  // read once, when needed
    auto executable = [&]() -> const QString& {
        if (!executablePath) executablePath = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        return *executablePath;
    };
    const auto windowClass = window ? x_.windowClass(window) : std::nullopt;
    // Without a window, the program's file name stands for the class.
    const QString instance = windowClass ? windowClass->first : QFileInfo(executable()).fileName();
    const QString klass = windowClass ? windowClass->second : QString();

    auto found = [&](auto matches) -> const DesktopEntry* {
        for (const DesktopEntry& entry : entries)
            if (matches(entry)) return &entry;
        return nullptr;
    };
    auto same = [](const QString& a, const QString& b) {
        return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
    };
    const DesktopEntry* entry = nullptr;
    const auto gtkId = window ? x_.text(window, "_GTK_APPLICATION_ID") : std::nullopt;
    if (gtkId && !gtkId->isEmpty()) {
        entry = found([&](const DesktopEntry& e) { return e.id == *gtkId; });
        app.bundle = *gtkId;
    }
    if (!entry && !gtkId && !klass.isEmpty())
        entry = found([&](const DesktopEntry& e) { return e.startupWMClass == klass; });
    // By id: the whole id, then its last part ("mousepad" for org.xfce.mousepad).
    if (!entry && !gtkId)
        entry = found([&](const DesktopEntry& e) { return same(e.id, klass) || same(e.id, instance); });
    if (!entry && !gtkId) {
        entry = found([&](const DesktopEntry& e) {
            const QString last = e.id.section(u'.', -1);
            return same(last, klass) || same(last, instance);
        });
    }
    // By program: an entry that runs it with no arguments of its own beats one that adds some
    // (mousepad over "mousepad --preferences").
    if (!entry && !gtkId) {
        qsizetype fewest = 0;
        for (const DesktopEntry& e : entries) {
            const auto args = DesktopEntries::arguments(e.exec);
            if (!args) continue;
            const QString program = QFileInfo(args->front()).fileName();
            if (!same(program, instance) && !same(program, klass)) continue;
            if (!entry || args->size() < fewest) {
                entry = &e;
                fewest = args->size();
            }
        }
    }
    if (!entry && !gtkId) {
        if (const QString& exe = executable(); !exe.isEmpty()) {
            entry = found([&](const DesktopEntry& e) {
                const auto args = DesktopEntries::arguments(e.exec);
                if (!args) return false;
                const QString& program = args->front();
                return QFileInfo(program).isAbsolute() ? QFileInfo(program).canonicalFilePath() == exe
                                                       : program == QFileInfo(exe).fileName();
            });
        }
    }
    if (entry) {
        app.bundle = entry->id;
        app.name = entry->displayName();
        app.location = QUrl::fromLocalFile(entry->path);
    } else {
        app.name = window ? klass : instance;
        // Without an entry the program is still someone: its window class, else its executable's name, so
        // that the blocklist knows a terminal started by hand.
        if (app.bundle.isEmpty()) app.bundle = !klass.isEmpty() ? klass : instance;
        if (app.bundle.isEmpty()) app.bundle = QFileInfo(executable()).fileName();
        if (app.name.isEmpty()) app.name = app.bundle;
    }
    return app;
}

RunningApplication X11Workspace::described(XWindow window, std::int32_t pid, std::uint64_t generation) {
    if (front_ && front_->window == window && front_->pid == pid && front_->generation == generation) return front_->app;
    RunningApplication app = describe(window, pid, directory_.entries());
    front_ = Described{window, pid, generation, app};
    return app;
}

std::optional<RunningApplication> X11Workspace::frontmost() {
    const std::uint64_t generation = directory_.generation();
    std::lock_guard lock(mutex_);
    const std::optional<FrontWindow> front = frontReads_.read();
    if (!front) return std::nullopt;
    if (front->focusedPid == ownPid_) {
        // One of our own windows (the command bar, the settings) has the focus: the agent sees the
        // application whose window was active before it, the topmost of another process's.
        const auto stacking = x_.cardinals(x_.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            if (!x_.viewable(*it)) continue;
            const auto pid = x_.windowPid(*it);
            if (pid && *pid != ownPid_) return described(*it, *pid, generation);
        }
        return std::nullopt;
    }
    // The window manager may lag behind a closing window, and a new window may reuse its id: the active
    // window counts only while it is mapped and holds the input focus.
    if (!front->active || front->focused != front->active || !front->activeViewable) return std::nullopt;
    if (!front->focusedPid) return std::nullopt;
    return described(*front->active, *front->focusedPid, generation);
}

void X11Workspace::setAccessibleProcesses(std::function<std::vector<std::int32_t>()> processes) {
    std::lock_guard lock(mutex_);
    accessibleProcesses_ = std::move(processes);
}

std::vector<RunningApplication> X11Workspace::running() {
    const auto entries = directory_.entries();
    std::function<std::vector<std::int32_t>()> accessible;
    {
        std::lock_guard lock(mutex_);
        accessible = accessibleProcesses_;
    }
    // Asked before the window list, so that an application that maps its first window meanwhile is listed
    // with its window.
    const std::vector<std::int32_t> accessibleProcesses = accessible ? accessible() : std::vector<std::int32_t>();
    std::lock_guard lock(mutex_);
    std::vector<RunningApplication> out;
    auto listed = [&](std::int32_t pid) {
        return std::any_of(out.begin(), out.end(), [&](const auto& a) { return a.pid == pid; });
    };
    // Our own process is never one of the applications the agent may work on.
    for (const Client& client : clients())
        if (client.pid != ownPid_ && !listed(client.pid)) out.push_back(describe(client.window, client.pid, entries));
    for (const std::int32_t pid : accessibleProcesses)
        if (pid != ownPid_ && !listed(pid) && !terminated(pid)) out.push_back(describe(0, pid, entries));
    return out;
}

bool X11Workspace::terminated(std::int32_t pid) {
    if (pid <= 0) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    return zombie(pid);
}

bool X11Workspace::activate(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // The application's topmost window: the stacking list runs bottom to top.
    const auto stacking = x_.cardinals(x_.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    std::optional<XWindow> target;
    for (auto it = stacking.rbegin(); it != stacking.rend() && !target; ++it)
        if (x_.windowPid(*it) == pid) target = *it;
    if (!target) return false;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *target;
    event.xclient.message_type = x_.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a pager's request: window managers honour it without focus-stealing checks
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = static_cast<long>(x_.activeWindow().value_or(0));
    ErrorTrap trap(x_.display());
    const Status sent = XSendEvent(x_.display(), x_.root(), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return trap.sync() == 0 && sent != 0;
}

std::int64_t X11Workspace::start(const QStringList& arguments) {
    QProcess process;
    process.setProgram(arguments.front());
    process.setArguments(arguments.mid(1));
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0)
        throw Error("cannot start " + arguments.front().toStdString() + ": " + process.errorString().toStdString());
    return pid;
}

RunningApplication X11Workspace::openApplication(const QUrl& location) {
    const auto entry = location.isLocalFile() ? directory_.at(location.toLocalFile()) : std::nullopt;
    if (!entry) throw Error("no application entry at " + location.toString().toStdString());
    const auto arguments = DesktopEntries::arguments(entry->exec);
    if (!arguments) throw Error("the entry " + entry->id.toStdString() + " has no usable Exec line");
    const auto pid = static_cast<std::int32_t>(start(*arguments));

    // Done when a window of the new process is mapped, or of an instance already running that the new
    // process handed its request to.
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + timing_.window;
    bool exited = false;
    const auto entries = directory_.entries();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            for (const Client& client : clients()) {
                // A window of an instance that is quitting can outlive its process for a moment.
                if (!x_.viewable(client.window) || terminated(client.pid)) continue;
                RunningApplication app = describe(client.window, client.pid, entries);
                if (client.pid == pid || app.bundle == entry->id) {
                    app.bundle = entry->id;
                    app.name = entry->displayName();
                    app.location = QUrl::fromLocalFile(entry->path);
                    return app;
                }
            }
        }
        if (!exited && terminated(pid)) {
            exited = true;
            deadline = std::min(deadline, Clock::now() + timing_.afterExit);
        }
        if (Clock::now() >= deadline) {
            throw Error(entry->id.toStdString() +
                        (exited ? " exited before showing a window" : " showed no window in time"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void X11Workspace::open(const QUrl& url, const QUrl& application) {
    const auto entry = application.isLocalFile() ? directory_.at(application.toLocalFile()) : std::nullopt;
    if (!entry) throw Error("no application entry at " + application.toString().toStdString());
    // A program that takes files (%f) gets a local file as a path; everything else gets the URL.
    const bool takesUrls = entry->exec.contains(QStringLiteral("%u"), Qt::CaseInsensitive);
    const QString target = url.isLocalFile() && !takesUrls ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    const auto arguments = DesktopEntries::arguments(entry->exec, target);
    if (!arguments) throw Error("the entry " + entry->id.toStdString() + " has no usable Exec line");
    start(*arguments);
}

std::optional<QUrl> X11Workspace::urlForApplication(const QString& bundle) {
    if (bundle.isEmpty()) return std::nullopt;
    const auto entry = directory_.find(bundle);
    if (!entry) return std::nullopt;
    return QUrl::fromLocalFile(entry->path);
}

}  // namespace Platform::Linux
