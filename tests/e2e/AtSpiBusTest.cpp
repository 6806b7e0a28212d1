// The accessibility backend when the desktop's buses go away: a session bus of the test's own, with the
// accessibility bus it activates, is stopped under the backend, and the accessibility bus is restarted.

#include "AtSpiDesktop.h"
#include "LinuxSession.h"

#include "Core/Doctor.h"
#include "Core/InputArbiter.h"
#include "Core/PerceptionEngine.h"
#include "Platform/Linux/AtSpiGlib.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Linux/LinuxReadiness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <thread>

using Platform::Linux::AtSpiAccessibility;

namespace {

// Lets GLib deliver what its D-Bus worker noticed, as the application's event loop does.
void runMainContext(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<qint64> processOfName(const QString& name) {
    QProcess call;
    call.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                         QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                                         QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"), name});
    if (!call.waitForFinished(5000) || call.exitCode() != 0) return std::nullopt;
    // "(uint32 1234,)"
    const QString out = QString::fromUtf8(call.readAllStandardOutput());
    const qsizetype space = out.indexOf(u' ');
    bool ok = false;
    const qint64 pid = out.mid(space + 1, out.indexOf(u',') - space - 1).toLongLong(&ok);
    return ok ? std::optional<qint64>(pid) : std::nullopt;
}

bool enableAccessibility() {
    return QProcess::execute(QStringLiteral("gdbus"),
                             {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                              QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                              QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                              QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("org.a11y.Status"),
                              QStringLiteral("IsEnabled"), QStringLiteral("<true>")}) == 0;
}

std::optional<QString> accessibilityAddress() {
    QProcess call;
    call.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                         QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                                         QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                                         QStringLiteral("org.a11y.Bus.GetAddress")});
    if (!call.waitForFinished(5000) || call.exitCode() != 0) return std::nullopt;
    // "('unix:path=...',)"
    const QString out = QString::fromUtf8(call.readAllStandardOutput()).trimmed();
    const qsizetype open = out.indexOf(u'\''), close = out.lastIndexOf(u'\'');
    if (open < 0 || close <= open) return std::nullopt;
    return out.mid(open + 1, close - open - 1);
}

// A session bus of this test's own, made this process's session bus; the accessibility bus starts on it
// by activation, which the test can withdraw. The process reaches its accessibility bus through that
// session bus only: without the display, as libatspi would otherwise take the desktop's bus from the root
// window. With `onDisplay` the process keeps the display (its workspace reads the desktop's windows) and
// is given the accessibility bus by its address, which a restarted bus takes again. Stops everything it
// started when it goes.
class PrivateSession {
public:
    bool start(bool onDisplay = false) {
        // The accessibility bus puts its socket under the runtime folder, named by display only: sharing the
        // desktop's folder would replace the desktop's own socket, and removing it would end accessibility
        // for every test after this one.
        if (!runtime_.isValid() || !services_.isValid()) return false;
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        if (!onDisplay) qunsetenv("DISPLAY");
        if (!allowActivation(true)) return false;
        const QString config = services_.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(QStringLiteral("<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
                                  "<auth>EXTERNAL</auth><servicedir>%1</servicedir><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>")
                       .arg(services_.path())
                       .toUtf8());
        file.close();
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        // Without the display: the accessibility bus launcher would otherwise name its bus on the root
        // window, where every later client of the desktop would find it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        daemon_.setProcessEnvironment(environment);
        daemon_.start();
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return false;
        const QByteArray address = daemon_.readLine().trimmed();
        if (address.isEmpty()) return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qunsetenv("AT_SPI_BUS_ADDRESS");
        if (!startAccessibility()) return false;
        if (onDisplay) {
            // Without the daemon's identity, which a restarted bus does not keep.
            const std::optional<QString> bus = accessibilityAddress();
            if (!bus) return false;
            qputenv("AT_SPI_BUS_ADDRESS", bus->section(QStringLiteral(",guid="), 0, 0).toLocal8Bit());
        }
        return true;
    }

    // Activates the accessibility bus (again) and switches it on. The launcher starts the bus itself once
    // asked for its address, as every client of the bus first asks.
    bool startAccessibility() {
        if (!allowActivation(true) || !enableAccessibility()) return false;
        launcher_ = processOfName(QStringLiteral("org.a11y.Bus"));
        return launcher_.has_value() && accessibilityAddress().has_value();
    }

    // Ends the accessibility bus with its launcher and registry; with `forGood`, it cannot be activated again
    // until startAccessibility().
    void stopAccessibility(bool forGood = false) {
        if (forGood) allowActivation(false);
        if (launcher_) {
            ::kill(static_cast<pid_t>(*launcher_), SIGTERM);
            AtSpiTest::eventually([&] { return ::kill(static_cast<pid_t>(*launcher_), 0) != 0; }, 5.0);
        }
        launcher_.reset();
    }

