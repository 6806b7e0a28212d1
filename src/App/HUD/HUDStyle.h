#pragma once

// Fonts and colours shared by the command bar, the approval card and the About page. "System font N" is the
// desktop's default font at N pixels; the named text styles are fixed pixel sizes of it.

#include <QColor>
#include <QFont>
#include <QPalette>

class QGraphicsEffect;

namespace HUDStyle {

QFont systemFont(qreal pixels, QFont::Weight weight = QFont::Normal);
QFont monospaced(qreal pixels);
// `font` with digits of one width, so that a changing number keeps its place: the font itself when its
// digits already are (most desktop fonts' default figures), else the fixed font first for the characters it
// has and `font` for the rest.
QFont monospacedDigits(QFont font);

QFont title2();    // 17 px
QFont headline();  // 13 px semibold
QFont body();      // 13 px
QFont callout();   // 12 px
QFont caption();   // 10 px
QFont caption2();  // 10 px

bool dark(const QPalette& palette);
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor quaternary(const QPalette& palette);
QColor background(const QPalette& palette);
QColor accent(const QPalette& palette);
QColor withAlpha(QColor colour, qreal alpha);

// The soft shadow a card casts into the transparent margin around it (blur 10, 2 down): for the window to
// own, and only where a compositing manager blends it.
QGraphicsEffect* shadow();

}  // namespace HUDStyle
