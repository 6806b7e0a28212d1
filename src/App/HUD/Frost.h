#pragma once

// The card background of every pill, bar and panel of the command bar: a rounded rectangle filled with the
// material (or, with Reduce Transparency, the opaque window background) and a thin rim shaded from top to
// bottom.

#include <QBrush>
#include <QPalette>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace Platform {
class Appearance;
}

namespace Frost {

// The fill for the card; the desktop's Reduce Transparency is read at each call.
QBrush background(const QPalette& palette, Platform::Appearance& appearance);
// The rim's gradient over `rect`: white (0.32 in a dark scheme, 0.92 in a light one) to the primary colour at 0.13.
QBrush rim(const QPalette& palette, const QRectF& rect);
void paint(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& palette, Platform::Appearance& appearance);

}  // namespace Frost

// A widget drawn as a Frost card of a fixed corner radius.
class FrostCard : public QWidget {
public:
    FrostCard(qreal radius, Platform::Appearance& appearance, QWidget* parent = nullptr);
    qreal radius() const { return radius_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    Platform::Appearance& appearance_;

private:
    qreal radius_;
};