    // Ends the accessibility bus's registry, which the next call for it activates again.
    bool stopRegistry() {
        const std::optional<QString> address = accessibilityAddress();
        if (!address) return false;
        QProcess call;
        call.start(QStringLiteral("gdbus"),
                   {QStringLiteral("call"), QStringLiteral("--address"), *address, QStringLiteral("--dest"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                    QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                    QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                    QStringLiteral("org.a11y.atspi.Registry")});
        if (!call.waitForFinished(5000) || call.exitCode() != 0) return false;
        const QString out = QString::fromUtf8(call.readAllStandardOutput());
        const qsizetype space = out.indexOf(u' ');
        bool ok = false;
        const pid_t pid = out.mid(space + 1, out.indexOf(u',') - space - 1).toInt(&ok);
        if (!ok || pid <= 0) return false;
        ::kill(pid, SIGTERM);
        return AtSpiTest::eventually([&] { return ::kill(pid, 0) != 0; }, 5.0);
    }

    // An application on the accessibility bus in place now, shown on the desktop's display.
    std::unique_ptr<QProcess> launch(const QString& program) {
        const std::optional<QString> address = accessibilityAddress();
        if (!address) return nullptr;
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display_));
        environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), *address);
        process->setProcessEnvironment(environment);
        process->start(program, {});
        if (!process->waitForStarted(5000)) return nullptr;
        return process;
    }

    void stopBus() {
        stopAccessibility();
        if (daemon_.state() == QProcess::NotRunning) return;
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }

    ~PrivateSession() {
        stopBus();
        qputenv("DBUS_SESSION_BUS_ADDRESS", original_);
        qputenv("XDG_RUNTIME_DIR", originalRuntime_);
        qputenv("DISPLAY", display_);
    }

private:
    // The bus daemon notices its service folder changing by itself; the reload makes it do so at once.
    bool allowActivation(bool allowed) {
        const QString name = QStringLiteral("org.a11y.Bus.service");
        const QString copy = services_.filePath(name);
        QFile::remove(copy);
        if (allowed && !QFile::copy(QStringLiteral("/usr/share/dbus-1/services/") + name, copy)) return false;
        if (daemon_.state() == QProcess::NotRunning) return true;
        return QProcess::execute(QStringLiteral("gdbus"),
                                 {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                  QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                                  QStringLiteral("org.freedesktop.DBus.ReloadConfig")}) == 0;
    }

    QByteArray original_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QByteArray originalRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    QByteArray display_ = qgetenv("DISPLAY");
    QTemporaryDir runtime_;
    QTemporaryDir services_;
    QProcess daemon_;
    std::optional<qint64> launcher_;
};

class AtSpiBus : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        ASSERT_TRUE(session.start());
        ax = std::make_unique<AtSpiAccessibility>();
        ASSERT_TRUE(ax->trusted());
    }

    PrivateSession session;
    std::unique_ptr<AtSpiAccessibility> ax;
};

TEST_F(AtSpiBus, LosingTheSessionBusLeavesTheProcessRunningAndUntrusted) {
    // Libraries keep GLib's shared connection for the process's lifetime (libsecret its service, dconf its
    // watch); GLib would end the process (SIGTERM) when that connection is told the bus closed.
    auto held = Platform::Linux::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(held);
    session.stopBus();
    runMainContext(1500);
    EXPECT_TRUE(g_dbus_connection_is_closed(held.get()));
    EXPECT_FALSE(ax->trusted());
    EXPECT_FALSE(ax->application(1));
}

// The health report's accessibility row while the buses go: an accessibility bus that is gone leaves the
// session bus in place and says so; then the session bus goes too, and the backend and the row name it.
TEST_F(AtSpiBus, ALostSessionBusIsNamedAsSuchAndTheHealthRowSaysSo) {
    Platform::Linux::LinuxReadiness readiness([&] { return ax->trusted(); }, [&] { return ax->sessionBusLost(); });
    const Platform::Linux::LinuxDesktop desktop(0);
    const auto row = [&] {
        for (const DoctorReport::CheckItem& item : Doctor::check(readiness, desktop.speech()).items)
            if (item.id == QLatin1String("ax")) return item;
        return DoctorReport::CheckItem{};
    };
    EXPECT_TRUE(row().ok);
    EXPECT_FALSE(ax->sessionBusLost());

    session.stopAccessibility(true);
    ASSERT_TRUE(AtSpiTest::eventually([&] { return !ax->trusted(); }, 10.0));
    EXPECT_FALSE(ax->sessionBusLost());
    EXPECT_FALSE(row().ok);
    EXPECT_EQ(row().detail, QStringLiteral("辅助功能总线未响应或未开启，仅可打开应用与屏幕标记"));

    session.stopBus();
    runMainContext(1500);
    EXPECT_FALSE(ax->trusted());
    EXPECT_TRUE(ax->sessionBusLost());
    EXPECT_FALSE(row().ok);
    EXPECT_EQ(row().detail, QStringLiteral("桌面会话总线 (D-Bus) 已断开，无法读取或操作其他应用的控件，请重新登录桌面会话"));
}

