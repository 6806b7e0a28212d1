#include "App/HUD/HUDPanel.h"

#include "App/HUD/HUDContent.h"
#include "App/HUD/HUDScreens.h"
#include "App/HUD/WindowMarks.h"
#include "App/WindowPixels.h"
#include "Platform/WindowShape.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <cmath>

HUDPanel::HUDPanel(HUDActions actions, std::function<void(const QString&)> onInputChange,
                   Platform::Appearance& appearance, HUDScreens* screens, Platform::WindowHints* hints,
                   Platform::WindowShape* shape)
    : HUDPanel(appearance, screens, hints, shape) {
    bind(std::move(actions), std::move(onInputChange));
}

HUDPanel::HUDPanel(Platform::Appearance& appearance, HUDScreens* screens, Platform::WindowHints* hints,
                   Platform::WindowShape* shape)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      marks_(new WindowMarks(*this, hints)), shape_(shape) {
    if (!screens) ownScreens_ = std::make_unique<DesktopScreens>();
    screens_ = screens ? screens : ownScreens_.get();
    // Shown without taking the focus; a click into the field gives it focus as any window gets it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Talvorin"));
    setGeometry(0, 0, 536, 58);

    QPointer<HUDPanel> self(this);
    content_ = new HUDContent(
        viewModel_, [self](const QSizeF& size) {
            if (self) self->resize(size);
        },
        appearance, std::chrono::seconds(3), this);
    content_->setGeometry(rect());
    connect(content_, &HUDContent::drawnChanged, this, &HUDPanel::cutToDrawing);
    viewModel_.dismiss = [self] {
        if (self) self->hide();
    };
    connect(screens_, &HUDScreens::changed, this, &HUDPanel::displaysChanged);
    qApp->installEventFilter(this);
}

HUDPanel::~HUDPanel() {
    qApp->removeEventFilter(this);
    // Hidden while the view model still exists: the focus leaving the field on the way out renders the view.
    QWidget::hide();
}

void HUDPanel::bind(HUDActions actions, std::function<void(const QString&)> onInputChange) {
    viewModel_.onInputChange = onInputChange;
    viewModel_.onRun = [onInputChange, setMode = actions.setMode, submit = actions.submit](const QString& text,
                                                                                           RunMode mode) {
        onInputChange(text);
        setMode(mode);
        submit();
    };
    viewModel_.onModeChange = actions.setMode;
    viewModel_.onManualAnnotate = [toggle = actions.toggleManualAnnotate](bool) { toggle(); };
    viewModel_.voice = actions.toggleVoice;
    viewModel_.clear = actions.clearMarks;
    viewModel_.onStop = actions.stop;
    viewModel_.onSettings = actions.openSettings;
}

void HUDPanel::update(const HUDStateSnapshot& snapshot) {
    if (viewModel_.input() != snapshot.input) viewModel_.setInput(snapshot.input);
    viewModel_.setListening(snapshot.listening);
    viewModel_.setRunning(snapshot.running);
    viewModel_.setStatus(snapshot.listening ? QStringLiteral("正在聆听") : snapshot.status);
    viewModel_.setLogs(snapshot.logs.size() <= 60 ? snapshot.logs : snapshot.logs.mid(snapshot.logs.size() - 60));
    viewModel_.setMode(snapshot.mode);
    viewModel_.setManualAnnotate(snapshot.manualAnnotate);
    setTakesFocus(!snapshot.running);
}

void HUDPanel::setTakesFocus(bool takes) {
    const Qt::WindowFlags flags = windowFlags().setFlag(Qt::WindowDoesNotAcceptFocus, !takes);
    if (flags == windowFlags()) return;
    // Changed on the live window: the widget's own route would hide and recreate it.
    overrideWindowFlags(flags);
    if (QWindow* native = windowHandle()) native->setFlags(flags);
}

