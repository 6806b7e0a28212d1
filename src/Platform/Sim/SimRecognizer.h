#pragma once

#include "Platform/TextRecognizer.h"

#include <QImage>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Sim {

// Text recognition for tests: answers `lines`, or throws `error` as a platform error. Thread-safe.
class SimRecognizer final : public Platform::TextRecognizer {
public:
    QStringList recognize(const QImage& image) override;

    void answer(QStringList lines);
    void fail(std::optional<QString> error);
    // Runs on the recognizing thread before each answer; a test may block in it.
    void onRecognize(std::function<void(const QImage&)> hook);
    std::vector<QImage> seen() const;

private:
    mutable std::mutex mutex_;
    QStringList lines_;
    std::optional<QString> error_;
    std::function<void(const QImage&)> hook_;
    std::vector<QImage> seen_;
};

}  // namespace Sim
