// What a user waits for from the program: start to the main window on screen, Control+Space to the bar
// shown or hidden, and the resident memory it keeps, idle and after a run. Run inside the desktop session
// (a release build; the sanitizers' shadow memory would count):
//   scripts/desktop-session.sh build/bench_app_bench
// The peers, measured in the same run: a plain Qt Widgets window of the same kind (this program started
// again with --peer: a tab widget with a settings form, on the accessibility bus like the program) for the
// start and the memory, and the session's text editor (mousepad, GTK) for the memory.

#include "support/ModelServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

// X11's macros last.
#include "e2e/AppSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Milliseconds from starting `program` to a managed window of it being mapped; with `residentKB`, its
// resident memory once it has settled.
double startMS(const QString& program, const QStringList& arguments, long* residentKB = nullptr) {
    Platform::Linux::X11Connection x(Platform::Linux::openDisplay());
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return -1;
    const auto pid = std::int32_t(process.processId());
    const bool shown = e2e::waitFor([&] {
        for (const auto window : x.cardinals(x.root(), "_NET_CLIENT_LIST", 33))
            if (x.windowPid(window) == pid && x.viewable(window)) return true;
        return false;
    }, 15000);
    const double ms = shown ? timer.nsecsElapsed() / 1e6 : -1;
    if (residentKB) {
        e2e::waitFor([] { return false; }, 1500);  // settled, as the program is when measured
        *residentKB = e2e::residentKB(pid);
    }
    process.kill();
    process.waitForFinished(2000);
    return ms;
}

// The peer: one settings-like window made the plain way.
int peer(int argc, char** argv) {
    QApplication app(argc, argv);
    QTabWidget tabs;
    tabs.setWindowTitle(QStringLiteral("peer"));
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    auto* preset = new QComboBox;
    preset->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    form->addRow(QStringLiteral("预设"), preset);
    form->addRow(QStringLiteral("API Base URL"), new QLineEdit);
    form->addRow(QStringLiteral("模型"), new QLineEdit);
    auto* key = new QLineEdit;
    key->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("API Key"), key);
    form->addRow(new QPushButton(QStringLiteral("保存密钥")));
    form->addRow(new QCheckBox(QStringLiteral("允许所有任务使用云端/本地模型决策")));
    tabs.addTab(page, QStringLiteral("API 与模型"));
    tabs.addTab(new QLabel(QStringLiteral("—")), QStringLiteral("性能统计"));
    tabs.resize(540, 450);
    tabs.show();
    return app.exec();
}

