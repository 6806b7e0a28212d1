#pragma once

// Tells whether, and where, a stream of screen images changed since the last image that counted as a
// change, by comparing coarse grey-scale grids.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class FrameGate {
public:
    // Each value below 1 is raised to 1. `threshold` is the largest per-cell brightness difference that still
    // counts as no change.
    explicit FrameGate(int cols = 256, int rows = 160, int threshold = 6);
    FrameGate(const FrameGate&) = delete;
    FrameGate& operator=(const FrameGate&) = delete;

    // Forgets the reference frame.
    void reset();

    // One brightness byte per pixel, row after row. The changed region in pixels, or nothing.
    std::optional<QRect> feed(std::span<const std::uint8_t> luma, int width, int height);
    // Renders the image to grey and feeds that.
    std::optional<QRect> feed(const QImage& image);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    int threshold() const { return threshold_; }

private:
    int cols_;
    int rows_;
    int threshold_;
    std::optional<std::vector<std::uint8_t>> last_;
};
