// Puts the command bar, the approval card and the About page on the desktop in each of their states and
// writes a PNG of each, as it is on screen, into the folder given as the first argument.

#include "App/HUD/ApprovalPanel.h"
#include "App/HUD/HUDContent.h"
#include "App/HUD/HUDPanel.h"
#include "App/Settings/AboutView.h"
#include "App/Settings/OpenSourceCredit.h"
#include "Platform/Linux/DesktopIconTheme.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Appearance.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// A desktop picture behind the windows, so that their translucency shows.
class Wallpaper : public QWidget {
public:
    Wallpaper()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus) {
        // Not the screen's exact size and never focused: the window manager would raise a focused
        // full-screen window above every other.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -1));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient sky(0, 0, width(), height());
        sky.setColorAt(0, QColor(64, 110, 170));
        sky.setColorAt(1, QColor(190, 140, 110));
        p.fillRect(rect(), sky);
        p.setPen(QColor(255, 255, 255, 90));
        p.setFont(QFont(font().family(), 40, QFont::Bold));
        for (int y = 40; y < height(); y += 90) p.drawText(20, y, QStringLiteral("Talvorin desktop · 桌面"));
    }
};

bool shoot(const QRect& area, const QString& path) {
    const QPixmap pixmap = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = pixmap.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

QRect around(const QWidget& window, int margin = 24) {
    return window.frameGeometry().adjusted(-margin, -margin, margin, margin).intersected(
        QGuiApplication::primaryScreen()->geometry());
}

QAbstractButton* button(QWidget& root, const QString& name) {
    for (QAbstractButton* b : root.findChildren<QAbstractButton*>())
        if (b->accessibleName() == name) return b;
    return nullptr;
}

HUDStateSnapshot state(const QString& status, bool running = false, QStringList logs = {}, QString input = {},
                       RunMode mode = RunMode::drive) {
    return HUDStateSnapshot(std::move(input), status, running, false, false, mode, std::move(logs));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    // A compositing manager, so that translucent windows are drawn as they would be on a desktop with one.
    QProcess compositor;
    if (!QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty()) {
        compositor.start(QStringLiteral("xcompmgr"), {});
        compositor.waitForStarted(2000);
    }

    Platform::Linux::LinuxDesktop desktop(0);
    if (const QString theme = Platform::Linux::desktopIconTheme(); !theme.isEmpty()) QIcon::setThemeName(theme);
    Platform::Appearance& appearance = desktop.appearance();
    Wallpaper wallpaper;
    wallpaper.show();
    settle(500);

    int failures = 0;
    QStringList logs;
    for (int i = 1; i <= 25; ++i)
        logs << QStringLiteral("%1. %2").arg(i).arg(i % 3 ? QStringLiteral("click_element 计算器 · 按钮 “%1”").arg(i % 10)
                                                         : QStringLiteral("type_text \"12+30\" → 已读回，内容一致"));

    HUDPanel bar(appearance, nullptr, desktop.windowHints(), desktop.windowShape());
    bar.update(state(QStringLiteral("就绪")));
    bar.show();
    settle(800);
    failures += !shoot(around(bar), out + QStringLiteral("/hud-idle.png"));

    bar.activateWindow();
    bar.content().field()->setFocus();
    bar.update(state(QStringLiteral("就绪"), false, {}, QStringLiteral("打开计算器，算 12+30")));
    settle(600);
    failures += !shoot(around(bar), out + QStringLiteral("/hud-focused.png"));

    bar.content().field()->clearFocus();
    bar.update(state(QStringLiteral("就绪"), false, {}, QStringLiteral("打开计算器，算 12+30"), RunMode::guide));
    settle(100);
    bar.update(state(QStringLiteral("未完成"), false, logs, QStringLiteral("打开计算器，算 12+30"), RunMode::guide));
    settle(500);
    // The tools row opening, 60 ms in: the notice on its way down, the row fading in above it.
    if (QAbstractButton* tools = button(bar, QStringLiteral("更多工具"))) tools->click();
    settle(60);
    failures += !shoot(around(bar, 40), out + QStringLiteral("/hud-glide.png"));
    settle(600);
    failures += !shoot(around(bar, 40), out + QStringLiteral("/hud-tools-notice.png"));

    bar.viewModel().setLogsExpanded(true);
    settle(600);
    failures += !shoot(around(bar, 40), out + QStringLiteral("/hud-log.png"));
    bar.viewModel().setLogsExpanded(false);

    bar.update(state(QStringLiteral("执行中"), true, logs, QStringLiteral("打开计算器，算 12+30")));
    settle(700);
    failures += !shoot(around(bar, 40), out + QStringLiteral("/hud-running.png"));

    ApprovalPanel card(appearance, nullptr, std::chrono::seconds(1), desktop.windowHints(), desktop.windowShape());
    card.present(QStringLiteral("点击 计算器 中的按钮 “=”，以得到 12+30 的结果。这一步会改变计算器的显示。"), 15, &bar,
                 [](bool) {});
    settle(1300);
    failures += !shoot(bar.frameGeometry().united(card.frameGeometry()).adjusted(-30, -30, 30, 30).intersected(
                           QGuiApplication::primaryScreen()->geometry()),
                       out + QStringLiteral("/approval-card.png"));
    card.dismiss();

    // The run's end a tenth of a second in: the mark fading out, the editor fading in from 0.72.
    bar.update(state(QStringLiteral("已完成"), false, logs, QStringLiteral("打开计算器，算 12+30")));
    settle(100);
    failures += !shoot(around(bar, 40), out + QStringLiteral("/hud-transition.png"));
    // Settled: the end's notice under the editor, for its three seconds.
    settle(600);
    failures += !shoot(around(bar, 40), out + QStringLiteral("/hud-notice.png"));
    bar.hide();

    AboutView about;
    about.setWindowTitle(QStringLiteral("关于 Talvorin"));
    about.setGeometry(300, 120, 620, 760);
    about.setUnfolded(credits().front().id, true);
    about.show();
    settle(900);
    failures += !shoot(about.frameGeometry(), out + QStringLiteral("/about.png"));

    if (compositor.state() != QProcess::NotRunning) {
        compositor.terminate();
        compositor.waitForFinished(2000);
    }
    return failures ? 1 : 0;
}
