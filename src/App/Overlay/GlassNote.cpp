#include "App/Overlay/GlassNote.h"

#include "App/Overlay/CanvasView.h"
#include "App/Overlay/OverlayColors.h"
#include "App/Overlay/Shadow.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The card's material: a light frosted fill that stays readable over any background, with or without
// compositing.
QColor glass() { return QColor::fromRgbF(0.965f, 0.97f, 0.98f, 0.9f); }
QColor labelColor() { return QColor::fromRgbF(0, 0, 0, 0.85f); }

// A rectangle given from the card's bottom edge, as the layout reads, turned into top-based coordinates.
QRect fromBottom(qreal x, qreal y, qreal w, qreal h, int cardHeight) {
    return QRectF(x, cardHeight - y - h, w, h).toAlignedRect();
}

}  // namespace

GlassNote::GlassNote(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    heading_.visible = true;
    sub_.visible = true;
}

QFont GlassNote::headingFont() {
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont GlassNote::subFont() {
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    return font;
}

qreal GlassNote::radius() const { return std::min(height() / 2.0, 17.0); }

void GlassNote::update(const QString& heading, const std::optional<QString>& detail, const QColor& color) {
    const qreal w = width(), h = height();
    const bool hasDetail = detail.has_value();
    const qreal inset = hasDetail ? 16 : 10;
    accentFrame_ = fromBottom(inset, 0.3 * h, 3, 0.4 * h, height());
    accentColor_ = color;
    heading_.text = heading;
    heading_.frame = fromBottom(inset + 9, hasDetail ? 37 : (h - 18) / 2, w - 2 * inset - 9, 18, height());
    heading_.visible = true;
    sub_.visible = hasDetail;
    sub_.text = hasDetail ? QString(*detail).replace(QLatin1String("\r\n"), QLatin1String(" "))
                                .replace(QLatin1Char('\n'), QLatin1Char(' '))
                                .replace(QLatin1Char('\r'), QLatin1Char(' '))
                          : QString();
    sub_.frame = fromBottom(inset + 9, 12, w - 2 * inset - 9, 19, height());
    region_.reset();
    QWidget::update();
}

void GlassNote::setOpacity(qreal opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    region_.reset();
    QWidget::update();
}

QRegion GlassNote::drawnRegion() const {
    if (region_) return *region_;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const_cast<GlassNote*>(this)->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    region_ = Shadow::opaqueRegion(image);
    return *region_;
}

void GlassNote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // On a shaped canvas a half-covered edge pixel would show darkened, so the card's edge is drawn hard.
    const bool shaped = CanvasView::onShapedCanvas(this);
    p.setRenderHint(QPainter::Antialiasing, !shaped);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(CanvasView::drawnOpacity(this, opacity_));
    const qreal r = radius();
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(card, shaped ? OverlayColors::withAlpha(glass(), 1) : glass());
    p.setClipPath(card);

    QPainterPath accent;
    accent.addRoundedRect(QRectF(accentFrame_), 1.5, 1.5);
    p.fillPath(accent, accentColor_);

    auto label = [&p](const Label& label, const QFont& font) {
        if (!label.visible || label.text.isEmpty()) return;
        p.setFont(font);
        p.setPen(labelColor());
        const QString shown = QFontMetricsF(font).elidedText(label.text, Qt::ElideRight, label.frame.width());
        p.drawText(label.frame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    };
    label(heading_, headingFont());
    label(sub_, subFont());

    // The 0.8-point border runs just inside the edge.
    p.setClipping(false);
    QPainterPath border;
    border.addRoundedRect(QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4), r - 0.4, r - 0.4);
    if (!shaped) p.strokePath(border, QPen(OverlayColors::withAlpha(Qt::white, 0.65), 0.8));
}
