#include "App/HUD/Beacon.h"

#include "App/HUD/Bloom.h"
#include "Platform/Appearance.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace {

constexpr int side = 55;

QImage blurred(const QImage& source, qreal radius) {
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(source));
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(radius);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    scene.render(&p, QRectF(out.rect()), QRectF(source.rect()));
    return out;
}

QImage layer(int pixels, const std::function<void(QPainter&)>& draw) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / double(side), pixels / double(side));
    draw(p);
    return image;
}

QPainterPath pointerGlyph() {
    QPainterPath path;
    path.moveTo(4, 0);
    path.quadTo(11, 2, 17, 5);
    path.quadTo(21, 9, 16, 11);
    path.quadTo(12, 11, 11, 16);
    path.quadTo(8, 21, 5, 16);
    path.lineTo(0, 4);
    path.quadTo(-1, -1, 4, 0);
    return path;
}

// The mark is decoration: it answers as an invisible element with nothing inside, and a plain container
// holding one leaves it out of its children, so assistive technology never meets it.
class HiddenMark final : public QAccessibleWidget {
public:
    explicit HiddenMark(QWidget* mark) : QAccessibleWidget(mark, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

class WithoutMark final : public QAccessibleWidget {
public:
    explicit WithoutMark(QWidget* container) : QAccessibleWidget(container) {}
    int childCount() const override { return int(kept().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto children = kept();
        return index >= 0 && index < children.size() ? children[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return int(kept().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    QList<QAccessibleInterface*> kept() const {
        QList<QAccessibleInterface*> children;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            if (child && !qobject_cast<Beacon*>(child->object())) children << child;
        }
        return children;
    }
};

QAccessibleInterface* leaveOutMarks(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (qobject_cast<Beacon*>(object)) return new HiddenMark(widget);
    // Only a plain container, whose interface would otherwise be the generic one.
    if (className != QLatin1String("QWidget")) return nullptr;
    for (QObject* child : widget->children())
        if (qobject_cast<Beacon*>(child)) return new WithoutMark(widget);
    return nullptr;
}

}  // namespace

Beacon::Beacon(Platform::Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
    [[maybe_unused]] static const bool hidden = (QAccessible::installFactory(&leaveOutMarks), true);
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setInterval(1000 / 24 + 1);  // at most 24 frames a second
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Beacon::tick);
}

Beacon::Pose Beacon::pose(double phase) { return {5 * phase, 1 + 0.027 * phase, 0.78 + 0.21 * phase}; }

double Beacon::phase(double secondsSinceReference, bool still) {
    return still ? 0.0 : std::sin(3 * secondsSinceReference);
}

double Beacon::currentPhase() const {
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const double t = reference.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
    return phase(t, appearance_.reduceMotion());
}

QPainterPath Beacon::outline() const {
    const Pose now = pose(currentPhase());
    const QTransform drawn = QTransform::fromTranslate(-side / 2.0, -side / 2.0) * QTransform().rotate(now.rotation) *
                             QTransform::fromScale(now.scale, now.scale) * QTransform::fromTranslate(side / 2.0, side / 2.0);
    return drawn.map(Bloom::path(QRectF(0, 0, side, side)));
}

void Beacon::showEvent(QShowEvent*) { timer_.start(); }
void Beacon::hideEvent(QHideEvent*) { timer_.stop(); }

void Beacon::tick() {
    // Paused under Reduce Motion: one still frame, then nothing until the setting changes.
    const bool still = appearance_.reduceMotion();
    if (still && stillDrawn_) return;
    stillDrawn_ = still;
    update();
    emit posed();
}

const QImage& Beacon::bloom(qreal ratio) {
    const int pixels = qRound(side * ratio);
    if (bloom_.width() == pixels) return bloom_;
    const QRectF whole(0, 0, side, side);
    QImage group = layer(pixels, [&](QPainter& p) { p.fillPath(Bloom::path(whole), Qt::white); });
    const QImage gradient = blurred(layer(pixels, [&](QPainter& p) {
        const QRectF inset = whole.adjusted(2, 2, -2, -2);
        QLinearGradient fill(inset.topLeft(), inset.bottomLeft());
        fill.setColorAt(0, QColor::fromRgbF(0.61f, 0.96f, 1.0f));
        fill.setColorAt(1, QColor::fromRgbF(0.19f, 0.54f, 1.0f));
        p.fillPath(Bloom::path(inset), fill);
    }), 2 * 2 * ratio);
    const QImage glow = blurred(layer(pixels, [&](QPainter& p) {
        QColor cyan(50, 173, 230);  // the system cyan
        cyan.setAlphaF(0.75f);
        p.setPen(Qt::NoPen);
        p.setBrush(cyan);
        p.drawEllipse(whole.adjusted(9, 9, -9, -9));
    }), 2 * 4 * ratio);
    QPainter p(&group);
    p.drawImage(0, 0, gradient);
    p.drawImage(0, 0, glow);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / double(side), pixels / double(side));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Bloom::path(whole));
    p.end();
    group.setDevicePixelRatio(ratio);
    bloom_ = group;
    return bloom_;
}

void Beacon::paintEvent(QPaintEvent*) {
    const Pose now = pose(currentPhase());
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.translate(side / 2.0, side / 2.0);
    p.scale(now.scale, now.scale);
    p.save();
    p.rotate(now.rotation);
    p.drawImage(QPointF(-side / 2.0, -side / 2.0), bloom(devicePixelRatioF()));
    p.restore();
    p.translate(-9, -9);
    p.fillPath(pointerGlyph(), QColor::fromRgbF(0, 0.21f, 0.4f, static_cast<float>(now.glyphOpacity)));
}
