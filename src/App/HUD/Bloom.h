#pragma once

// The six-lobed outline the running mark is drawn from.

#include <QPainterPath>
#include <QRectF>

namespace Bloom {

// A closed polygon of 121 points around the rectangle's centre; only the width scales it.
QPainterPath path(const QRectF& rect);

}  // namespace Bloom
