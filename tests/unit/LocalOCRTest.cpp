#include "Core/LocalOCR.h"
#include "Core/Task.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimRecognizer.h"
#include "support/WithService.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <future>
#include <limits>
#include <thread>

using Sim::element;

namespace {

const QString refused = QStringLiteral("需录屏授权和非敏感窗口");
const QString changed = QStringLiteral("窗口已改变");

struct World {
    Sim::SimDesktop desk;
    Sim::SimRecognizer recognizer;
    Platform::ScopedServices scope{withService(desk.services(), &Platform::Services::recognizer, &recognizer)};
    Sim::App& app = desk.addApp(10, "org.example.Mail", "Mail");
    std::shared_ptr<Sim::Element> window;
    SceneState scene;

    explicit World(QRectF frame = QRectF(100, 50, 800, 600)) {
        window = desk.addWindow(app, "Inbox", frame);
        desk.setFrontmost(10);
        scene = SceneState{.pid = 10, .bundle = app.bundle, .name = app.name, .window = window->ref()};
    }

    // The sentence of the Failure that capture raised, or its text.
    QString capture() {
        try {
            return LocalOCR::capture(scene);
        } catch (const Failure& f) {
            return f.errorDescription();
        }
    }
};

QImage decode(const QString& url) {
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    if (!url.startsWith(prefix)) return {};
    QByteArray bytes = QByteArray::fromBase64(url.mid(prefix.size()).toLatin1());
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}

}  // namespace

TEST(LocalOCR, RefusedOrChangedWindowsAreNeverCaptured) {
    struct Case {
        const char* what;
        QString message;
        std::function<void(World&)> apply;
    } cases[] = {
        {"sensitive", refused, [](World& w) { w.scene.sensitive = true; }},
        {"no grant", refused, [](World& w) { w.desk.screenRecording = false; }},
        {"no window", refused, [](World& w) { w.scene.window.reset(); }},
        {"no frame", refused, [](World& w) { w.window->attributes.erase("AXSize"); }},
        {"gone", refused, [](World& w) { w.window->vanish(); }},
        {"infinite", refused,
         [](World& w) { w.window->attributes["AXSize"] = QSizeF(std::numeric_limits<double>::infinity(), 1); }},
        {"huge", refused, [](World& w) { w.window->attributes["AXSize"] = QSizeF(1e12, 600); }},
        // The accessibility frame one point off the window server's.
        {"moved", changed,
         [](World& w) {
             auto stale = element("AXWindow");
             stale->setFrame(QRectF(101, 50, 800, 600));
             w.window->add(stale);
             w.scene.window = stale->ref();
         }},
        {"other app in front", changed,
         [](World& w) {
             w.desk.addApp(20, "org.example.Notes", "Notes");
             w.desk.setFrontmost(20);
         }},
        {"nothing in front", changed, [](World& w) { w.desk.setFrontmost(0); }},
        {"other process", changed, [](World& w) { w.scene.pid = 11; }},
        {"ownerless window", changed,
         [](World& w) {
             auto overlay = element("AXWindow");
             overlay->setFrame(QRectF(0, 0, 300, 300));
             w.window->add(overlay);
             w.scene.window = overlay->ref();
             w.desk.extraWindows.push_back({99, std::nullopt, QRectF(0, 0, 300, 300)});
         }},
    };
    for (const Case& c : cases) {
        World w;
        c.apply(w);
        EXPECT_EQ(w.capture(), c.message) << c.what;
        EXPECT_EQ(LocalOCR::captureWindowJPEG(w.scene), std::nullopt) << c.what;
        EXPECT_TRUE(w.desk.captureSizes.empty()) << c.what;
        EXPECT_TRUE(w.recognizer.seen().empty()) << c.what;
    }
    World empty(QRectF(0, 0, 0, 600));
    EXPECT_EQ(LocalOCR::captureWindowJPEG(empty.scene), std::nullopt);
    EXPECT_TRUE(empty.desk.captureSizes.empty());
}

TEST(LocalOCR, PlatformErrorsPassThroughCaptureAndGiveNoJPEG) {
    World w;
    w.desk.captureError = "listing failed";
    EXPECT_THROW(LocalOCR::capture(w.scene), Platform::Error);
    EXPECT_EQ(LocalOCR::captureWindowJPEG(w.scene), std::nullopt);

    World r;
    r.recognizer.fail("recognition failed");
    EXPECT_THROW(LocalOCR::capture(r.scene), Platform::Error);
}

