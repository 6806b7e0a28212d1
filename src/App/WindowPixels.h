#pragma once

// Qt lays its windows out in logical coordinates; the window system's regions of a window (its shape, where
// it takes the pointer) are in the native window's pixels, `ratio` of them to one logical unit.

#include <QRect>
#include <QRegion>

#include <vector>

std::vector<QRect> devicePixels(const QRegion& logical, qreal ratio);
