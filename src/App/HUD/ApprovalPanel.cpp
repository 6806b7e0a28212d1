#include "App/HUD/ApprovalPanel.h"

#include "App/HUD/Frost.h"
#include "App/HUD/Glyphs.h"
#include "App/HUD/HUDMaterial.h"
#include "App/HUD/HUDScreens.h"
#include "App/HUD/HUDStyle.h"
#include "App/HUD/WindowMarks.h"
#include "App/WindowPixels.h"
#include "Platform/Appearance.h"
#include "Platform/WindowShape.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

void ApprovalCardModel::setRemaining(int seconds) {
    remaining_ = seconds;
    emit changed();
}

namespace {

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, HUDStyle::secondary(palette));
    label->setPalette(palette);
    return label;
}

// The detail, cut to four lines.
QString fourLines(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    const int limit = 4 * metrics.lineSpacing();
    if (metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height() <= limit) return text;
    int low = 0, high = static_cast<int>(text.size());
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        const QString cut = text.left(mid) + QStringLiteral("…");
        if (metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, cut).height() <= limit)
            low = mid;
        else
            high = mid - 1;
    }
    return text.left(low) + QStringLiteral("…");
}

void styleButton(QPushButton* button, bool prominent) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(HUDStyle::systemFont(13));
    const QString style = prominent
        ? QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
                         " border-radius: 6px; padding: 3px 14px; }"
                         " QPushButton:pressed { background: palette(dark); }")
        : QStringLiteral("QPushButton { background: rgba(127,127,127,0.18); color: palette(window-text);"
                         " border: none; border-radius: 6px; padding: 3px 14px; }"
                         " QPushButton:pressed { background: rgba(127,127,127,0.32); }");
    button->setStyleSheet(style);
}

}  // namespace

ApprovalCardView::ApprovalCardView(ApprovalCardModel& model, std::function<void()> onDeny,
                                   std::function<void()> onAllow, Platform::Appearance& appearance, QWidget* parent)
    : QWidget(parent), model_(model), appearance_(appearance) {
    setFixedWidth(400);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(Glyphs::pixmap(QStringLiteral("hand.tap"), 15, HUDStyle::primary(palette()), devicePixelRatioF()));
    header->addWidget(icon);
    auto* heading = new QLabel(QStringLiteral("确认这一步操作"), this);
    heading->setFont(HUDStyle::headline());
    header->addWidget(heading);
    header->addStretch(1);
    countdown_ = secondaryLabel(QString(), HUDStyle::monospacedDigits(HUDStyle::caption()), this);
    countdown_->setObjectName(QStringLiteral("countdown"));
    header->addWidget(countdown_);
    stack->addLayout(header);

    QLabel* detail = secondaryLabel(QString(), HUDStyle::callout(), this);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setWordWrap(true);
    detail->setText(fourLines(model.detail(), HUDStyle::callout(), 400 - 28));
    detail->setToolTip(model.detail());
    stack->addWidget(detail);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* deny = new QPushButton(QStringLiteral("跳过"), this);
    styleButton(deny, false);
    auto* allow = new QPushButton(QStringLiteral("允许"), this);
    styleButton(allow, true);
    connect(deny, &QPushButton::clicked, this, [onDeny = std::move(onDeny)] { onDeny(); });
    connect(allow, &QPushButton::clicked, this, [onAllow = std::move(onAllow)] { onAllow(); });
    buttons->addWidget(deny);
    buttons->addWidget(allow);
    stack->addLayout(buttons);

    connect(&model_, &ApprovalCardModel::changed, this, &ApprovalCardView::refresh);
    refresh();
}

QString ApprovalCardView::countdown(int remaining) { return QString::number(remaining) + QStringLiteral("s 后跳过"); }

void ApprovalCardView::refresh() { countdown_->setText(countdown(model_.remaining())); }

void ApprovalCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), ApprovalPanel::cornerRadius, ApprovalPanel::cornerRadius);
    p.fillPath(shape, Frost::background(palette(), appearance_));
    QPainterPath border;
    const qreal inner = ApprovalPanel::cornerRadius - 0.5;
    border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
    p.setPen(QPen(HUDStyle::withAlpha(Qt::white, 0.24), 1));
    p.drawPath(border);
}

ApprovalPanel::ApprovalPanel(Platform::Appearance& appearance, HUDScreens* screens, std::chrono::milliseconds tick,
                             Platform::WindowHints* hints, Platform::WindowShape* shape)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      appearance_(appearance), tick_(tick), marks_(new WindowMarks(*this, hints)), shape_(shape) {
    if (!screens) ownScreens_ = std::make_unique<DesktopScreens>();
    screens_ = screens ? screens : ownScreens_.get();
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Talvorin"));
    setGeometry(0, 0, 420, 156);
    timer_.setTimerType(Qt::PreciseTimer);  // on the monotonic clock
    connect(&timer_, &QTimer::timeout, this, &ApprovalPanel::step);
    settle_.setSingleShot(true);
    settle_.setInterval(settleTime);
    connect(&settle_, &QTimer::timeout, this, &ApprovalPanel::reveal);
}

