#include "App/HUD/GlyphButton.h"

#include "App/HUD/Frost.h"
#include "App/HUD/Glyphs.h"
#include "App/HUD/HUDStyle.h"

#include <QPainter>

GlyphButton::GlyphButton(QSize hitArea, qreal glyphSize, QWidget* parent)
    : QAbstractButton(parent), hitArea_(hitArea), glyphSize_(glyphSize) {
    setFixedSize(hitArea);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

GlyphButton* GlyphButton::make(QSize hitArea, qreal glyphSize, const QString& symbol, const QString& help,
                               const QString& name, QWidget* parent) {
    auto* button = new GlyphButton(hitArea, glyphSize, parent);
    button->setSymbol(symbol, HUDStyle::primary);
    button->setToolTip(help);
    button->setAccessibleName(name);
    return button;
}

void GlyphButton::setSymbol(const QString& symbol, Colour colour) {
    symbol_ = symbol;
    colour_ = std::move(colour);
    update();
}

void GlyphButton::setCircle(qreal diameter, Colour fill) {
    circle_ = diameter;
    circleFill_ = std::move(fill);
}

void GlyphButton::setFrost(qreal radius, Platform::Appearance& appearance) {
    frostRadius_ = radius;
    appearance_ = &appearance;
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    if (appearance_) Frost::paint(p, box, frostRadius_, palette(), *appearance_);
    if (circle_ > 0 && circleFill_) {
        p.setPen(Qt::NoPen);
        p.setBrush(circleFill_(palette()));
        p.drawEllipse(QRectF(0, 0, circle_, circle_).translated(box.center() - QPointF(circle_ / 2, circle_ / 2)));
    }
    if (symbol_.isEmpty() || !colour_) return;
    QColor colour = colour_(palette());
    if (isDown()) colour.setAlphaF(colour.alphaF() * 0.6f);
    const QPixmap glyph = Glyphs::pixmap(symbol_, glyphSize_, colour, devicePixelRatioF());
    const QPointF at = box.center() - QPointF(glyphSize_ / 2, glyphSize_ / 2);
    p.drawPixmap(at, glyph);
}
