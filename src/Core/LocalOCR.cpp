#include "Core/LocalOCR.h"

#include "Core/Attribute.h"
#include "Core/SafetyEngine.h"
#include "Core/Task.h"
#include "Core/Text.h"
#include "Platform/Applications.h"
#include "Platform/Services.h"
#include "Platform/TextRecognizer.h"
#include "Platform/WindowCapture.h"

#include <QBuffer>
#include <QImageWriter>
#include <QThread>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

namespace {

QStringList recognizeWith(Platform::TextRecognizer* recognizer, const QImage& image) {
    if (!recognizer) throw Platform::Error("no text recognizer is installed");
    QStringList lines = recognizer->recognize(image);
    lines.removeIf([](const QString& line) { return SafetyEngine::privateText(line); });
    return lines;
}

// One recognition waiting for, or running on, the serial worker.
struct Job {
    Platform::TextRecognizer* recognizer = nullptr;
    QImage image;
    std::mutex mutex;
    std::condition_variable_any changed;
    bool abandoned = false;  // the waiter was cancelled: a job that has not started never runs
    bool done = false;
    QStringList lines;
    std::exception_ptr error;
};

// Runs every recognition of the process, one image at a time, on its own thread.
class RecognitionQueue {
public:
    static RecognitionQueue& shared() {
        static RecognitionQueue queue;
        return queue;
    }

    void submit(std::shared_ptr<Job> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    RecognitionQueue() {
        worker_.reset(QThread::create([this] { run(); }));
        worker_->setObjectName(QStringLiteral("Vesk.LocalOCR"));
        worker_->start();
    }

    ~RecognitionQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        worker_->wait();
    }

    void run() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            {
                std::lock_guard lock(job->mutex);
                if (job->abandoned) continue;
            }
            QStringList lines;
            std::exception_ptr error;
            try {
                lines = recognizeWith(job->recognizer, job->image);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(job->mutex);
                job->lines = std::move(lines);
                job->error = error;
                job->done = true;
            }
            job->changed.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stopping_ = false;
    std::unique_ptr<QThread> worker_;
};

// Recognition on the serial worker; the caller waits and may be cancelled while it waits.
QStringList recognizeAsync(const QImage& image) {
    auto job = std::make_shared<Job>();
    job->recognizer = Platform::services().recognizer;
    job->image = image;
    RecognitionQueue::shared().submit(job);

    std::unique_lock lock(job->mutex);
    job->changed.wait(lock, currentStopToken(), [&] { return job->done; });
    if (!job->done) {
        job->abandoned = true;
        throw Cancelled();
    }
    if (job->error) std::rethrow_exception(job->error);
    QStringList lines = std::move(job->lines);
    lock.unlock();
    checkCancellation();
    return lines;
}

// A frame that can be turned into a capture size: finite, non-negative and inside the integer range.
bool usable(const QRectF& frame) {
    constexpr double limit = std::numeric_limits<int>::max();
    return std::isfinite(frame.x()) && std::isfinite(frame.y()) && frame.width() >= 0 && frame.height() >= 0 &&
           frame.width() <= limit && frame.height() <= limit;
}

bool sameFrame(const QRectF& a, const QRectF& b) {
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// The on-screen window the scene's window still is: same process, exactly the same frame, and its
// application still in front. Throws the listing's error.
std::optional<Platform::WindowInfo> findWindow(Platform::WindowCapture& capture, const SceneState& scene,
                                               const QRectF& frame) {
    const Platform::Services& platform = Platform::services();
    std::optional<Platform::WindowInfo> match;
    for (const Platform::WindowInfo& window : capture.onScreenWindows()) {
        if (!window.ownerPid) continue;
        if (*window.ownerPid == scene.pid && sameFrame(window.frame, frame)) {
            match = window;
            break;
        }
    }
    if (!match) return std::nullopt;
    const std::optional<Platform::RunningApplication> front =
        platform.workspace ? platform.workspace->frontmost() : std::nullopt;
    if (!front || front->pid != *match->ownerPid) return std::nullopt;
    return match;
}

struct Capturable {
    Platform::WindowCapture& capture;
    QRectF frame;
};

// The capture service and the window's frame when the scene may be captured at all.
std::optional<Capturable> capturable(const SceneState& scene) {
    Platform::WindowCapture* capture = Platform::services().capture;
    if (scene.sensitive || !capture || !capture->screenRecordingGranted() || !scene.window) return std::nullopt;
    const std::optional<QRectF> frame = Attribute::frame(*scene.window);
    if (!frame || !usable(*frame)) return std::nullopt;
    return Capturable{*capture, *frame};
}

}  // namespace

QStringList LocalOCR::recognize(const QImage& image) { return recognizeWith(Platform::services().recognizer, image); }

QString LocalOCR::capture(const SceneState& scene) {
    const std::optional<Capturable> target = capturable(scene);
    if (!target) throw Failure(QStringLiteral("需录屏授权和非敏感窗口"));
    const std::optional<Platform::WindowInfo> window = findWindow(target->capture, scene, target->frame);
    if (!window) throw Failure(QStringLiteral("窗口已改变"));
    checkCancellation();

    const QSize size(static_cast<int>(target->frame.width()), static_cast<int>(target->frame.height()));
    const QImage image = target->capture.capture(*window, size);
    checkCancellation();
    const QStringList lines = recognizeAsync(image);
    return QStringLiteral("本机 OCR · ") + QString::number(lines.size()) + QStringLiteral(" 行 · ") +
           Text::prefix(lines.mid(0, 4).join(QLatin1Char(' ')), 120);
}

std::optional<QString> LocalOCR::captureWindowJPEG(const SceneState& scene, int maxEdge, double quality) {
    const std::optional<Capturable> target = capturable(scene);
    if (!target || target->frame.isEmpty()) return std::nullopt;
    const QRectF& frame = target->frame;

    QImage image;
    try {
        const std::optional<Platform::WindowInfo> window = findWindow(target->capture, scene, frame);
        if (!window || isCancelled()) return std::nullopt;
        const double scale = std::min(maxEdge / std::max(frame.width(), frame.height()), 1.0);
        const auto side = [&](double points) { return std::max(1, static_cast<int>(std::round(points * scale))); };
        image = target->capture.capture(*window, QSize(side(frame.width()), side(frame.height())));
    } catch (...) {
        return std::nullopt;
    }
    if (isCancelled() || image.isNull()) return std::nullopt;

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality >= 1 ? 100 : quality > 0 ? static_cast<int>(std::round(quality * 100)) : 0);
    if (!writer.write(image)) return std::nullopt;
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}
