#pragma once

// A test fixture for the overlay offscreen: an overlay over a list of screens the test gives, Reduce Motion
// switched by the test, and waits that run the event loop.

#include "App/Overlay/CanvasView.h"
#include "App/Overlay/Drawing.h"
#include "App/Overlay/GlassNote.h"
#include "App/Overlay/Overlay.h"
#include "App/Overlay/PointerView.h"
#include "Core/Failure.h"
#include "Core/Task.h"
#include "Platform/Sim/SimAppearance.h"
#include "Platform/WindowShape.h"
#include "ui/UiApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// The shared widget application, quiet about the offscreen platform's restacking.
inline QApplication& app() {
    QApplication& application = uiApp();
    static const bool quiet = [] {
        // The offscreen platform cannot restack windows and says so at every raise.
        static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.contains(QLatin1String("does not support raise"))) return;
            previous(type, context, message);
        });
        return true;
    }();
    (void)quiet;
    return application;
}

// "ok", "cancelled" or the Failure's sentence.
inline std::string outcome(const std::exception_ptr& error) {
    if (!error) return "ok";
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return "cancelled";
    } catch (const Failure& failure) {
        return failure.errorDescription().toStdString();
    } catch (...) {
        return "other";
    }
}

// A desktop, without compositing unless set, that records the window shapes it is asked for.
class RecordingShape final : public Platform::WindowShape {
public:
    bool compositing() override { return composited; }
    void shape(std::uintptr_t window, const std::vector<QRect>& area) override {
        QRegion region;
        for (const QRect& r : area) region += r;
        shapes[window] = region;
    }
    void limitInput(std::uintptr_t window, const std::vector<QRect>& area) override {
        QRegion region;
        for (const QRect& r : area) region += r;
        inputs[window] = region;
    }
    bool takePointer(std::uintptr_t window) override {
        pointerTaker = window;
        return true;
    }
    void releasePointer() override { pointerTaker = 0; }
    std::map<std::uintptr_t, QRegion> shapes;
    std::map<std::uintptr_t, QRegion> inputs;
    std::uintptr_t pointerTaker = 0;  // the window the pointer was last taken for, while taken
    bool composited = false;
};

// An image of a widget as it draws itself on a transparent background.
inline QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    void TearDown() override {
        overlay.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Overlay& make(Platform::WindowShape* shape = nullptr) {
        overlay = std::make_unique<Overlay>(appearance, shape, [this] { return screens; });
        return *overlay;
    }

    struct Shown {
        bool done = false;
        std::string result;
        double seconds = 0;
    };
    // Shows `event` and waits for it to be shown (or `ms` to pass).
    Shown showAndWait(const VisualEvent& event, int ms = 3000) {
        auto shown = std::make_shared<Shown>();
        QElapsedTimer timer;
        timer.start();
        overlay->show(event, [shown, &timer](std::exception_ptr error) {
            shown->done = true;
            shown->result = outcome(error);
            shown->seconds = double(timer.nsecsElapsed()) / 1e9;
        });
        spinUntil([&] { return shown->done; }, ms);
        return *shown;
    }

    static Call markCall(std::map<QString, QString> changes) {
        std::map<QString, QString> args{{"x", "100"},       {"y", "300"},     {"width", "200"},
                                        {"height", "100"},  {"seconds", "5"}, {"stroke", "3"},
                                        {"color", "#FF0000"}, {"style", "rectangle"}, {"label", ""}};
        for (auto& [k, v] : changes) args[k] = v;
        return Call(Tool::mark_screen, args);
    }

    CanvasView& canvas(std::size_t i = 0) { return *overlay->canvases().at(i); }

    Sim::SimAppearance appearance;
    std::vector<OverlayScreen> screens{{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}};
    std::unique_ptr<Overlay> overlay;
};

}  // namespace ui