// The focused window of the application `process` runs, once the backend finds it.
AXUIElementRef windowOf(AtSpiAccessibility& ax, const QProcess& process, double seconds) {
    AXUIElementRef window;
    AtSpiTest::eventually([&] {
        const AXUIElementRef app = ax.application(static_cast<std::int32_t>(process.processId()));
        const std::optional<AXValue> focused = app ? ax.copy(app, QStringLiteral("AXFocusedWindow")) : std::nullopt;
        const AXUIElementRef* found = focused ? std::get_if<AXUIElementRef>(&*focused) : nullptr;
        if (!found || !*found) return false;
        window = *found;
        return true;
    }, seconds);
    return window;
}

// The accessibility bus ends (its launcher takes its bus daemon and registry along) and later starts again:
// untrusted while it is gone, and the applications on the new bus are read, while the elements of the old
// one name nothing. Then the registry alone restarts, and a later application is read too.
TEST_F(AtSpiBus, AfterTheAccessibilityBusOrItsRegistryRestartsItsNewApplicationsAreRead) {
    std::unique_ptr<QProcess> before = session.launch(QStringLiteral("gnome-calculator"));
    ASSERT_TRUE(before);
    const AXUIElementRef oldWindow = windowOf(*ax, *before, 15.0);
    ASSERT_TRUE(oldWindow);

    session.stopAccessibility(true);
    EXPECT_TRUE(AtSpiTest::eventually([&] { return !ax->trusted(); }, 10.0));
    EXPECT_FALSE(ax->application(static_cast<std::int32_t>(before->processId())));
    before->kill();
    before->waitForFinished(5000);

    ASSERT_TRUE(session.startAccessibility());
    std::unique_ptr<QProcess> after = session.launch(QStringLiteral("mousepad"));
    ASSERT_TRUE(after);
    const AXUIElementRef newWindow = windowOf(*ax, *after, 15.0);
    EXPECT_TRUE(ax->trusted());
    EXPECT_EQ(AtSpiTest::text(*ax, newWindow, QStringLiteral("AXRole")), QStringLiteral("AXWindow"));
    EXPECT_FALSE(ax->copy(oldWindow, QStringLiteral("AXRole")));

    ASSERT_TRUE(session.stopRegistry());
    std::unique_ptr<QProcess> last = session.launch(QStringLiteral("gnome-calculator"));
    ASSERT_TRUE(last);
    EXPECT_TRUE(windowOf(*ax, *last, 15.0));
    EXPECT_TRUE(ax->trusted());
    for (QProcess* process : {after.get(), last.get()}) {
        process->kill();
        process->waitForFinished(5000);
    }
}

// A restart of the accessibility bus or its registry on the desktop the core reads: an application it left
// unreachable is said to have a window that cannot be read (instead of an empty one), and every snapshot
// asks it again. The calculator (GTK 4) joins the registry once, when it starts; the editor (GTK 3) joins a
// new registry again; neither joins a new bus.
TEST(AtSpiBusOnDisplay, AnApplicationARestartLeftBehindHasAWindowThatCannotBeRead) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    PrivateSession session;
    ASSERT_TRUE(session.start(true));
    Platform::Linux::LinuxDesktop desktop(InputArbiter::eventTag);
    ASSERT_TRUE(desktop.available());
    desktop.install();
    PerceptionEngine perception;
    const QString sentence = QStringLiteral("当前窗口无法读取：该应用没有响应辅助功能接口");
    const auto readable = [&](const QProcess& process) {
        return AtSpiTest::eventually([&] {
            const SceneState scene = perception.snapshot(true);
            return scene.pid == process.processId() && !scene.nodes.empty() && !scene.windowUnreadable;
        }, 15.0);
    };
    const auto unreadable = [&](const QProcess& process) {
        SceneState scene;
        AtSpiTest::eventually([&] {
            scene = perception.snapshot(true);
            return scene.pid == process.processId() && scene.windowUnreadable;
        }, 15.0);
        EXPECT_EQ(scene.pid, process.processId());
        EXPECT_TRUE(scene.windowUnreadable);
        EXPECT_FALSE(scene.window);
        EXPECT_TRUE(scene.nodes.empty());
        EXPECT_TRUE(scene.observation().split(u'\n').contains(sentence)) << scene.observation().toStdString();
    };

    std::unique_ptr<QProcess> calculator = session.launch(QStringLiteral("gnome-calculator"));
    ASSERT_TRUE(calculator && readable(*calculator));
    ASSERT_TRUE(session.stopRegistry());
    {
        SCOPED_TRACE("the calculator after a registry restart");
        unreadable(*calculator);
    }

    std::unique_ptr<QProcess> editor = session.launch(QStringLiteral("mousepad"));
    ASSERT_TRUE(editor && readable(*editor));
    ASSERT_TRUE(session.stopRegistry());
    EXPECT_TRUE(readable(*editor)) << "the editor was not read again after it joined the new registry";

    // The bus goes, and the backend sees it gone, before another starts.
    session.stopAccessibility();
    ASSERT_TRUE(AtSpiTest::eventually([&] { return !desktop.services().accessibility->trusted(); }, 10.0));
    ASSERT_TRUE(session.startAccessibility());
    {
        SCOPED_TRACE("the editor after a bus restart");
        unreadable(*editor);
    }
    for (QProcess* process : {calculator.get(), editor.get()}) {
        process->kill();
        process->waitForFinished(5000);
    }
}

}  // namespace
