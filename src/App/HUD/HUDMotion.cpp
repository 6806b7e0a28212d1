#include "App/HUD/HUDMotion.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

Spring::Spring(double response, double dampingFraction)
    : omega_(2 * std::numbers::pi / response), zeta_(std::clamp(dampingFraction, 0.01, 1.0)) {}

double Spring::value(double seconds) const {
    if (seconds <= 0) return 0;
    const double decay = std::exp(-zeta_ * omega_ * seconds);
    if (zeta_ >= 1) return 1 - (1 + omega_ * seconds) * decay;
    const double damped = omega_ * std::sqrt(1 - zeta_ * zeta_);
    return 1 - decay * (std::cos(damped * seconds) + zeta_ * omega_ / damped * std::sin(damped * seconds));
}

std::chrono::milliseconds Spring::settling() const {
    // The last millisecond still a thousandth or more away, within ten seconds.
    int last = 0;
    for (int ms = 1; ms <= 10000; ++ms)
        if (std::abs(1 - value(ms / 1000.0)) >= 1e-3) last = ms;
    return std::chrono::milliseconds(last + 1);
}

SpringAnimation::SpringAnimation(Spring spring, QObject* parent) : QVariantAnimation(parent), spring_(spring) {
    setDuration(int(spring_.settling().count()));
}

QVariant SpringAnimation::interpolated(const QVariant& from, const QVariant& to, qreal progress) const {
    const double start = from.toDouble(), end = to.toDouble();
    const double moved = progress >= 1 ? 1.0 : spring_.value(progress * duration() / 1000.0);
    return start + (end - start) * moved;
}

Transition::Transition(qreal from, QObject* parent) : QGraphicsEffect(parent), from_(from) {}

void Transition::setProgress(qreal progress) {
    if (progress == progress_) return;
    progress_ = progress;
    update();
}

qreal Transition::opacity() const { return std::clamp<qreal>(progress_, 0, 1); }

qreal Transition::scale() const { return from_ + (1 - from_) * std::clamp<qreal>(progress_, 0, 1); }

void Transition::draw(QPainter* painter) {
    if (opacity() <= 0) return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    painter->save();
    painter->setOpacity(painter->opacity() * opacity());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF top(bounds.center().x(), bounds.top());
    painter->translate(top);
    painter->scale(scale(), scale());
    painter->translate(-top);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}
