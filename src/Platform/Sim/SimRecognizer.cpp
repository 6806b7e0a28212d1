#include "Platform/Sim/SimRecognizer.h"

#include "Platform/Error.h"

namespace Sim {

QStringList SimRecognizer::recognize(const QImage& image) {
    std::function<void(const QImage&)> hook;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(image);
        hook = hook_;
    }
    if (hook) hook(image);
    std::lock_guard lock(mutex_);
    if (error_) throw Platform::Error(error_->toStdString());
    return lines_;
}

void SimRecognizer::answer(QStringList lines) {
    std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
}

void SimRecognizer::fail(std::optional<QString> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

void SimRecognizer::onRecognize(std::function<void(const QImage&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<QImage> SimRecognizer::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

}  // namespace Sim