TEST(LocalOCR, CaptureReadsTheWindowAtItsSizeAndDropsPrivateLines) {
    World w(QRectF(100, 50, 800.9, 600.2));
    struct Case {
        QStringList lines;
        QString text;
    } cases[] = {
        {{"第一行", "482913", "Second line"}, "本机 OCR · 2 行 · 第一行 Second line"},
        {{}, "本机 OCR · 0 行 · "},
        {{"a", "b", "c", "d", "e"}, "本机 OCR · 5 行 · a b c d"},
        {{QString(50, 'x'), QString(50, 'y'), QString(50, 'z')},
         "本机 OCR · 3 行 · " + QString(50, 'x') + " " + QString(50, 'y') + " " + QString(18, 'z')},
    };
    for (const Case& c : cases) {
        w.recognizer.answer(c.lines);
        EXPECT_EQ(w.capture(), c.text);
    }
    EXPECT_EQ(w.desk.captureSizes.back(), QSize(800, 600));
    ASSERT_FALSE(w.recognizer.seen().empty());
    EXPECT_EQ(w.recognizer.seen().back().size(), QSize(800, 600));

    w.recognizer.answer({"ok", "sk-abcdefghijklmnop"});
    EXPECT_EQ(LocalOCR().recognize(QImage(10, 10, QImage::Format_RGB32)), QStringList{"ok"});
}

TEST(LocalOCR, JPEGIsScaledToTheLongestEdgeAndNeverUp) {
    struct Case {
        QSizeF frame;
        int maxEdge;
        QSize expected;
    } cases[] = {
        {{2560, 1600}, 1280, {1280, 800}},
        {{800, 600}, 1280, {800, 600}},
        {{1000, 253}, 500, {500, 127}},  // 126.5 rounds away from zero
        {{3000, 1}, 1280, {1280, 1}},    // never below one pixel
        {{640.4, 480.6}, 1280, {640, 481}},
    };
    for (const Case& c : cases) {
        World w(QRectF(QPointF(0, 0), c.frame));
        const std::optional<QString> url = LocalOCR::captureWindowJPEG(w.scene, c.maxEdge);
        ASSERT_TRUE(url) << c.frame.width();
        EXPECT_FALSE(url->contains('\n'));
        EXPECT_EQ(w.desk.captureSizes.back(), c.expected);
        EXPECT_EQ(decode(*url).size(), c.expected);
    }
}

TEST(LocalOCR, JPEGQualityIsTheEncodersQuality) {
    World w(QRectF(0, 0, 400, 300));
    QImage noise(400, 300, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, seed >> 8);
        }
    w.window->image = noise;
    const std::optional<QString> low = LocalOCR::captureWindowJPEG(w.scene, 1280, 0.2);
    const std::optional<QString> high = LocalOCR::captureWindowJPEG(w.scene, 1280, 0.9);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size() * 2, high->size());
}

TEST(LocalOCR, CancellationBeforeOrDuringTheCaptureEndsWithoutRecognition) {
    for (const bool jpeg : {false, true})
        for (const bool duringCapture : {false, true}) {
            World w;
            w.recognizer.answer({"text"});
            std::stop_source stop;
            if (duringCapture)
                w.desk.onCapture = [&] { stop.request_stop(); };
            else
                stop.request_stop();
            TaskScope task(stop.get_token());

            if (jpeg)
                EXPECT_EQ(LocalOCR::captureWindowJPEG(w.scene), std::nullopt) << duringCapture;
            else
                EXPECT_THROW(LocalOCR::capture(w.scene), Cancelled) << duringCapture;
            EXPECT_TRUE(w.recognizer.seen().empty()) << jpeg << duringCapture;
            // Stopped before the call, no window is captured at all.
            EXPECT_EQ(w.desk.captureSizes.size(), duringCapture ? 1u : 0u) << jpeg;
        }
}

TEST(LocalOCR, CancelledCallerLeavesItsQueuedRecognitionUnrun) {
    World w;
    w.recognizer.answer({"text"});
    auto second = w.desk.addWindow(w.app, "Second", QRectF(0, 0, 300, 200));
    auto third = w.desk.addWindow(w.app, "Third", QRectF(0, 0, 200, 100));
    SceneState secondScene = w.scene;
    secondScene.window = second->ref();
    SceneState thirdScene = w.scene;
    thirdScene.window = third->ref();

    std::promise<void> firstRunning;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    w.recognizer.onRecognize([&](const QImage&) {
        if (!std::exchange(first, false)) return;
        firstRunning.set_value();
        released.wait();
    });

    auto firstCapture = std::async(std::launch::async, [&] { return LocalOCR::capture(w.scene); });
    firstRunning.get_future().wait();

    std::stop_source stop;
    auto cancelled = std::async(std::launch::async, [&] {
        TaskScope task(stop.get_token());
        return LocalOCR::capture(secondScene);
    });
    // Once the second window has been captured, its recognition is queued behind the held one.
    for (;;) {
        std::unique_lock lock(w.desk.mutex);
        if (w.desk.captureSizes.size() == 2) break;
        lock.unlock();
        std::this_thread::yield();
    }
    stop.request_stop();
    EXPECT_THROW(cancelled.get(), Cancelled);

    auto thirdCapture = std::async(std::launch::async, [&] { return LocalOCR::capture(thirdScene); });
    release.set_value();
    EXPECT_EQ(firstCapture.get(), "本机 OCR · 1 行 · text");
    EXPECT_EQ(thirdCapture.get(), "本机 OCR · 1 行 · text");

    std::vector<QSize> recognized;
    for (const QImage& image : w.recognizer.seen()) recognized.push_back(image.size());
    EXPECT_EQ(recognized, (std::vector<QSize>{QSize(800, 600), QSize(200, 100)}));
}
