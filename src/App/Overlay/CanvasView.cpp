#include "App/Overlay/CanvasView.h"

#include "App/Overlay/Drawing.h"
#include "App/Overlay/GlassNote.h"
#include "App/Overlay/InkPath.h"
#include "App/Overlay/OverlayColors.h"
#include "App/Overlay/PointerView.h"
#include "App/WindowPixels.h"
#include "Platform/WindowShape.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

namespace {

// The ring that spreads from a click target: it grows from 0.18 to full size over 0.43 s with ease-out
// while it fades out over 0.45 s, then removes itself.
class PulseRing : public QWidget {
public:
    static constexpr int diameter = 64;

    PulseRing(const QPointF& centre, CanvasView* canvas) : QWidget(canvas) {
        setGeometry(QRectF(centre - QPointF(diameter / 2.0, diameter / 2.0), QSizeF(diameter, diameter))
                        .toAlignedRect());
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        auto* clock = new QVariantAnimation(this);
        clock->setStartValue(0.0);
        clock->setEndValue(450.0);
        clock->setDuration(450);
        QPointer<CanvasView> owner(canvas);
        connect(clock, &QVariantAnimation::valueChanged, this, [this, owner](const QVariant& value) {
            advance(value.toDouble());
            if (owner) owner->contentChanged();
        });
        connect(clock, &QVariantAnimation::finished, this, [this, owner] {
            hide();
            if (owner) owner->contentChanged();
            deleteLater();
        });
        clock->start(QAbstractAnimation::DeleteWhenStopped);
    }

    qreal scale() const { return scale_; }
    qreal alpha() const { return alpha_; }

    QRegion drawnRegion() const {
        if (alpha_ < 0.5) return {};
        const QPointF c(diameter / 2.0, diameter / 2.0);
        const qreal outer = diameter / 2.0 * scale_, inner = outer - 2 * scale_;
        auto disc = [&c](qreal r) {
            return QRegion(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r).toRect(), QRegion::Ellipse);
        };
        return disc(outer) - disc(inner);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(CanvasView::drawnOpacity(this, alpha_));
        const QPointF c(diameter / 2.0, diameter / 2.0);
        const qreal r = diameter / 2.0 * scale_, border = 2 * scale_;
        p.setPen(Qt::NoPen);
        p.setBrush(OverlayColors::withAlpha(OverlayColors::glacier(), 0.13));
        p.drawEllipse(c, r, r);
        // The border lies inside the ring's edge and scales with it.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(OverlayColors::glacier(), border));
        p.drawEllipse(c, r - border / 2, r - border / 2);
    }

private:
    void advance(qreal ms) {
        static const QEasingCurve easeOut = [] {
            QEasingCurve curve(QEasingCurve::BezierSpline);
            curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
            return curve;
        }();
        scale_ = 0.18 + (1 - 0.18) * easeOut.valueForProgress(std::min(ms / 430.0, 1.0));
        alpha_ = 1 - std::min(ms / 450.0, 1.0);
        update();
    }

    qreal scale_ = 0.18;
    qreal alpha_ = 1;
};

}  // namespace

bool CanvasView::onShapedCanvas(const QWidget* view) {
    const auto* canvas = dynamic_cast<const CanvasView*>(view->window());
    return canvas && canvas->shaped();
}

qreal CanvasView::drawnOpacity(const QWidget* view, qreal opacity) {
    if (!onShapedCanvas(view)) return opacity;
    return opacity >= 0.5 ? 1.0 : 0.0;
}

CanvasView::CanvasView(const QRect& window, Platform::WindowShape* shape, bool composited)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint | Qt::NoDropShadowWindowHint),
      shape_(shape),
      composited_(composited),
      pointer_(new PointerView(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window);
    pointer_->move(0, 0);
    pointer_->hide();
    if (shaped()) {
        // The window starts with nothing to show, before it is ever mapped.
        shape_->shape(winId(), {});
    }
}

CanvasView::~CanvasView() {
    if (grabbing_) shape_->releasePointer();
}

void CanvasView::setManual(bool on, bool grab) {
    const bool wasManual = manual_;
    manual_ = on;
    if (on) {
        setCursor(Qt::CrossCursor);
    } else {
        unsetCursor();
    }
    if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowTransparentForInput, !on);
    limitInput();
    const bool wantGrab = on && grab && shape_;
    if (wantGrab && !grabbing_ && isVisible()) {
        grabbing_ = shape_->takePointer(winId());
    } else if (!wantGrab && grabbing_) {
        shape_->releasePointer();
        grabbing_ = false;
    }
    if (wasManual && !on) finishStroke();
}

void CanvasView::setOwnWindows(const QRegion& local) {
    if (local == ownWindows_) return;
    ownWindows_ = local;
    if (manual_) limitInput();
}

void CanvasView::retakePointer() {
    if (grabbing_) grabbing_ = shape_->takePointer(winId());
}

QRegion CanvasView::inputRegion() const { return manual_ ? QRegion(rect()) - ownWindows_ : QRegion(); }

