#include "App/Overlay/InkPath.h"

namespace InkPath {

QPainterPath make(const std::vector<QPointF>& points) {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(points.front());
    if (points.size() == 1) {
        path.lineTo(points.front() + QPointF(0.1, 0));
        return path;
    }
    for (std::size_t i = 1; i < points.size(); ++i)
        path.quadTo(points[i - 1], (points[i - 1] + points[i]) / 2);
    path.lineTo(points.back());
    return path;
}

}  // namespace InkPath
