// The accessibility backend when the desktop's buses go away: a session bus of the test's own, with the
// accessibility bus it activates, is stopped under the backend.

#include "AtSpiDesktop.h"
#include "LinuxSession.h"

#include "Platform/Linux/AtSpiGlib.h"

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

// A session bus of this test's own, made this process's session bus; the accessibility bus starts on it
// by activation. Stops everything it started when it goes.
class PrivateSession {
public:
    bool start() {
        // The accessibility bus puts its socket under the runtime folder, named by display only: sharing the
        // desktop's folder would replace the desktop's own socket, and removing it would end accessibility
        // for every test after this one.
        if (!runtime_.isValid()) return false;
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address=1")});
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
        return startAccessibility();
    }

    // Activates the accessibility bus (again) and switches it on.
    bool startAccessibility() {
        if (!enableAccessibility()) return false;
        launcher_ = processOfName(QStringLiteral("org.a11y.Bus"));
        return launcher_.has_value();
    }

    void stopAccessibility() {
        if (launcher_) ::kill(static_cast<pid_t>(*launcher_), SIGTERM);
        launcher_.reset();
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
    }

private:
    QByteArray original_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QByteArray originalRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir runtime_;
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

}  // namespace
