#include "App/HUD/Frost.h"

#include "App/HUD/HUDMaterial.h"
#include "App/HUD/HUDStyle.h"
#include "Platform/Appearance.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace Frost {

QBrush background(const QPalette& palette, Platform::Appearance& appearance) {
    if (appearance.reduceTransparency()) return palette.color(QPalette::Window);
    return HUDMaterial::fill(HUDMaterial::material(HUDStyle::dark(palette)));
}

QBrush rim(const QPalette& palette, const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, HUDStyle::withAlpha(Qt::white, HUDStyle::dark(palette) ? 0.32 : 0.92));
    gradient.setColorAt(1, HUDStyle::withAlpha(HUDStyle::primary(palette), 0.13));
    return gradient;
}

void paint(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& palette, Platform::Appearance& appearance) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, background(palette, appearance));
    // The rim lies inside the shape: a 0.6 stroke centred 0.3 inside the edge.
    const qreal width = 0.6;
    QPainterPath inner;
    const QRectF inset = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    inner.addRoundedRect(inset, radius - width / 2, radius - width / 2);
    painter.setPen(QPen(rim(palette, rect), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(inner);
    painter.restore();
}

}  // namespace Frost

FrostCard::FrostCard(qreal radius, Platform::Appearance& appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance), radius_(radius) {}

void FrostCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Frost::paint(painter, QRectF(rect()), radius_, palette(), appearance_);
}
