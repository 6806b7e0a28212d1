#include "LinuxSession.h"

#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/X11Capture.h"
#include "Platform/Linux/X11Screens.h"
#include "Platform/Linux/X11Workspace.h"

#include <future>
#include <set>

#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <iostream>

using namespace Platform;
using namespace Platform::Linux;

namespace {

class LinuxCapture : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        e2e::qtApp();
        screens = std::make_unique<X11Screens>(openDisplay());
        capture = std::make_unique<X11Capture>(openDisplay(), [this] { return screens->origin(); });
    }

    // A plain window of one colour, mapped and drawn.
    std::unique_ptr<QWidget> paintedWindow(QColor colour, QRect geometry) {
        auto widget = std::make_unique<QWidget>();
        widget->setAutoFillBackground(true);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, colour);
        widget->setPalette(palette);
        widget->setGeometry(geometry);
        widget->show();
        EXPECT_TRUE(e2e::waitFor([&] { return own(*widget).has_value(); }));
        // One more round for the first paint to reach the server.
        e2e::waitFor([] { return false; }, 150);
        return widget;
    }

    // Captures on another thread while this one keeps drawing the test's windows, as another
    // application's own thread would.
    QImage captureWhileDrawing(const WindowInfo& window) {
        auto image = std::async(std::launch::async, [&] { return capture->capture(window, window.frame.size().toSize()); });
        e2e::waitFor([&] { return image.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return image.get();
    }

    std::optional<WindowInfo> own(const QWidget& widget) {
        for (const WindowInfo& window : capture->onScreenWindows())
            if (window.id == widget.winId()) return window;
        return std::nullopt;
    }

    std::unique_ptr<X11Screens> screens;
    std::unique_ptr<X11Capture> capture;
};

TEST_F(LinuxCapture, ScreensAndPointerUseGlobalPoints) {
    const auto all = screens->screens();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front().frame, QRectF(0, 0, 1920, 1080));
    EXPECT_TRUE(all.front().frame.contains(all.front().visibleFrame));
    EXPECT_FALSE(all.front().visibleFrame.isEmpty());
    EXPECT_EQ(screens->mainBounds(), QRectF(0, 0, 1920, 1080));
    EXPECT_TRUE(screens->pointer().has_value());
}

TEST_F(LinuxCapture, ListsOwnWindowFrontmostWithPidAndFrame) {
    auto back = paintedWindow(Qt::blue, QRect(100, 100, 300, 200));
    auto front = paintedWindow(Qt::red, QRect(200, 150, 320, 240));
    front->raise();
    front->activateWindow();
    ASSERT_TRUE(e2e::waitFor([&] {
        const auto windows = capture->onScreenWindows();
        return !windows.empty() && windows.front().id == front->winId();
    }));
    const auto windows = capture->onScreenWindows();
    const auto frontInfo = own(*front), backInfo = own(*back);
    ASSERT_TRUE(frontInfo && backInfo);
    EXPECT_EQ(frontInfo->ownerPid, ::getpid());
    // The window manager's decoration is part of the frame.
    EXPECT_EQ(frontInfo->frame, QRectF(front->frameGeometry()));
    EXPECT_EQ(backInfo->frame, QRectF(back->frameGeometry()));
    EXPECT_GT(front->frameGeometry().height(), front->geometry().height());
    const auto position = [&](std::uint64_t id) {
        return std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.id == id; }) - windows.begin();
    };
    EXPECT_LT(position(front->winId()), position(back->winId()));

    back->hide();
    ASSERT_TRUE(e2e::waitFor([&] { return !own(*back); }));
}

TEST_F(LinuxCapture, CapturesTheWindowsPixelsAtTheRequestedSize) {
    auto window = paintedWindow(QColor(255, 0, 0), QRect(300, 200, 400, 300));
    const auto info = own(*window);
    ASSERT_TRUE(info);

    QElapsedTimer timer;
    timer.start();
    const QSize size = info->frame.size().toSize();
    const QImage full = capture->capture(*info, size);
    std::cout << "[measure] capture " << size.width() << "x" << size.height() << ": " << timer.nsecsElapsed() / 1000
              << " us\n";
    ASSERT_EQ(full.size(), size);
    // Red stays red: the channel order of the server's pixels is read correctly. The client area starts
    // below the decoration.
    const QPoint client = window->geometry().topLeft() - window->frameGeometry().topLeft();
    EXPECT_EQ(full.pixel(client + QPoint(200, 150)), qRgb(255, 0, 0));
    EXPECT_EQ(full.pixel(client + QPoint(2, 2)), qRgb(255, 0, 0));
    EXPECT_EQ(full.pixel(client + QPoint(397, 297)), qRgb(255, 0, 0));

    const QImage half = capture->capture(*info, size / 2);
    EXPECT_EQ(half.size(), size / 2);
    EXPECT_EQ(half.pixel((client + QPoint(200, 150)) / 2), qRgb(255, 0, 0));
}

