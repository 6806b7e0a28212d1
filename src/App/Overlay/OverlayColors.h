#pragma once

#include <QColor>

namespace OverlayColors {

// Banner accent, pulse ring, freehand ink and the default colour of a mark.
inline QColor glacier() { return QColor::fromRgbF(0.12f, 0.49f, 0.98f, 1.0f); }
// The box behind the pointer's action label.
inline QColor midnight() { return QColor::fromRgbF(0.03f, 0.10f, 0.21f, 0.94f); }

inline QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

}  // namespace OverlayColors
