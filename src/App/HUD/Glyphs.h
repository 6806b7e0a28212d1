#pragma once

// The symbols the command bar and the approval card draw, by their symbol names ("mic", "xmark", ...):
// one table maps each to an icon of the desktop's icon theme, and draws its own outline where the theme
// has none. Every glyph is drawn in a single colour.

#include <QColor>
#include <QPixmap>
#include <QString>

namespace Glyphs {

// The glyph at `pixels` points square, in `colour`, for a device pixel ratio; a null pixmap for a name
// the table does not hold.
QPixmap pixmap(const QString& symbol, qreal pixels, const QColor& colour, qreal ratio = 1.0);

// The icon of the current icon theme that draws `symbol` (a name of the table, its "-symbolic" form
// first); empty when the theme has none and the drawn outline is used.
QString themeIcon(const QString& symbol);

// The theme icon names tried for `symbol`, first match wins; empty for an unknown symbol.
QStringList themeNames(const QString& symbol);

}  // namespace Glyphs