ApprovalPanel::~ApprovalPanel() { dismiss(); }

void ApprovalPanel::present(const QString& detail, int timeoutSeconds, QWidget* anchor,
                            std::function<void(bool allowed)> onDecision) {
    dismiss();
    onDecision_ = std::move(onDecision);
    timeout_ = timeoutSeconds;
    if (card_) {
        // Not deleted at once: this may run from inside the old card's own button.
        card_->hide();
        card_->deleteLater();
    }
    model_ = std::make_unique<ApprovalCardModel>(detail, timeoutSeconds);
    QPointer<ApprovalPanel> self(this);
    card_ = new ApprovalCardView(
        *model_, [self] { if (self) self->answer(false); }, [self] { if (self) self->answer(true); }, appearance_,
        this);
    // Where a compositing manager blends it, the card casts a shadow into a transparent margin around it.
    const int margin = marks_->compositing() ? shadowMargin : 0;
    if (margin) card_->setGraphicsEffect(HUDStyle::shadow());
    const QSize fitting = card_->sizeHint().expandedTo(QSize(380, 140));
    card_->setGeometry(QRect(QPoint(margin, margin), QSize(std::max(fitting.width(), 400), fitting.height())));

    // Keeps the card above the bar: the window manager stacks a transient window over the one it belongs to.
    const bool anchored = anchor && anchor->isVisible();
    if (anchored && anchor->windowHandle()) {
        winId();
        windowHandle()->setTransientParent(anchor->windowHandle());
    } else if (windowHandle()) {
        windowHandle()->setTransientParent(nullptr);
    }

    if (anchor_ != anchor) {
        if (anchor_) anchor_->removeEventFilter(this);
        anchor_ = anchor;
        if (anchor_) anchor_->installEventFilter(this);
    }
    margin_ = margin;
    place();
    // A bar that is still changing its layout (it turns into the running one while the first card of a
    // run comes up) is waited for, so that the card comes up where it stays and never moves under the
    // pointer on its way to 允许.
    if (anchored)
        settle_.start();
    else
        reveal();
}

void ApprovalPanel::reveal() {
    if (!card_) return;
    marks_->beforeShow();
    QWidget::show();
    if (shape_) {
        const std::vector<QRect> card = devicePixels(inputArea(), devicePixelRatioF());
        // Without a compositing manager the transparent corners around the rounded rect would show black.
        if (!marks_->compositing()) shape_->shape(winId(), card);
        shape_->limitInput(winId(), card);
    }
    raise();
    timer_.start(timeout_ <= 0 ? std::chrono::milliseconds(0) : tick_);
}

// Below the bar while it shows, following it when it moves or changes its size, else at the top centre.
void ApprovalPanel::place() {
    QWidget* anchor = anchor_.data();
    const bool anchored = anchor && anchor->isVisible();
    std::optional<HUDScreens::Screen> screen;
    if (anchor) screen = screens_->holding(anchor->frameGeometry());
    if (!screen) screen = screens_->primary();
    if (!screen || !card_) return;
    const QRectF area = QRectF(screen->available).adjusted(12, 12, -12, -12);
    const qreal w = card_->width(), h = card_->height();
    qreal x, y;
    if (anchored) {
        const QRectF bar = anchor->frameGeometry();
        x = std::min(std::max(bar.center().x() - w / 2, area.left()), area.right() - w);
        // Below the bar, but never below the area's bottom: it overlaps the bar if need be.
        y = std::min(bar.bottom() + 10, area.bottom() - h);
    } else {
        x = area.center().x() - w / 2;
        y = area.top() + 24;
    }
    setGeometry(QRect(qRound(x), qRound(y), qRound(w), qRound(h)).adjusted(-margin_, -margin_, margin_, margin_));
}

bool ApprovalPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == anchor_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        if (settle_.isActive()) settle_.start();
        if (settle_.isActive() || isVisible()) place();
    }
    return QWidget::eventFilter(watched, event);
}

QRect ApprovalPanel::cardFrame() const {
    return card_ ? QRect(geometry().topLeft() + card_->pos(), card_->size()) : geometry();
}

QRegion ApprovalPanel::inputArea() const {
    if (!card_) return QRegion(rect());
    QPainterPath card;
    card.addRoundedRect(QRectF(card_->geometry()), cornerRadius, cornerRadius);
    return QRegion(card.toFillPolygon().toPolygon());
}

void ApprovalPanel::step() {
    if (!model_ || timeout_ <= 0) {
        answer(false);
        return;
    }
    const int left = model_->remaining() - 1;
    model_->setRemaining(left);
    if (left <= 0) answer(false);
}

void ApprovalPanel::answer(bool allowed) {
    std::function<void(bool)> decision = std::move(onDecision_);
    dismiss();
    if (decision) decision(allowed);
}

void ApprovalPanel::dismiss() {
    settle_.stop();
    timer_.stop();
    onDecision_ = nullptr;
    QWidget::hide();
}
