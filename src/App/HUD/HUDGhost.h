#pragma once

// A picture of a command-bar part that has just gone, fading out where the part was. It hangs at `top` in
// the column, its centre `fromCentre` points right of the column's, so it follows the column when that
// moves.

#include <QPixmap>
#include <QWidget>

namespace HUDParts {

class Ghost : public QWidget {
public:
    Ghost(const QWidget& of, QPixmap picture, int top, qreal fromCentre, QWidget* parent);

    // The half width it needs on either side of the column's centre.
    int reach() const;

    const QWidget& of;  // the part pictured
    const int top;
    const qreal fromCentre;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap picture_;
};

}  // namespace HUDParts
