#include "AtSpiDesktop.h"
#include "LinuxSession.h"

#include "support/Printing.h"
#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/X11Workspace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <iostream>

// Failure messages show text as text.

using namespace Platform;
using namespace Platform::Linux;

namespace {

constexpr auto calculatorId = "org.gnome.Calculator";
constexpr auto editorId = "org.xfce.mousepad";

class LinuxWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        directory = std::make_unique<DesktopDirectory>(qEnvironmentVariable("XDG_DATA_HOME"),
                                                       QStringList{QStringLiteral("/usr/share")}, QStringLiteral("zh_CN.UTF-8"));
        workspace = std::make_unique<X11Workspace>(openDisplay(), *directory);
    }

    QUrl location(const QString& id) {
        const auto url = workspace->urlForApplication(id);
        EXPECT_TRUE(url) << id.toStdString();
        return url.value_or(QUrl());
    }

    bool frontmostIs(std::int32_t pid) {
        const auto front = workspace->frontmost();
        return front && front->pid == pid;
    }

    std::unique_ptr<DesktopDirectory> directory;
    std::unique_ptr<X11Workspace> workspace;
};

TEST_F(LinuxWorkspace, LaunchedCalculatorIsFrontmostWithItsEntryIdAndLocalizedName) {
    QElapsedTimer timer;
    timer.start();
    const RunningApplication launched = workspace->openApplication(location(calculatorId));
    std::cout << "[measure] launch until mapped: " << timer.elapsed() << " ms\n";
    e2e::Started started(launched.pid);

    EXPECT_EQ(launched.bundle, calculatorId);
    EXPECT_EQ(launched.name, u"计算器");
    EXPECT_EQ(launched.location, location(calculatorId));
    EXPECT_FALSE(workspace->terminated(launched.pid));

    ASSERT_TRUE(e2e::waitFor([&] { return frontmostIs(launched.pid); }));
    QElapsedTimer reads;
    reads.start();
    for (int i = 0; i < 20; ++i) workspace->frontmost();
    std::cout << "[measure] frontmost(): " << reads.nsecsElapsed() / 20000 << " us\n";
    const auto front = workspace->frontmost();
    EXPECT_EQ(front->bundle, calculatorId);
    EXPECT_EQ(front->name, u"计算器");
    EXPECT_EQ(front->policy, ActivationPolicy::regular);
    EXPECT_EQ(front->location, location(calculatorId));

    const auto running = workspace->running();
    EXPECT_EQ(std::count_if(running.begin(), running.end(), [&](const auto& a) { return a.pid == launched.pid; }), 1);
}

TEST_F(LinuxWorkspace, ActivationBringsTheApplicationBackToTheFront) {
    const RunningApplication calculator = workspace->openApplication(location(calculatorId));
    e2e::Started calculatorRuns(calculator.pid);
    const RunningApplication editor = workspace->openApplication(location(editorId));
    e2e::Started editorRuns(editor.pid);
    EXPECT_EQ(editor.bundle, editorId);
    ASSERT_TRUE(e2e::waitFor([&] { return frontmostIs(editor.pid); }));
    // Identified without _GTK_APPLICATION_ID: by WM_CLASS against the entry's program.
    EXPECT_EQ(workspace->frontmost()->bundle, editorId);

    for (int round = 0; round < 3; ++round) {
        for (const auto* app : {&calculator, &editor}) {
            QElapsedTimer timer;
            timer.start();
            ASSERT_TRUE(workspace->activate(app->pid));
            while (!frontmostIs(app->pid) && timer.elapsed() < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(frontmostIs(app->pid)) << app->bundle.toStdString();
            std::cout << "[measure] activation of " << app->bundle.toStdString() << ": " << timer.elapsed()
                      << " ms\n";
        }
    }
}

TEST_F(LinuxWorkspace, AccessibleApplicationsWithoutWindowsRunAsAccessories) {
    AtSpiAccessibility ax;
    const QString missing = AtSpiTest::missingDesktop(ax);
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    QTemporaryDir home;
    const QString entry = e2e::writeEntry(home.path(), QStringLiteral("zenity"), QStringLiteral("Zenity"), QStringLiteral("zenity"));
    ASSERT_FALSE(entry.isEmpty());
    DesktopDirectory local(home.path(), {}, QStringLiteral("C"));
    X11Workspace accessible(openDisplay(), local);
    accessible.setAccessibleProcesses([&] { return ax.applicationProcesses(); });
    X11Workspace windowsOnly(openDisplay(), local);

    struct Case {
        QStringList arguments;
        ActivationPolicy policy;
    };
    // A notification icon has no window (openbox has no tray); an info dialog has one.
    const Case cases[] = {
        {{QStringLiteral("--notification"), QStringLiteral("--listen")}, ActivationPolicy::accessory},
        {{QStringLiteral("--info"), QStringLiteral("--text=Shown")}, ActivationPolicy::regular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess zenity;  // its standard input stays open: --listen waits on it
        zenity.start(QStringLiteral("zenity"), c.arguments);
        ASSERT_TRUE(zenity.waitForStarted(5000));
        const auto pid = static_cast<std::int32_t>(zenity.processId());
        ASSERT_TRUE(AtSpiTest::eventually([&] { return static_cast<bool>(ax.application(pid)); }));
        std::vector<RunningApplication> found;
        AtSpiTest::eventually([&] {
            found.clear();
            for (const RunningApplication& app : accessible.running())
                if (app.pid == pid) found.push_back(app);
            return found.size() == 1 && found.front().policy == c.policy;
        });
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front().policy, c.policy);
        EXPECT_EQ(found.front().bundle, QStringLiteral("zenity"));
        EXPECT_EQ(found.front().name, QStringLiteral("Zenity"));
        EXPECT_EQ(found.front().location, QUrl::fromLocalFile(entry));
        // The window list alone knows only the one with a window.
        const auto listed = windowsOnly.running();
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const auto& a) { return a.pid == pid; }),
                  c.policy == ActivationPolicy::regular ? 1 : 0);
        zenity.kill();
        zenity.waitForFinished(5000);
        EXPECT_TRUE(AtSpiTest::eventually([&] {
            const auto after = accessible.running();
            return std::none_of(after.begin(), after.end(), [&](const auto& a) { return a.pid == pid; });
        }));
    }
    const auto all = accessible.running();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const auto& a) { return a.pid == ::getpid(); }));
}

