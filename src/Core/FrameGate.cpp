#include "Core/FrameGate.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

FrameGate::FrameGate(int cols, int rows, int threshold)
    : cols_(std::max(cols, 1)), rows_(std::max(rows, 1)), threshold_(std::max(threshold, 1)) {}

void FrameGate::reset() { last_.reset(); }

std::optional<QRect> FrameGate::feed(std::span<const std::uint8_t> luma, int width, int height) {
    if (width <= 0 || height <= 0 || luma.size() < std::size_t(qint64(width) * height)) return std::nullopt;

    const qint64 w = width, h = height;
    const qint64 c = std::min<qint64>(w, cols_), r = std::min<qint64>(h, rows_);
    // One sampled pixel per cell, no averaging: cheap, and a change that no cell samples is not seen.
    std::vector<std::uint8_t> grid(std::size_t(c * r));
    for (qint64 i = 0; i < r; ++i) {
        const qint64 row = h * i / r;
        for (qint64 j = 0; j < c; ++j) grid[std::size_t(i * c + j)] = luma[std::size_t(row * w + w * j / c)];
    }

    if (!last_ || last_->size() != grid.size()) {
        last_ = std::move(grid);
        return QRect(0, 0, width, height);
    }

    qint64 minRow = r, maxRow = -1, minCol = c, maxCol = -1;
    for (qint64 i = 0; i < r; ++i) {
        for (qint64 j = 0; j < c; ++j) {
            const std::size_t k = std::size_t(i * c + j);
            if (std::abs(int(grid[k]) - int((*last_)[k])) <= threshold_) continue;
            minRow = std::min(minRow, i);
            maxRow = std::max(maxRow, i);
            minCol = std::min(minCol, j);
            maxCol = std::max(maxCol, j);
        }
    }
    // Without a change the old reference stays, so slow drifts add up against the last change.
    if (maxRow < 0) return std::nullopt;

    last_ = std::move(grid);
    auto ceilDiv = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
    const qint64 left = w * minCol / c;
    const qint64 top = h * minRow / r;
    const qint64 right = std::min(w, ceilDiv(w * (maxCol + 1), c));
    const qint64 bottom = std::min(h, ceilDiv(h * (maxRow + 1), r));
    return QRect(int(left), int(top), int(std::max<qint64>(1, right - left)), int(std::max<qint64>(1, bottom - top)));
}

std::optional<QRect> FrameGate::feed(const QImage& image) {
    const int width = image.width(), height = image.height();
    if (width <= 0 || height <= 0) return std::nullopt;

    // Drawn over a zero-filled grey buffer, so transparent pixels read as black.
    QImage grey(width, height, QImage::Format_Grayscale8);
    if (grey.isNull()) return std::nullopt;
    grey.fill(0);
    {
        QPainter painter(&grey);
        if (!painter.isActive()) return std::nullopt;
        painter.drawImage(QRect(0, 0, width, height), image);
    }

    std::vector<std::uint8_t> luma(std::size_t(qint64(width) * height));
    for (int y = 0; y < height; ++y)
        std::copy_n(grey.constScanLine(y), width, luma.begin() + std::ptrdiff_t(qint64(y) * width));
    return feed(luma, width, height);
}
