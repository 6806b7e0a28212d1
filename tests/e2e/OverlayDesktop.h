#pragma once

// The overlay on the headless desktop: a compositing manager a test can start, a plain desktop backdrop
// and pictures of the screen as the X server shows it.

#include "Platform/WindowShape.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <thread>

namespace OverlayDesktop {

inline void runFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

inline bool runUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// xcompmgr for the lifetime of the object; running() once it owns the compositing selection.
class Compositor {
public:
    explicit Compositor(Platform::WindowShape& shape) {
        process_.setProgram(QStringLiteral("xcompmgr"));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (process_.waitForStarted(5000)) runUntil([&shape] { return shape.compositing(); }, 5000);
        running_ = shape.compositing();
    }
    ~Compositor() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill(), process_.waitForFinished(3000);
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    bool running() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

// The whole root window as the X server shows it now.
inline QImage screenImage() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect all = screen->virtualGeometry();
    return screen->grabWindow(0, all.x() - screen->geometry().x(), all.y() - screen->geometry().y(), all.width(),
                              all.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A light desktop with a few shapes, under everything, so that pictures show what lies below the overlay.
// Like a desktop's wallpaper it takes no clicks, so manual annotation has no reason to keep clear of it.
class Backdrop : public QWidget {
public:
    Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowTransparentForInput) {
        setGeometry(QGuiApplication::primaryScreen()->virtualGeometry());
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient sky(0, 0, 0, height());
        sky.setColorAt(0, QColor(226, 232, 240));
        sky.setColorAt(1, QColor(188, 200, 214));
        p.fillRect(rect(), sky);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 250, 250));
        p.drawRoundedRect(QRect(220, 140, 900, 560), 10, 10);
        p.setBrush(QColor(236, 238, 242));
        p.drawRect(QRect(220, 140, 900, 44));
        p.setPen(QColor(60, 64, 72));
        QFont font = p.font();
        font.setPixelSize(22);
        p.setFont(font);
        p.drawText(QRect(260, 220, 820, 40), Qt::AlignLeft, QStringLiteral("计算结果  12 + 30 = 42"));
        p.drawText(QRect(260, 300, 820, 40), Qt::AlignLeft, QStringLiteral("Settings · Display · Appearance"));
        p.setBrush(QColor(54, 120, 220));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRect(260, 380, 160, 48), 8, 8);
        p.drawRoundedRect(QRect(440, 380, 160, 48), 8, 8);
    }
};

}  // namespace OverlayDesktop
