#include "App/Overlay/Overlay.h"

#include "App/Overlay/CanvasView.h"
#include "App/Overlay/Drawing.h"
#include "App/Overlay/GlassNote.h"
#include "App/Overlay/InkPath.h"
#include "App/Overlay/OverlayColors.h"
#include "App/Overlay/PointerView.h"
#include "Core/Failure.h"
#include "Core/Task.h"
#include "Platform/Appearance.h"
#include "Platform/WindowShape.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTransform>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

const QString incomplete = QStringLiteral("标记参数不完整");
const QString offScreenOrFull = QStringLiteral("标记不在屏幕内或已达数量上限");

constexpr std::size_t markLimit = 80;

// The patterns match the whole text: "$" alone would also match before a final line break.
std::optional<qint64> decimalInteger(const QString& text) {
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

// The whole text as a C-locale floating-point number, finite; no group separators.
std::optional<double> finiteNumber(const QString& text) {
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
    static const QLocale c = [] {
        QLocale locale = QLocale::c();
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        return locale;
    }();
    bool ok = false;
    const double value = c.toDouble(text, &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<quint64> hexadecimal(const QString& text) {
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("\\+?[0-9A-Fa-f]+")));
    if (!hex.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 16);
    if (!ok) return std::nullopt;
    return value;
}

bool pulses(Tool tool) {
    return tool == Tool::click_element || tool == Tool::click_coordinate || tool == Tool::type_text;
}

}  // namespace

