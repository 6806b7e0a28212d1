#include "App/HUD/Bloom.h"

#include <cmath>
#include <numbers>

namespace Bloom {

QPainterPath path(const QRectF& rect) {
    const double w = rect.width();
    const QPointF c = rect.center();
    const auto radius = [w](double theta) {
        const double k = std::cos(6 * theta - 0.9);
        return w * (0.47 + 0.04 * k - 0.011 * k * k);
    };
    QPainterPath outline;
    outline.moveTo(c.x() + radius(0), c.y());
    for (int i = 1; i <= 120; ++i) {
        const double theta = i * std::numbers::pi / 60;
        const double r = radius(theta);
        outline.lineTo(c.x() + r * std::cos(theta), c.y() + r * std::sin(theta));
    }
    outline.closeSubpath();
    return outline;
}

}  // namespace Bloom
