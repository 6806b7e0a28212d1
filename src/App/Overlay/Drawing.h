#pragma once

#include "App/Overlay/OverlayColors.h"

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <optional>

class GlassNote;

// One screen mark or ink stroke: a shape in the mark's colour over a soft white halo glowing in that
// colour. What it draws is fixed once set, so it is rendered once and then only copied.
class Drawing : public QWidget {
public:
    explicit Drawing(const QRect& frame = {}, QWidget* parent = nullptr);

    // A freehand path in the view's coordinates; when present, shape and style are ignored.
    const std::optional<QPainterPath>& ink() const { return ink_; }
    void setInk(std::optional<QPainterPath> ink);
    // The marked rectangle in the view's own coordinates.
    QRectF shape() const { return shape_; }
    void setShape(const QRectF& shape);
    // "ellipse", "rectangle", "highlight", "underline", "arrow"; any other text draws no shape.
    QString style() const { return style_; }
    void setStyle(const QString& style);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    qreal stroke() const { return stroke_; }
    void setStroke(qreal stroke);

    // The mark's label card, which fades with the mark.
    void addNote(GlassNote* note);
    GlassNote* note() const { return note_; }

    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);

    // Renders the mark or ink in the view's coordinates.
    void draw(QPainter& painter);
    // The pixels a window without compositing keeps, in the view's coordinates, the label included.
    QRegion drawnRegion();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Outline {
        QPainterPath path;
        qreal fillAlpha = 0;  // 0: no fill
    };
    std::optional<Outline> outline() const;
    void invalidate();
    void render();

    std::optional<QPainterPath> ink_;
    QRectF shape_;
    QString style_;
    QColor color_ = OverlayColors::glacier();
    qreal stroke_ = 3;
    GlassNote* note_ = nullptr;
    qreal opacity_ = 1.0;

    bool rendered_ = false;
    QImage image_;  // the drawn pixels around the outline
    QPoint imageOrigin_;
    std::optional<QRegion> region_;
};