void CanvasView::limitInput() {
    if (shape_) shape_->limitInput(winId(), devicePixels(inputRegion(), scale));
}

void CanvasView::placePointer(const QPointF& local, Tool action, bool arrived) {
    const QPointF tip(local.x() > width() - 146 ? 170 : 35, local.y() > height() - 84 ? 65 : 22);
    pointer_->setTip(tip);
    pointer_->setAction(action);
    pointer_->setArrived(arrived);
    pointer_->move((local - tip).toPoint());
    pointer_->show();
    scheduleReshape();
}

void CanvasView::insertBelowPointer(QWidget* view) {
    view->setParent(this);
    view->stackUnder(pointer_);
    view->show();
    contentChanged();
}

void CanvasView::addMark(const QUuid& id, Drawing* drawing) {
    removeMark(id);
    marks_.insert(id, drawing);
    insertBelowPointer(drawing);
}

void CanvasView::removeMark(const QUuid& id) {
    Drawing* drawing = marks_.take(id);
    if (!drawing) return;
    drawing->hide();
    drawing->deleteLater();
    contentChanged();
}

void CanvasView::setBanner(GlassNote* banner) {
    if (banner_ == banner) return;
    if (banner_) {
        banner_->hide();
        banner_->deleteLater();
    }
    banner_ = banner;
    if (banner_) {
        insertBelowPointer(banner_);
    } else {
        contentChanged();
    }
}

void CanvasView::beginStroke(const QPointF& local) {
    activeStroke_ = new Drawing(rect());
    activeStroke_->setColor(OverlayColors::glacier());
    activeStroke_->setStroke(4);
    insertBelowPointer(activeStroke_);
    append(local);
}

void CanvasView::append(const QPointF& local) {
    if (!activeStroke_ || !manual_) return;
    if (!trail_.empty() && std::hypot(local.x() - trail_.back().x(), local.y() - trail_.back().y()) < 1.3) return;
    trail_.push_back(local);
    activeStroke_->setInk(InkPath::make(trail_));
    contentChanged();
    if (trail_.size() > 2047) {
        // A long gesture goes on as a new stroke that starts where this one ends.
        finishStroke();
        beginStroke(local);
    }
}

void CanvasView::discardStroke() {
    if (activeStroke_) {
        activeStroke_->hide();
        activeStroke_->deleteLater();
        activeStroke_ = nullptr;
        contentChanged();
    }
    trail_.clear();
}

void CanvasView::finishStroke() {
    std::vector<QPointF> global;
    global.reserve(trail_.size());
    for (const QPointF& p : trail_) global.push_back(toGlobal(p));
    discardStroke();
    if (!global.empty() && onStroke) onStroke(global);
}

void CanvasView::clearMarks() {
    for (Drawing* drawing : std::as_const(marks_)) {
        drawing->hide();
        drawing->deleteLater();
    }
    marks_.clear();
    discardStroke();
    contentChanged();
}

void CanvasView::pulse(const QPointF& global, bool reduced) {
    if (reduced) return;
    insertBelowPointer(new PulseRing(toLocal(global), this));
}

void CanvasView::mousePressEvent(QMouseEvent* event) {
    // Only the primary button draws, and never over another window of ours that the press reached here.
    if (!manual_ || event->button() != Qt::LeftButton || ownWindows_.contains(event->position().toPoint())) return;
    finishStroke();
    beginStroke(event->position());
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) append(event->position());
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (!manual_ || !activeStroke_ || event->button() != Qt::LeftButton) return;
    append(event->position());
    finishStroke();
}

QRegion CanvasView::drawnRegion() {
    if (!underPointer_) {
        QRegion region;
        for (QObject* child : children()) {
            auto* view = qobject_cast<QWidget*>(child);
            if (!view || view == pointer_ || !view->isVisibleTo(this)) continue;
            QRegion own;
            if (auto* drawing = dynamic_cast<Drawing*>(view)) {
                own = drawing->drawnRegion();
            } else if (auto* note = dynamic_cast<GlassNote*>(view)) {
                own = note->drawnRegion();
            } else if (auto* ring = dynamic_cast<PulseRing*>(view)) {
                own = ring->drawnRegion();
            }
            region += own.translated(view->pos());
        }
        underPointer_ = region;
    }
    QRegion region = *underPointer_;
    if (pointer_->isVisibleTo(this)) region += pointer_->drawnRegion().translated(pointer_->pos());
    return region & QRegion(rect());
}

void CanvasView::contentChanged() {
    underPointer_.reset();
    scheduleReshape();
}

void CanvasView::scheduleReshape() {
    if (!shaped() || reshapePending_) return;
    reshapePending_ = true;
    QMetaObject::invokeMethod(this, [this] { reshape(); }, Qt::QueuedConnection);
}

void CanvasView::reshape() {
    reshapePending_ = false;
    shape_->shape(winId(), devicePixels(drawnRegion(), scale));
}
