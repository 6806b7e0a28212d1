#pragma once

// The soft shadows and the see-through test the overlay's views share.

#include <QColor>
#include <QImage>
#include <QRegion>

namespace Shadow {

// The shadow that drawing `source` casts: its alpha blurred as a shadow of blur radius `blur` (a Gaussian
// with a standard deviation of blur / 2) and filled with `color` (whose alpha scales it). Same size as
// `source`, premultiplied ARGB.
QImage of(const QImage& source, const QColor& color, qreal blur);

// The pixels of `image` that are at least half opaque once drawn at `opacity`, as a region in the
// image's coordinates moved by `origin`. These are the pixels a window without compositing keeps.
QRegion opaqueRegion(const QImage& image, QPoint origin = {}, qreal opacity = 1.0);

// For a window without compositing, whose pixels show as they are stored: every pixel that is kept
// becomes opaque in its own colour, every other pixel clear, so nothing shows darkened.
void solidify(QImage& image);

}  // namespace Shadow
