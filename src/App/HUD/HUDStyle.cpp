#include "App/HUD/HUDStyle.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace HUDStyle {

namespace {

void setPixels(QFont& font, qreal pixels) {
    if (pixels == std::floor(pixels)) {
        font.setPixelSize(static_cast<int>(pixels));
        return;
    }
    // A fractional pixel size goes through points at the screen's resolution.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(pixels * 72.0 / dpi);
}

}  // namespace

QFont systemFont(qreal pixels, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    setPixels(font, pixels);
    font.setWeight(weight);
    return font;
}

QFont monospaced(qreal pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setPixels(font, pixels);
    return font;
}

QFont monospacedDigits(QFont font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    bool even = true;
    for (char digit = '1'; digit <= '9'; ++digit) even = even && metrics.horizontalAdvance(QLatin1Char(digit)) == zero;
    if (even) return font;
    QStringList families = font.families().isEmpty() ? QStringList{font.family()} : font.families();
    // The family the fixed font resolves to: a generic alias ("monospace") in a family list matches nothing.
    families.prepend(QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
    font.setFamilies(families);
    return font;
}

QFont title2() { return systemFont(17); }
QFont headline() { return systemFont(13, QFont::DemiBold); }
QFont body() { return systemFont(13); }
QFont callout() { return systemFont(12); }
QFont caption() { return systemFont(10); }
QFont caption2() { return systemFont(10); }

bool dark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor secondary(const QPalette& palette) { return withAlpha(primary(palette), 0.55); }
QColor quaternary(const QPalette& palette) { return withAlpha(primary(palette), 0.1); }
QColor background(const QPalette& palette) { return palette.color(QPalette::Window); }
QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QGraphicsEffect* shadow() {
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(10);
    effect->setOffset(0, 2);
    effect->setColor(QColor(0, 0, 0, 85));
    return effect;
}

}  // namespace HUDStyle
