#pragma once

// The workspace of an X11 desktop: the window manager's active window and client list say which
// applications run and which is in front; desktop entries say who they are and how to start them.

#include "Platform/Applications.h"
#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11FrontReads.h"

#include <chrono>
#include <functional>
#include <mutex>

namespace Platform::Linux {

// How long a launch waits for the application's first window, and, once the started process has ended
// (a launcher that hands over to the real program), for a window of the entry's application.
struct LaunchTiming {
    std::chrono::milliseconds window{8000};
    std::chrono::milliseconds afterExit{2000};
};

class X11Workspace final : public Workspace {
public:
    X11Workspace(DisplayHandle display, DesktopDirectory& directory, LaunchTiming timing = {});

    // The processes that serve applications on the accessibility bus; those of them without a top-level
    // window are listed as accessory applications.
    void setAccessibleProcesses(std::function<std::vector<std::int32_t>()> processes);

    std::optional<RunningApplication> frontmost() override;
    std::vector<RunningApplication> running() override;
    bool terminated(std::int32_t pid) override;
    bool activate(std::int32_t pid) override;
    RunningApplication openApplication(const QUrl& location) override;
    void open(const QUrl& url, const QUrl& application) override;
    std::optional<QUrl> urlForApplication(const QString& bundle) override;

private:
    struct Client {
        XWindow window = 0;
        std::int32_t pid = 0;
    };

    // Top-level windows in _NET_CLIENT_LIST order, with their owners.
    std::vector<Client> clients();
    // The application of a process, through its top-level window when it has one (0 when it has none).
    RunningApplication describe(XWindow window, std::int32_t pid, const std::vector<DesktopEntry>& entries);
    // describe() of the front window, kept while the window, its process and the entries (of `generation`)
    // stay the same: a window's class and application id do not change while it lives.
    RunningApplication described(XWindow window, std::int32_t pid, std::uint64_t generation);
    // Starts the program without a shell; returns its process id. Throws Error.
    std::int64_t start(const QStringList& arguments);

    X11Connection x_;
    X11FrontReads frontReads_;
    DesktopDirectory& directory_;
    LaunchTiming timing_;
    std::function<std::vector<std::int32_t>()> accessibleProcesses_;
    const std::int32_t ownPid_;  // the agent's own windows are never a target
    struct Described {
        XWindow window;
        std::int32_t pid;
        std::uint64_t generation;
        RunningApplication app;
    };
    std::optional<Described> front_;
    std::mutex mutex_;
};

}  // namespace Platform::Linux
