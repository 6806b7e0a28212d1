#include "App/WindowPixels.h"

std::vector<QRect> devicePixels(const QRegion& logical, qreal ratio) {
    std::vector<QRect> out;
    out.reserve(std::size_t(logical.rectCount()));
    for (const QRect& r : logical)
        out.push_back(QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect());
    return out;
}