TEST_F(LinuxCapture, APartOutsideTheScreenIsStillTheWindowsOwn) {
    auto window = paintedWindow(QColor(0, 255, 0), QRect(1820, 900, 200, 100));
    const auto info = own(*window);
    ASSERT_TRUE(info);
    if (info->frame.right() < 1920) GTEST_SKIP() << "the window manager kept the window on screen";
    const QImage image = captureWhileDrawing(*info);
    const int inside = int(1920 - info->frame.x()) - 1;
    const QPoint client = window->geometry().topLeft() - window->frameGeometry().topLeft();
    EXPECT_EQ(image.pixel(inside - 10, client.y() + 50), qRgb(0, 255, 0));
    EXPECT_EQ(image.pixel(image.width() - client.x() - 5, client.y() + 50), qRgb(0, 255, 0));
}

// Whatever is stacked above the window (another application, our own bar or card) stays out of its capture,
// with and without a compositing manager.
TEST_F(LinuxCapture, ACoveredWindowGivesOnlyItsOwnPixels) {
    auto covered = paintedWindow(QColor(255, 0, 0), QRect(300, 200, 400, 300));
    auto cover = paintedWindow(QColor(0, 0, 255), QRect(450, 300, 400, 300));
    cover->raise();
    ASSERT_TRUE(e2e::waitFor([&] {
        const auto windows = capture->onScreenWindows();
        return !windows.empty() && windows.front().id == cover->winId();
    }));
    e2e::waitFor([] { return false; }, 150);
    const auto info = own(*covered);
    ASSERT_TRUE(info);
    const QPoint client = covered->geometry().topLeft() - covered->frameGeometry().topLeft();
    // Inside the covered part, and outside it.
    const QPoint under = client + QPoint(300, 250), clear = client + QPoint(20, 20);
    ASSERT_TRUE(QRect(cover->frameGeometry()).contains(covered->frameGeometry().topLeft() + under));

    const auto check = [&](const char* setting) {
        SCOPED_TRACE(setting);
        const QImage image = captureWhileDrawing(*info);
        EXPECT_EQ(image.pixel(under), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(clear), qRgb(255, 0, 0));
    };
    check("no compositor");

    QProcess compositor;
    compositor.start(u"xcompmgr"_qs, {});
    if (!compositor.waitForStarted(3000)) GTEST_SKIP() << "xcompmgr is not installed";
    e2e::waitFor([] { return false; }, 400);
    check("xcompmgr");
    // Newly captured under the compositor too.
    auto later = paintedWindow(QColor(0, 255, 0), QRect(350, 250, 200, 200));
    cover->raise();
    e2e::waitFor([] { return false; }, 200);
    const auto laterInfo = own(*later);
    ASSERT_TRUE(laterInfo);
    const QImage image = captureWhileDrawing(*laterInfo);
    const QPoint laterClient = later->geometry().topLeft() - later->frameGeometry().topLeft();
    EXPECT_EQ(image.pixel(laterClient + QPoint(180, 180)), qRgb(0, 255, 0));
    compositor.terminate();
    compositor.waitForFinished(3000);
}

TEST_F(LinuxCapture, CapturesTheCalculatorWindow) {
    DesktopDirectory directory;
    X11Workspace workspace(openDisplay(), directory);
    const auto location = workspace.urlForApplication(QStringLiteral("org.gnome.Calculator"));
    ASSERT_TRUE(location);
    const RunningApplication calculator = workspace.openApplication(*location);
    e2e::Started started(calculator.pid);
    std::optional<WindowInfo> info;
    ASSERT_TRUE(e2e::waitFor([&] {
        for (const WindowInfo& window : capture->onScreenWindows())
            if (window.ownerPid == calculator.pid) info = window;
        return info.has_value();
    }));
    EXPECT_GT(info->frame.width(), 100);
    EXPECT_GT(info->frame.height(), 100);
    const QSize size = info->frame.size().toSize();
    // Buttons, labels and background: far more than one or two colours, once the first frame is drawn.
    auto colours = [](const QImage& image) {
        std::set<QRgb> seen;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
        return seen.size();
    };
    QImage image;
    qint64 micros = 0;
    EXPECT_TRUE(e2e::waitFor([&] {
        QElapsedTimer timer;
        timer.start();
        image = capture->capture(*info, size);
        micros = timer.nsecsElapsed() / 1000;
        return colours(image) > 10;
    }));
    std::cout << "[measure] capture of the calculator (" << size.width() << "x" << size.height() << "): " << micros
              << " us\n";
    EXPECT_EQ(image.size(), size);
    EXPECT_EQ(capture->capture(*info, size / 2).size(), size / 2);
}

TEST_F(LinuxCapture, AVanishedWindowIsAnError) {
    auto window = paintedWindow(Qt::white, QRect(100, 100, 100, 100));
    const auto info = own(*window);
    ASSERT_TRUE(info);
    window.reset();
    EXPECT_TRUE(e2e::waitFor([&] {
        const auto windows = capture->onScreenWindows();
        return std::none_of(windows.begin(), windows.end(), [&](const auto& w) { return w.id == info->id; });
    }));
    EXPECT_THROW(capture->capture(*info, QSize(100, 100)), Platform::Error);
    EXPECT_THROW(capture->capture(WindowInfo{0x7fffffff, {}, {}}, QSize(10, 10)), Platform::Error);
    EXPECT_THROW(capture->capture(*info, QSize()), Platform::Error);
}

}  // namespace
