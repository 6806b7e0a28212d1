#include "App/Overlay/Shadow.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Shadow {
namespace {

// One running-sum box blur of radius r along a line of n samples with stride `step`.
void boxLine(float* data, int n, int step, int r, std::vector<float>& scratch) {
    scratch.resize(std::size_t(n));
    const float scale = 1.0f / float(2 * r + 1);
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? data[i * step] : 0.0f;
    for (int i = 0; i < n; ++i) {
        scratch[std::size_t(i)] = sum * scale;
        const int add = i + r + 1, drop = i - r;
        if (add < n) sum += data[add * step];
        if (drop >= 0) sum -= data[drop * step];
    }
    for (int i = 0; i < n; ++i) data[i * step] = scratch[std::size_t(i)];
}

}  // namespace

QImage of(const QImage& source, const QColor& color, qreal blur) {
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = src.width(), h = src.height();
    QImage out(src.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (w == 0 || h == 0) return out;

    std::vector<float> alpha(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(qAlpha(line[x])) / 255.0f;
    }
    // Three box passes of radius r make a Gaussian of variance r (r + 1).
    const double sigma = blur / 2.0;
    const int r = int(std::lround((std::sqrt(1.0 + 4.0 * sigma * sigma) - 1.0) / 2.0));
    if (r > 0) {
        std::vector<float> scratch;
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < h; ++y) boxLine(alpha.data() + std::size_t(y) * std::size_t(w), w, 1, r, scratch);
            for (int x = 0; x < w; ++x) boxLine(alpha.data() + x, h, w, r, scratch);
        }
    }
    const float ca = color.alphaF();
    const float cr = color.redF(), cg = color.greenF(), cb = color.blueF();
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float a = std::clamp(alpha[std::size_t(y) * std::size_t(w) + std::size_t(x)] * ca, 0.0f, 1.0f);
            if (a <= 0) continue;
            line[x] = qRgba(int(std::lround(cr * a * 255)), int(std::lround(cg * a * 255)),
                            int(std::lround(cb * a * 255)), int(std::lround(a * 255)));
        }
    }
    return out;
}

void solidify(QImage& image) {
    if (image.isNull()) return;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            line[x] = a >= 128 ? (qUnpremultiply(line[x]) | 0xff000000u) : 0u;
        }
    }
}

QRegion opaqueRegion(const QImage& image, QPoint origin, qreal opacity) {
    QRegion region;
    if (image.isNull() || opacity <= 0) return region;
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Runs of kept pixels, row by row; rows with the same runs as the row above grow its rectangles, so
    // the region stays as small as the shape allows.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> previous, runs;
    std::size_t previousStart = 0;
    for (int y = 0; y < src.height(); ++y) {
        runs.clear();
        const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        int start = -1;
        for (int x = 0; x <= src.width(); ++x) {
            const bool kept = x < src.width() && qAlpha(line[x]) * opacity >= 127.5;
            if (kept && start < 0) start = x;
            if (!kept && start >= 0) {
                runs.emplace_back(start, x);
                start = -1;
            }
        }
        if (!runs.empty() && runs == previous) {
            for (std::size_t i = previousStart; i < rects.size(); ++i) rects[i].setBottom(rects[i].bottom() + 1);
            continue;
        }
        previousStart = rects.size();
        for (const auto& [a, b] : runs) rects.emplace_back(origin.x() + a, origin.y() + y, b - a, 1);
        previous = runs;
    }
    if (!rects.empty()) region.setRects(rects.data(), int(rects.size()));
    return region;
}

}  // namespace Shadow