void HUDPanel::show() {
    resize(preferred_);
    const bool compositing = marks_->compositing();
    cut_ = cut_ || (shape_ && !compositing);
    // A shadow outside the cards would be cut away with the rest of the padding.
    content_->setShadowed(compositing && !cut_);
    showWindow();
    cutToDrawing();
    raise();
}

void HUDPanel::cutToDrawing() {
    if (!cut_ || !isVisible()) return;
    const QRegion drawn = content_->drawnArea().translated(content_->pos()) & rect();
    std::vector<QRect> pixels = devicePixels(drawn, devicePixelRatioF());
    if (winId() == cutWindow_ && pixels == cutTo_) return;
    shape_->shape(winId(), pixels);
    cutTo_ = std::move(pixels);
    cutWindow_ = winId();
}

void HUDPanel::showWindow() {
    marks_->beforeShow();
    QWidget::show();
}

void HUDPanel::hide() {
    viewModel_.setManual(false);
    if (viewModel_.listening()) viewModel_.voice();
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    QWidget::hide();
}

void HUDPanel::toggle() {
    if (isVisible())
        hide();
    else
        show();
}

void HUDPanel::resignFocus() {
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    if (!isVisible() || !isActiveWindow()) return;
    // X11 gives no way to hand the focus to a window of another client, but the window manager gives it
    // back to the window that had it before when the active one goes away: unmapped and mapped again
    // without activation, the bar stays where it is and the user's window has the keyboard again.
    QWidget::hide();
    showWindow();
}

void HUDPanel::displaysChanged() { resize(preferred_); }

void HUDPanel::resize(const QSizeF& size) {
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 || size.height() <= 0)
        return;
    std::optional<HUDScreens::Screen> screen;
    if (anchor_) screen = screens_->holding(geometry());
    if (!screen) screen = screens_->containing(screens_->pointer());
    if (!screen) screen = screens_->primary();
    if (!screen) return;
    preferred_ = size;

    const QRectF area = QRectF(screen->available).adjusted(5, 5, -5, -5);
    const qreal width = std::min<qreal>(std::ceil(size.width()), area.width());
    const qreal height = std::min<qreal>(std::ceil(size.height()), area.height());
    if (!anchor_) anchor_ = QPointF(area.center().x(), area.top());
    // Hangs from the anchor, centred on it, pushed back inside the area at each edge.
    const qreal x = std::min(area.right() - width, std::max(anchor_->x() - width / 2, area.left()));
    const qreal y = std::max(area.top(), std::min(anchor_->y(), area.bottom() - height));
    const QRect frame(qRound(x), qRound(y), qRound(width), qRound(height));
    if (frame == geometry()) return;
    setGeometry(frame);
    content_->setGeometry(rect());
    cutToDrawing();
    QWidget::update();
}

void HUDPanel::cancelOperation() {
    if (viewModel_.running())
        viewModel_.onStop();
    else if (viewModel_.manualAnnotate())
        viewModel_.setManual(false);
    else
        hide();
}

bool HUDPanel::composing() const { return focusWidget() == content_->field() && content_->composing(); }

bool HUDPanel::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != static_cast<QWidget*>(this)) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (composing()) return false;
        cancelOperation();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HUDPanel::closeEvent(QCloseEvent* event) {
    viewModel_.setManual(false);
    QWidget::closeEvent(event);
}

void HUDPanel::dragHUD(const QMouseEvent& press) {
    dragOffset_ = press.globalPosition() - QPointF(geometry().topLeft());
}

void HUDPanel::dragMoved(const QMouseEvent& move) {
    if (!dragOffset_) return;
    const QPoint origin = (move.globalPosition() - *dragOffset_).toPoint();
    setGeometry(QRect(origin, geometry().size()));
}

void HUDPanel::dragEnded(const QMouseEvent& release) {
    if (!dragOffset_) return;
    dragMoved(release);
    dragOffset_.reset();
    const QRect frame = geometry();
    anchor_ = QPointF(frame.x() + frame.width() / 2.0, frame.y());
    resize(preferred_);
}