std::vector<OverlayScreen> desktopScreens() {
    std::vector<OverlayScreen> out;
    QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    std::stable_partition(screens.begin(), screens.end(), [primary](QScreen* s) { return s == primary; });
    for (QScreen* screen : screens)
        out.push_back({screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
    return out;
}

// One pointer flight: from s to the target along a bowed curve in frames 8 ms apart, then a short pause.
class Overlay::Flight : public QObject {
public:
    QPointF start, target;
    Tool tool = Tool::move_mouse;
    double seconds = 0;
    double startedAt = 0;
    bool reduced = false;
    bool arrived = false;
    QUuid generation;
    Shown shown;
    QTimer timer;
};

// The life of one mark: its wait, then its fade.
class Overlay::Expiry : public QObject {
public:
    int lifetime = 0;
    QTimer wait;
    QVariantAnimation fade;
};

Overlay::Overlay(Platform::Appearance& appearance, Platform::WindowShape* shape, ScreenSource screens)
    : appearance_(appearance),
      shape_(shape),
      screens_(std::move(screens)),
      ownWindows_([this] { keepClearOfOwnWindows(); }) {
    // Coarse timers may fire early; every wait here is a lower bound.
    fade_.setSingleShot(true);
    fade_.setTimerType(Qt::PreciseTimer);
    connect(&fade_, &QTimer::timeout, this, [this] {
        for (CanvasView* canvas : canvases_) canvas->setBanner(nullptr);
        running_ = false;
        resetWhenIdle();
    });
}

Overlay::~Overlay() {
    // Flights and expiries end quietly with the overlay.
    flights_.clear();
    expiry_.clear();
    for (CanvasView* canvas : canvases_) delete canvas;
}

QPointF Overlay::mouseLocation() const {
    const QPoint at = QCursor::pos();
    for (CanvasView* canvas : canvases_)
        if (canvas->geometry().contains(at)) return canvas->toGlobal(QPointF(at - canvas->geometry().topLeft()));
    return QPointF(at - origin_);
}

void Overlay::install() {
    if (!canvases_.empty()) return;
    const std::vector<OverlayScreen> screens = screens_();
    if (screens.empty()) return;
    origin_ = screens.front().geometry.topLeft();
    const bool composited = !shape_ || shape_->compositing();
    QPointer<Overlay> self(this);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const OverlayScreen& screen = screens[i];
        auto* canvas = new CanvasView(screen.geometry, shape_, composited);
        canvas->offset = QPointF(screen.geometry.topLeft() - origin_);
        canvas->scale = screen.scale;
        canvas->primary = i == 0;
        const int bottom = screen.geometry.y() + screen.geometry.height();
        const int visibleBottom = screen.available.y() + screen.available.height();
        canvas->bottomInset = std::max(0, bottom - visibleBottom);
        canvas->onStroke = [self](const std::vector<QPointF>& points) {
            if (self) self->drawInk(points, OverlayColors::glacier(), 4, 18);
        };
        canvases_.push_back(canvas);
        canvas->show();
        canvas->raise();
    }
    if (manualAnnotate_) setManualAnnotate(true);
}

void Overlay::begin() {
    const bool manual = manualAnnotate_;
    reset();
    manualAnnotate_ = manual;
    running_ = true;
    install();
    if (canvases_.empty()) return;
    auto main = std::find_if(canvases_.begin(), canvases_.end(), [](CanvasView* c) { return c->primary; });
    CanvasView* canvas = main != canvases_.end() ? *main : canvases_.front();
    const QPointF centre(canvas->width() / 2.0, canvas->height() / 2.0);
    cursor_ = canvas->toGlobal(centre);
    canvas->placePointer(centre, Tool::move_mouse, false);
}

void Overlay::end(bool success) {
    if (!success) {
        reset();
        return;
    }
    for (CanvasView* canvas : canvases_) {
        canvas->pointer()->hide();
        canvas->contentChanged();
    }
    fade_.start(2300);
}

void Overlay::reset() {
    generation_ = QUuid::createUuid();
    running_ = false;
    manualAnnotate_ = false;
    fade_.stop();
    clearMarks();
    for (CanvasView* canvas : canvases_) {
        canvas->setManual(false);
        canvas->hide();
        canvas->deleteLater();
    }
    canvases_.clear();
    cursor_.reset();
}

// Where the program's other windows lie over each canvas, the canvas leaves the pointer to them.
void Overlay::keepClearOfOwnWindows() {
    std::vector<const QWindow*> canvases;
    for (CanvasView* canvas : canvases_) canvases.push_back(canvas->windowHandle());
    const QRegion frames = manualAnnotate_ ? OwnWindows::frames(canvases) : QRegion();
    // A popup of ours takes the pointer while it is open and lets it go when it closes.
    const bool popupClosed = std::exchange(popupOpen_, OwnWindows::popupOpen()) && !popupOpen_;
    for (CanvasView* canvas : canvases_) {
        canvas->setOwnWindows((frames & canvas->geometry()).translated(-canvas->geometry().topLeft()));
        if (popupClosed) canvas->retakePointer();
    }
}

void Overlay::resetWhenIdle() {
    if (!running_ && !manualAnnotate_ && expiry_.empty()) reset();
}

void Overlay::setManualAnnotate(bool on) {
    manualAnnotate_ = on;
    if (on) install();
    ownWindows_.watch(on);
    keepClearOfOwnWindows();
    // Without compositing a window takes the pointer only where it draws, so one canvas grabs the mouse:
    // the one under the pointer.
    CanvasView* grabber = nullptr;
    if (on && shape_ && !shape_->compositing()) {
        const QPointF mouse = mouseLocation();
        for (CanvasView* canvas : canvases_)
            if (!grabber && canvas->globalFrame().contains(mouse)) grabber = canvas;
        if (!grabber && !canvases_.empty()) grabber = canvases_.front();
    }
    // Finishing a stroke may add ink, and so a canvas list that stays as it is.
    const std::vector<CanvasView*> canvases = canvases_;
    for (CanvasView* canvas : canvases) canvas->setManual(on, canvas == grabber);
    resetWhenIdle();
}

void Overlay::show(const VisualEvent& event, Shown shown) {
    if (canvases_.empty()) {
        shown(std::make_exception_ptr(Cancelled()));
        return;
    }
    for (CanvasView* canvas : canvases_) canvas->raise();
    if (const auto* status = std::get_if<VisualEvent::Status>(&event.value)) {
        this->status(status->heading, status->detail);
    } else if (const auto* pointer = std::get_if<VisualEvent::Pointer>(&event.value)) {
        fly(pointer->point, pointer->tool, std::move(shown));
        return;
    } else if (const auto* mark = std::get_if<VisualEvent::Mark>(&event.value)) {
        try {
            this->mark(mark->call);
        } catch (...) {
            shown(std::current_exception());
            return;
        }
    } else {
        clearMarks();
    }
    shown(nullptr);
}

void Overlay::status(const QString& heading, const QString& detail) {
    for (CanvasView* canvas : canvases_) {
        canvas->pointer()->setArrived(false);
        canvas->contentChanged();
    }
    if (compactStatus_) return;
    for (CanvasView* canvas : canvases_) {
        if (!canvas->primary) continue;
        if (!canvas->banner()) {
            const qreal w = canvas->width(), h = canvas->height();
            const qreal bw = std::min(w - 28, 510.0);
            canvas->setBanner(new GlassNote(QRectF((w - bw) / 2, h - canvas->bottomInset - 86, bw, 68).toRect()));
        }
        canvas->banner()->update(heading, detail.isEmpty() ? std::nullopt : std::optional<QString>(detail),
                                 OverlayColors::glacier());
        canvas->contentChanged();
    }
}

void Overlay::fly(const QPointF& target, Tool tool, Shown shown) {
    auto flight = std::make_unique<Flight>();
    flight->generation = generation_;
    flight->start = cursor_ ? *cursor_ : mouseLocation();
    flight->target = target;
    flight->tool = tool;
    const double d = std::hypot(target.x() - flight->start.x(), target.y() - flight->start.y());
    flight->reduced = appearance_.reduceMotion();
    flight->seconds = flight->reduced ? 0 : std::min(d / 3600 + 0.17, 0.5);
    flight->startedAt = tick();
    flight->shown = std::move(shown);
    flight->timer.setSingleShot(true);
    flight->timer.setTimerType(Qt::PreciseTimer);
    Flight* raw = flight.get();
    flights_.push_back(std::move(flight));
    connect(&raw->timer, &QTimer::timeout, this, [this, raw] {
        if (raw->arrived) {
            land(*raw, generation_ != raw->generation ? std::make_exception_ptr(Cancelled()) : nullptr);
        } else if (frame(*raw)) {
            raw->timer.start(8);
        }
    });
    if (frame(*raw)) raw->timer.start(8);
}

// One frame of a flight; true when another frame follows in 8 ms.
bool Overlay::frame(Flight& flight) {
    if (generation_ != flight.generation) {
        land(flight, std::make_exception_ptr(Cancelled()));
        return false;
    }
    const double p = flight.seconds == 0 ? 1.0 : std::min((tick() - flight.startedAt) / flight.seconds, 1.0);
    const double e = p * p * (3 - 2 * p);
    const QPointF s = flight.start, t = flight.target;
    const double dx = t.x() - s.x(), dy = t.y() - s.y();
    const double d = std::hypot(dx, dy);
    const double k = std::min(0.17 * d, 100.0) / std::max(d, 1.0);
    const QPointF c((s.x() + t.x()) / 2 + k * dy, (s.y() + t.y()) / 2 - k * std::abs(dx));
    const QPointF q = (1 - e) * (1 - e) * s + 2 * e * (1 - e) * c + e * e * t;
    const bool arrived = p >= 1;
    for (CanvasView* canvas : canvases_) {
        if (!canvas->globalFrame().contains(q)) {
            if (canvas->pointer()->isVisibleTo(canvas)) {
                canvas->pointer()->hide();
                canvas->contentChanged();
            }
            continue;
        }
        canvas->placePointer(canvas->toLocal(q), flight.tool, arrived);
    }
    if (!arrived) return true;

    cursor_ = t;
    if (pulses(flight.tool)) {
        for (CanvasView* canvas : canvases_)
            if (canvas->globalFrame().contains(t)) canvas->pulse(t, flight.reduced);
    }
    flight.arrived = true;
    flight.timer.start(flight.reduced ? 60 : 110);
    return false;
}

void Overlay::land(Flight& flight, std::exception_ptr error) {
    flight.timer.stop();
    Shown shown = std::move(flight.shown);
    auto it = std::find_if(flights_.begin(), flights_.end(), [&flight](const auto& f) { return f.get() == &flight; });
    if (it != flights_.end()) {
        it->release()->deleteLater();
        flights_.erase(it);
    }
    if (shown) shown(error);
}

void Overlay::mark(const Call& call) {
    const auto x = decimalInteger(call[QStringLiteral("x")]);
    const auto y = decimalInteger(call[QStringLiteral("y")]);
    const auto width = decimalInteger(call[QStringLiteral("width")]);
    const auto height = decimalInteger(call[QStringLiteral("height")]);
    if (!x || !y || !width || !height) throw Failure(incomplete);
    if (*width < 1 || *width > 32000 || *height < 1 || *height > 32000) throw Failure(incomplete);
    const auto seconds = finiteNumber(call[QStringLiteral("seconds")]);
    const auto stroke = finiteNumber(call[QStringLiteral("stroke")]);
    if (!seconds || !stroke) throw Failure(incomplete);
    const auto colour = hexadecimal(call[QStringLiteral("color")].mid(1));
    if (!colour) throw Failure(incomplete);
    if (expiry_.size() >= markLimit) throw Failure(offScreenOrFull);

    const QRectF r{QPointF(qreal(*x), qreal(*y)), QSizeF(qreal(*width), qreal(*height))};
    std::vector<CanvasView*> hit;
    for (CanvasView* canvas : canvases_)
        if (canvas->globalFrame().intersects(r)) hit.push_back(canvas);
    if (hit.empty()) throw Failure(offScreenOrFull);

    const quint64 v = *colour;
    const QColor color = QColor::fromRgbF(float((v >> 16) & 0xFF) / 255, float((v >> 8) & 0xFF) / 255,
                                          float(v & 0xFF) / 255, 1);
    const qreal lineWidth = std::clamp(*stroke, 1.0, 20.0);
    const QString style = call[QStringLiteral("style")];
    const QString label = call[QStringLiteral("label")];
    const QUuid id = QUuid::createUuid();

    for (std::size_t i = 0; i < hit.size(); ++i) {
        CanvasView* canvas = hit[i];
        const QRectF local = canvas->toLocal(r);
        const QRect frame =
            local.adjusted(-360, -80, 360, 80).intersected(QRectF(canvas->rect())).toAlignedRect();
        auto* drawing = new Drawing(frame);
        drawing->setShape(local.translated(-QPointF(frame.topLeft())));
        drawing->setStyle(style);
        drawing->setColor(color);
        drawing->setStroke(lineWidth);
        if (i == 0 && !label.isEmpty()) {
            const qreal cw = canvas->width(), ch = canvas->height();
            const qreal tw = QFontMetricsF(GlassNote::headingFont()).horizontalAdvance(label);
            const qreal nw = std::min({std::ceil(tw) + 38, 340.0, cw - 12});
            qreal top = local.top();
            if (style != QLatin1String("label")) top = top > 46 ? top - 40 : local.bottom() + 6;
            const qreal nx = std::max(std::min(local.left(), cw - nw - 6), 6.0);
            const qreal ny = std::max(std::min(top, ch - 40), 6.0);
            auto* note = new GlassNote(QRectF(nx, ny, nw, 32).translated(-QPointF(frame.topLeft())).toRect());
            drawing->addNote(note);
            note->update(label, std::nullopt, color);
        }
        canvas->addMark(id, drawing);
    }
    expire(id, *seconds);
}

void Overlay::drawInk(const std::vector<QPointF>& points, const QColor& color, qreal stroke, double seconds) {
    if (!std::isfinite(stroke) || !std::isfinite(seconds) || points.empty() || expiry_.size() >= markLimit) return;
    for (const QPointF& p : points)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return;
    install();
    const QUuid id = QUuid::createUuid();
    const QPainterPath path = InkPath::make(points);
    const qreal width = std::clamp(stroke, 1.0, 32.0);
    const qreal margin = 14 + width;
    for (CanvasView* canvas : canvases_) {
        // The path on this canvas, and its box widened by the margin in the canvas's units.
        const QPainterPath local = QTransform::fromScale(1 / canvas->scale, 1 / canvas->scale)
                                       .map(path.translated(-canvas->offset));
        const QRectF clip =
            local.boundingRect().adjusted(-margin, -margin, margin, margin).intersected(QRectF(canvas->rect()));
        if (clip.isEmpty()) continue;
        const QRect frame = clip.toAlignedRect();
        auto* drawing = new Drawing(frame);
        drawing->setInk(local.translated(-QPointF(frame.topLeft())));
        drawing->setColor(color);
        drawing->setStroke(width);
        canvas->addMark(id, drawing);
    }
    expire(id, seconds);
}

void Overlay::expire(const QUuid& id, double seconds) {
    const int fadeMs = appearance_.reduceMotion() ? 0 : 350;
    const double s = std::clamp(seconds, 0.4, 120.0);
    const qint64 lifetime = qint64(s * 1000);
    const int waitMs = int(std::max<qint64>(lifetime - fadeMs, 0));

    auto task = std::make_unique<Expiry>();
    Expiry* raw = task.get();
    raw->lifetime = waitMs + fadeMs;
    expiry_[id] = std::move(task);
    raw->wait.setSingleShot(true);
    raw->wait.setTimerType(Qt::PreciseTimer);
    raw->fade.setStartValue(1.0);
    raw->fade.setEndValue(0.0);
    raw->fade.setDuration(std::max(fadeMs, 1));
    connect(&raw->fade, &QVariantAnimation::valueChanged, this, [this, id](const QVariant& value) {
        for (CanvasView* canvas : canvases_) {
            if (Drawing* drawing = canvas->marks().value(id)) {
                drawing->setOpacity(value.toDouble());
                canvas->contentChanged();
            }
        }
    });
    connect(&raw->fade, &QVariantAnimation::finished, this, [this, id] { removeExpired(id); });
    connect(&raw->wait, &QTimer::timeout, this, [this, id, raw, fadeMs] {
        if (fadeMs > 0) {
            raw->fade.start();
        } else {
            removeExpired(id);
        }
    });
    raw->wait.start(waitMs);
}

std::optional<int> Overlay::lifetime(const QUuid& id) const {
    auto it = expiry_.find(id);
    if (it == expiry_.end()) return std::nullopt;
    return it->second->lifetime;
}

void Overlay::removeExpired(const QUuid& id) {
    for (CanvasView* canvas : canvases_) canvas->removeMark(id);
    auto it = expiry_.find(id);
    if (it != expiry_.end()) {
        it->second.release()->deleteLater();
        expiry_.erase(it);
    }
    resetWhenIdle();
}

void Overlay::clearMarks() {
    for (auto& [id, task] : expiry_) {
        task->wait.stop();
        task->fade.stop();
        task.release()->deleteLater();
    }
    expiry_.clear();
    for (CanvasView* canvas : canvases_) canvas->clearMarks();
}
