#include "App/HUD/HUDGhost.h"

#include <QPainter>
#include <QtMath>

#include <cmath>

namespace HUDParts {

Ghost::Ghost(const QWidget& of, QPixmap picture, int top, qreal fromCentre, QWidget* parent)
    : QWidget(parent), of(of), top(top), fromCentre(fromCentre), picture_(std::move(picture)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize((QSizeF(picture_.size()) / picture_.devicePixelRatio()).toSize());
}

int Ghost::reach() const { return qCeil(std::abs(fromCentre) + width() / 2.0); }

void Ghost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}

}  // namespace HUDParts