// One run on the calculator: a goal from the bar, one key press allowed on the card, then done. Returns the
// program's resident memory once the run has ended, or -1 (with the reason on stderr) when the run did not
// end done.
long afterRunKB(e2e::AppSession& app) {
    const auto fail = [](const char* why) {
        std::fprintf(stderr, "the run for the memory figure failed: %s\n", why);
        return -1L;
    };
    AtSpiTest::AtSpiAccessibility ax;
    if (!AtSpiTest::missingDesktop(ax).isEmpty()) return fail("no accessibility bus");
    ModelServer server;
    const auto decide = [&](const std::string& tool, nlohmann::json arguments) {
        arguments["purpose"] = "按计算器按键";
        arguments["expected"] = "显示屏随之变化";
        server.enqueue(ModelServer::stream(ModelServer::callEvents(tool, arguments, 100)));
    };
    decide("click_element", {{"target", "2 2"}});
    decide("finish_task", {{"step", 1}, {"evidence", "显示屏显示 2"}});
    e2e::useModelServer(server.base());
    AtSpiTest::App calculator(ax, QStringLiteral("gnome-calculator"), {});
    if (!calculator.ready() || !e2e::waitFor([&] { return app.focusPid() == calculator.pid(); }, 10000))
        return fail("the calculator did not come up in front");
    e2e::AppWidgets widgets(ax, app.pid());
    e2e::UserInput user(app.x().display());
    if (!e2e::enterGoal(widgets, user, QStringLiteral("Talvorin"), QStringLiteral("press 2 on the calculator")))
        return fail("the goal could not be typed");
    user.key(XK_Return);
    std::optional<QPointF> allow;
    if (!AtSpiTest::eventually([&] {
            allow = widgets.shownCenter(QStringLiteral("Talvorin"), QStringLiteral("AXButton"), QStringLiteral("允许"));
            return allow.has_value();
        }, 20))
        return fail("no approval card");
    e2e::waitFor([] { return false; }, 300);  // the card settles where it shows
    user.click(*widgets.shownCenter(QStringLiteral("Talvorin"), QStringLiteral("AXButton"), QStringLiteral("允许")));
    if (!AtSpiTest::eventually([&] { return widgets.status(QStringLiteral("Talvorin 设置")) == QStringLiteral("已完成"); }, 20))
        return fail("the run did not end done");
    e2e::waitFor([] { return false; }, 1500);
    return app.residentKB();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return peer(argc, argv);
    e2e::qtApp();
    if (!Platform::Linux::openDisplay()) {
        std::puts("no X display: run it with scripts/desktop-session.sh build/bench_app_bench");
        return 1;
    }
    std::vector<double> starts, toggles, peers;
    long idleKB = -1;
    for (int round = 0; round < 5; ++round) {
        e2e::AppSession app;
        QElapsedTimer timer;
        timer.start();
        if (!app.start()) return 1;
        if (!e2e::waitFor([&] { return app.viewable(QStringLiteral("Talvorin 设置")).has_value(); }, 20000)) return 1;
        starts.push_back(timer.nsecsElapsed() / 1e6);
        e2e::waitFor([&] { return app.anyViewable(QStringLiteral("Talvorin")); }, 5000);
        for (int i = 0; i < 6; ++i) {
            const bool visible = app.anyViewable(QStringLiteral("Talvorin"));
            timer.restart();
            e2e::UserInput(app.x().display()).key(XK_space, {XK_Control_L});
            if (e2e::waitFor([&] { return app.anyViewable(QStringLiteral("Talvorin")) != visible; }, 3000))
                toggles.push_back(timer.nsecsElapsed() / 1e6);
        }
        peers.push_back(startMS(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")}));
    }

    // Memory: the program idle, then after a run in the same process; the peers beside it.
    long afterKB = -1, peerKB = -1, editorKB = -1;
    {
        e2e::AppSession app;
        if (!app.start() || !e2e::waitFor([&] { return app.viewable(QStringLiteral("Talvorin 设置")).has_value(); }, 20000))
            return 1;
        e2e::waitFor([&] { return app.anyViewable(QStringLiteral("Talvorin")); }, 5000);
        e2e::waitFor([] { return false; }, 1500);
        idleKB = app.residentKB();
        afterKB = afterRunKB(app);
    }
    startMS(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")}, &peerKB);
    startMS(QStringLiteral("mousepad"), {}, &editorKB);

    std::printf("start to main window mapped: median %.0f ms over %zu starts\n", median(starts), starts.size());
    std::printf("the plain Qt Widgets peer, started the same way, to its window mapped: median %.0f ms (program x%.2f)\n",
                median(peers), median(peers) > 0 ? median(starts) / median(peers) : 0.0);
    std::printf("Control+Space to the bar shown or hidden: median %.1f ms over %zu presses\n", median(toggles),
                toggles.size());
    std::printf("resident memory, idle: %ld kB; after a run on the calculator: %ld kB (x%.2f)\n", idleKB, afterKB,
                idleKB > 0 && afterKB > 0 ? double(afterKB) / idleKB : 0.0);
    std::printf("peers: a plain Qt Widgets settings window %ld kB (program idle x%.2f); mousepad %ld kB\n", peerKB,
                peerKB > 0 ? double(idleKB) / peerKB : 0.0, editorKB);
    return 0;
}