TEST_F(LinuxWorkspace, ActivatingAProcessWithoutWindowsSendsNothing) {
    EXPECT_FALSE(workspace->activate(::getpid()));
}

TEST_F(LinuxWorkspace, TerminatedOnceTheProcessHasEnded) {
    const RunningApplication calculator = workspace->openApplication(location(calculatorId));
    EXPECT_FALSE(workspace->terminated(calculator.pid));
    ::kill(calculator.pid, SIGTERM);
    // The launch detaches the process, so it may linger as a zombie of an init that does not reap.
    EXPECT_TRUE(e2e::waitFor([&] { return workspace->terminated(calculator.pid); }));
    EXPECT_TRUE(workspace->terminated(0));
}

TEST_F(LinuxWorkspace, OpensAFileWithTheApplicationAsOneArgument) {
    QTemporaryDir dir;
    // Spaces and shell syntax stay part of the one argument.
    const QString name = QStringLiteral("notes $(touch pwned); b'c.txt");
    const QString path = dir.filePath(name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("opened by the e2e test\n");
    file.close();

    workspace->open(QUrl::fromLocalFile(path), location(editorId));
    auto display = openDisplay();
    X11Connection x(std::move(display));
    std::optional<std::int32_t> editorPid;
    ASSERT_TRUE(e2e::waitFor([&] {
        for (const auto window : x.cardinals(x.root(), "_NET_CLIENT_LIST", 33 /* XA_WINDOW */)) {
            const auto title = x.text(window, "_NET_WM_NAME");
            if (title && title->contains(u"notes $(touch pwned); b'c.txt")) {
                editorPid = x.windowPid(window);
                return true;
            }
        }
        return false;
    }));
    e2e::Started started(editorPid.value_or(0));
    EXPECT_FALSE(QFile::exists(QDir::home().filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
}

TEST_F(LinuxWorkspace, LaunchFailuresAreErrors) {
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("applications"));
    auto write = [&](const QString& id, const QString& exec) {
        const QString entry = e2e::writeEntry(home.path(), id, id, exec);
        EXPECT_FALSE(entry.isEmpty());
        return QUrl::fromLocalFile(entry);
    };
    DesktopDirectory local(home.path(), {}, QStringLiteral("C"));
    X11Workspace workspace(openDisplay(), local, LaunchTiming{std::chrono::milliseconds(300), std::chrono::milliseconds(200)});
    const QUrl missing = write(QStringLiteral("missing"), "talvorin-no-such-program --flag");
    const QUrl quits = write(QStringLiteral("quits"), "true %U");
    const QUrl broken = write(QStringLiteral("broken"), "\"unbalanced");
    const QUrl silent = write(QStringLiteral("silent"), "sleep 2");

    EXPECT_THROW(workspace.openApplication(missing), Platform::Error);
    EXPECT_THROW(workspace.openApplication(quits), Platform::Error);
    EXPECT_THROW(workspace.openApplication(broken), Platform::Error);
    EXPECT_THROW(workspace.openApplication(silent), Platform::Error);  // runs, never shows a window
    EXPECT_THROW(workspace.openApplication(QUrl::fromLocalFile(home.filePath(QStringLiteral("none.desktop")))), Platform::Error);
    EXPECT_THROW(workspace.open(QUrl(QStringLiteral("https://example.org")), missing), Platform::Error);
    EXPECT_EQ(workspace.urlForApplication(QStringLiteral("quits")), quits);
    EXPECT_EQ(workspace.urlForApplication(QStringLiteral("nothing")), std::nullopt);
    EXPECT_EQ(workspace.urlForApplication(QString()), std::nullopt);
}

TEST_F(LinuxWorkspace, ALauncherThatHandsOverToTheApplicationStillLaunchesIt) {
    QTemporaryDir home;
    // The started process ends at once; the application it started shows the window.
    const QString entry = e2e::writeEntry(home.path(), QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"),
                                          QStringLiteral("sh -c \"gnome-calculator & exit 0\""));
    ASSERT_FALSE(entry.isEmpty());
    DesktopDirectory local(home.path(), {}, QStringLiteral("C"));
    X11Workspace launcherWorkspace(openDisplay(), local);
    const RunningApplication app = launcherWorkspace.openApplication(QUrl::fromLocalFile(entry));
    e2e::Started started(app.pid);
    EXPECT_EQ(app.bundle, calculatorId);
    EXPECT_FALSE(launcherWorkspace.terminated(app.pid));
}

}  // namespace

namespace {

class LinuxFront : public LinuxWorkspace {
protected:
    // A zenity dialog in front, started without any desktop entry.
    std::int32_t startZenity(const QStringList& arguments) {
        zenity.start(u"zenity"_qs, arguments);
        EXPECT_TRUE(zenity.waitForStarted(5000));
        const auto pid = static_cast<std::int32_t>(zenity.processId());
        EXPECT_TRUE(e2e::waitFor([&] { return frontmostIs(pid); }, 8000));
        return pid;
    }
    void TearDown() override {
        zenity.kill();
        zenity.waitForFinished(5000);
    }
    QProcess zenity;
};

TEST_F(LinuxFront, AProgramWithoutAnEntryIsKnownByItsWindowClass) {
    QTemporaryDir home;
    DesktopDirectory empty(home.path(), {}, u"C"_qs);
    X11Workspace bare(openDisplay(), empty);
    const auto pid = startZenity({u"--info"_qs, u"--text=Shown"_qs});
    const auto front = bare.frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, pid);
    EXPECT_EQ(front->bundle, u"Zenity"_qs);
    EXPECT_EQ(front->name, u"Zenity"_qs);
    const auto all = bare.running();
    const auto listed = std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.pid == pid; });
    ASSERT_NE(listed, all.end());
    EXPECT_EQ(listed->bundle, u"Zenity"_qs);
}

