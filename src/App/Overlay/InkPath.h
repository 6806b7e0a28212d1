#pragma once

#include <QPainterPath>
#include <QPointF>

#include <vector>

// Smooths the points of a freehand stroke into one curve through the midpoints of its segments.
namespace InkPath {

// Empty for no points; a dot 0.1 point long for one.
QPainterPath make(const std::vector<QPointF>& points);

}  // namespace InkPath
