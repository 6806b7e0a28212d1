#include "App/Overlay/Drawing.h"

#include "App/Overlay/CanvasView.h"
#include "App/Overlay/GlassNote.h"
#include "App/Overlay/Shadow.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using OverlayColors::withAlpha;

Drawing::Drawing(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void Drawing::invalidate() {
    rendered_ = false;
    region_.reset();
    QWidget::update();
}

void Drawing::setInk(std::optional<QPainterPath> ink) {
    ink_ = std::move(ink);
    invalidate();
}
void Drawing::setShape(const QRectF& shape) {
    shape_ = shape;
    invalidate();
}
void Drawing::setStyle(const QString& style) {
    style_ = style;
    invalidate();
}
void Drawing::setColor(const QColor& color) {
    color_ = color;
    invalidate();
}
void Drawing::setStroke(qreal stroke) {
    stroke_ = stroke;
    invalidate();
}

void Drawing::addNote(GlassNote* note) {
    note_ = note;
    note->setParent(this);
    note->setOpacity(opacity_);
    note->show();
    region_.reset();
}

void Drawing::setOpacity(qreal opacity) {
    if (opacity == opacity_) return;
    opacity_ = opacity;
    if (note_) note_->setOpacity(opacity);
    region_.reset();
    QWidget::update();
}

std::optional<Drawing::Outline> Drawing::outline() const {
    if (ink_) return Outline{*ink_, 0};
    const QRectF s = shape_;
    const qreal w = s.width(), h = s.height();
    Outline out;
    if (style_ == QLatin1String("ellipse")) {
        out.path.addEllipse(s);
    } else if (style_ == QLatin1String("rectangle") || style_ == QLatin1String("highlight")) {
        const qreal r = std::min(std::min(w, h) * 0.5, 15.0);
        out.path.addRoundedRect(s, r, r);
        out.fillAlpha = style_ == QLatin1String("highlight") ? 0.28 : 0.06;
    } else if (style_ == QLatin1String("underline")) {
        out.path.moveTo(s.left(), s.bottom());
        out.path.quadTo(QPointF(s.center().x(), s.bottom() - 6), QPointF(s.right(), s.bottom()));
    } else if (style_ == QLatin1String("arrow")) {
        const QPointF control(s.left() + 0.8 * w, s.top() + 0.09 * h);
        const QPointF end = s.bottomRight();
        out.path.moveTo(s.topLeft());
        out.path.quadTo(control, end);
        const qreal a = std::atan2(end.y() - control.y(), end.x() - control.x());
        const qreal head = std::min(stroke_ * 1.8 + 12, std::hypot(w, h) * 0.4);
        out.path.moveTo(end);
        out.path.lineTo(end.x() - head * std::cos(a - 0.48), end.y() - head * std::sin(a - 0.48));
        out.path.moveTo(end);
        out.path.lineTo(end.x() - head * std::cos(a + 0.48), end.y() - head * std::sin(a + 0.48));
    } else {
        return std::nullopt;
    }
    out.path.setFillRule(Qt::WindingFill);
    return out;
}

void Drawing::render() {
    rendered_ = true;
    image_ = QImage();
    const std::optional<Outline> shape = outline();
    if (!shape) return;
    const bool highlight = !ink_ && style_ == QLatin1String("highlight");
    const qreal lw = highlight ? std::min(stroke_, 1.0) : stroke_;
    const qreal blur = ink_ ? 10 : 7;
    // Room for the halo's line and three standard deviations of its glow.
    const qreal margin = (1.7 + lw) / 2 + 1.5 * blur + 2;
    const QRect area = shape->path.boundingRect().adjusted(-margin, -margin, margin, margin).toAlignedRect()
                           .intersected(rect());
    if (area.isEmpty()) return;
    imageOrigin_ = area.topLeft();

    auto canvas = [&area] {
        QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    };
    auto pen = [](const QColor& color, qreal width) {
        return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    };
    const QPainterPath path = shape->path.translated(-area.topLeft());

    QImage halo = canvas();
    {
        QPainter p(&halo);
        p.setRenderHint(QPainter::Antialiasing);
        p.strokePath(path, pen(withAlpha(Qt::white, 0.68), 1.7 + lw));
    }
    image_ = canvas();
    QPainter p(&image_);
    p.setRenderHint(QPainter::Antialiasing);
    if (shape->fillAlpha > 0) p.fillPath(path, withAlpha(color_, shape->fillAlpha));
    p.drawImage(0, 0, Shadow::of(halo, withAlpha(color_, 0.7), blur));
    p.drawImage(0, 0, halo);
    p.strokePath(path, pen(withAlpha(color_, highlight ? 0.55 : 1.0), lw));
    if (!ink_ && style_ == QLatin1String("rectangle")) p.strokePath(path, pen(withAlpha(Qt::white, 0.65), 0.8));
    p.end();
    if (CanvasView::onShapedCanvas(this)) Shadow::solidify(image_);
}

void Drawing::draw(QPainter& painter) {
    if (!rendered_) render();
    if (image_.isNull()) return;
    painter.save();
    painter.setOpacity(painter.opacity() * CanvasView::drawnOpacity(this, opacity_));
    painter.drawImage(imageOrigin_, image_);
    painter.restore();
}

QRegion Drawing::drawnRegion() {
    if (region_) return *region_;
    if (!rendered_) render();
    QRegion region = Shadow::opaqueRegion(image_, imageOrigin_, opacity_);
    if (note_ && note_->isVisibleTo(this)) region += note_->drawnRegion().translated(note_->pos());
    region_ = region & QRegion(rect());
    return *region_;
}

void Drawing::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    draw(painter);
}