// While one of the agent's own windows is active, the application in front for the agent is the one that
// was active before it.
TEST_F(LinuxFront, OurOwnActiveWindowIsNeverTheFrontmostApplication) {
    e2e::qtApp();
    const auto pid = startZenity({u"--info"_qs, u"--text=Before"_qs});
    QWidget own;
    own.setGeometry(200, 200, 300, 200);
    own.show();
    own.activateWindow();
    X11Connection x(openDisplay());
    ASSERT_TRUE(e2e::waitFor([&] {
        const auto active = x.activeWindow();
        return active && x.windowPid(*active) == ::getpid();
    })) << "the test's window did not become active";
    const auto front = workspace->frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, pid);
    const auto all = workspace->running();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const auto& a) { return a.pid == ::getpid(); }));
}

// The window manager names a window that no longer holds the focus (closed, its id reused): not in front.
TEST_F(LinuxFront, AnActiveWindowWithoutTheFocusIsNotInFront) {
    const auto pid = startZenity({u"--info"_qs, u"--text=Focused"_qs});
    X11Connection x(openDisplay());
    Display* d = x.display();
    const long original = long(x.activeWindow().value_or(0));
    // A window that reuses a closed one's place: known to the window manager's property, never mapped.
    const Window stale = XCreateSimpleWindow(d, x.root(), 0, 0, 100, 100, 0, 0, 0);
    const long fakePid = 1;
    XChangeProperty(d, stale, x.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fakePid), 1);
    const long id = long(stale);
    XChangeProperty(d, x.root(), x.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(d, False);
    const auto front = workspace->frontmost();
    EXPECT_TRUE(!front || front->pid != 1);
    XDestroyWindow(d, stale);
    // The window manager catches up.
    XChangeProperty(d, x.root(), x.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&original), 1);
    XSync(d, False);
    EXPECT_TRUE(frontmostIs(pid));
}

}  // namespace
