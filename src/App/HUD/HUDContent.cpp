#include "App/HUD/HUDContent.h"

#include "App/HUD/Beacon.h"
#include "App/HUD/Frost.h"
#include "App/HUD/GlyphButton.h"
#include "App/HUD/HUDEditorBar.h"
#include "App/HUD/HUDGhost.h"
#include "App/HUD/HUDGoalField.h"
#include "App/HUD/HUDLogPanel.h"
#include "App/HUD/HUDModePicker.h"
#include "App/HUD/HUDNoticePill.h"
#include "App/HUD/HUDRunningView.h"
#include "App/HUD/HUDStyle.h"
#include "App/HUD/HUDMotion.h"
#include "App/HUD/HUDToolsRow.h"
#include "App/HUD/HUDTransitions.h"
#include "Platform/Appearance.h"

#include <QCursor>
#include <QEvent>
#include <QPainterPath>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>

namespace {

int editorWidth(bool expanded) { return expanded ? 680 : 520; }

constexpr qreal closeRadius = 10;

}  // namespace

using namespace HUDParts;

HUDContent::HUDContent(HUDViewModel& model, Resize resize, Platform::Appearance& appearance,
                       std::chrono::milliseconds noticeFor, QWidget* parent)
    : QWidget(parent), model_(model), appearance_(appearance), noticeFor_(noticeFor),
      lastRunning_(model.running()), shownRunning_(model.running()) {
    setAttribute(Qt::WA_TranslucentBackground);
    column_ = new QWidget(this);
    stack_ = new QVBoxLayout(column_);
    stack_->setContentsMargins(7, 7, 7, 7);
    stack_->setSpacing(5);
    stack_->setSizeConstraint(QLayout::SetFixedSize);

    running_ = new RunningView(appearance, column_);
    editor_ = new EditorBar(appearance, column_);
    controls_ = new ToolsRow(appearance, column_);
    noticePill_ = new NoticePill(appearance, column_);
    logView_ = new LogPanel(appearance, column_);
    for (QWidget* part : {static_cast<QWidget*>(running_), static_cast<QWidget*>(editor_),
                          static_cast<QWidget*>(controls_), static_cast<QWidget*>(noticePill_),
                          static_cast<QWidget*>(logView_)})
        stack_->addWidget(part, 0, Qt::AlignHCenter);
    motion_ = new HUDTransitions(
        *this, *column_, *stack_, {running_, editor_, controls_, noticePill_, logView_}, appearance, std::move(resize),
        [this] { placeOverlays(); });

    close_ = GlyphButton::make({20, 20}, 10, QStringLiteral("xmark"), QString(), QStringLiteral("隐藏悬浮窗"), column_);
    close_->setSymbol(QStringLiteral("xmark"), HUDStyle::secondary);
    close_->setFrost(closeRadius, appearance);

    GoalField* field = editor_->field;
    connect(field, &QTextEdit::textChanged, this, [this, field] {
        const QString text = field->toPlainText();
        syncedInput_ = text;
        if (text == model_.input()) return;
        model_.setInput(text);
        model_.onInputChange(text);
    });
    field->submitted = [this] {
        if (!model_.running()) model_.submit();
    };
    field->heightChanged = [this] { modelChanged(); };
    field->installEventFilter(this);
    editor_->installEventFilter(this);
    close_->installEventFilter(this);
    column_->installEventFilter(this);

    connect(editor_->width, &QAbstractButton::clicked, this, [this] { model_.setExpandedWidth(!model_.expandedWidth()); });
    connect(editor_->tools, &QAbstractButton::clicked, this, [this] { setTools(!tools_); });
    connect(editor_->mic, &QAbstractButton::clicked, this, [this] { model_.voice(); });
    connect(editor_->run, &QAbstractButton::clicked, this, [this] { model_.submit(); });
    editor_->run->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(close_, &QAbstractButton::clicked, this, [this] { model_.dismiss(); });

    controls_->picker->picked = [this](RunMode mode) {
        model_.setMode(mode);
        model_.onModeChange(mode);
    };
    connect(controls_->annotate, &QAbstractButton::clicked, this, [this] { model_.setManual(!model_.manualAnnotate()); });
    connect(controls_->clear, &QAbstractButton::clicked, this, [this] { model_.clear(); });
    connect(controls_->log, &QAbstractButton::clicked, this, [this] { model_.setLogsExpanded(!model_.logsExpanded()); });
    connect(controls_->settings, &QAbstractButton::clicked, this, [this] {
        model_.setManual(false);
        model_.onSettings();
    });
    connect(noticePill_, &QAbstractButton::clicked, this, [this] { model_.setLogsExpanded(true); });
    connect(logView_->collapse, &QAbstractButton::clicked, this, [this] { model_.setLogsExpanded(false); });
    connect(running_->status, &QAbstractButton::clicked, this, [this] { model_.setLogsExpanded(!model_.logsExpanded()); });
    connect(running_->stop, &QAbstractButton::clicked, this, [this] { model_.onStop(); });

    noticeTimer_.setSingleShot(true);
    connect(&noticeTimer_, &QTimer::timeout, this, [this] {
        notice_.clear();
        modelChanged();
    });
    connect(&model_, &HUDViewModel::changed, this, &HUDContent::modelChanged);
    connect(running_->beacon, &Beacon::posed, this, &HUDContent::drawnChanged);
    modelChanged();
}

HUDContent::~HUDContent() = default;

QString HUDContent::displayedStatus(const QString& status) {
    return status == QStringLiteral("执行中") ? QStringLiteral("Working") : status;
}

int HUDContent::statusWidth(const QString& status) {
    const QFontMetricsF metrics(HUDStyle::systemFont(11, QFont::DemiBold));
    return qMin(210, static_cast<int>(std::ceil(2 + metrics.horizontalAdvance(status))));
}

bool HUDContent::focused() const { return editor_->field->hasFocus(); }
QWidget* HUDContent::field() const { return editor_->field; }
bool HUDContent::composing() const { return editor_->field->composing(); }
QSize HUDContent::measured() const { return column_->size() - QSize(0, motion_->tailHeight()); }

void HUDContent::setTools(bool open) {
    tools_ = open;
    modelChanged();
}

void HUDContent::setHovering(bool inside) {
    if (inside == hovering_) return;
    hovering_ = inside;
    modelChanged();
}

// Renders again after every change; a change made while rendering (the run start closing the log) renders
// once more instead of nesting.
void HUDContent::modelChanged() {
    if (rendering_) {
        dirty_ = true;
        return;
    }
    rendering_ = true;
    do {
        dirty_ = false;
        render();
    } while (dirty_);
    rendering_ = false;
    emit drawnChanged();
}

void HUDContent::render() {
    const std::map<QWidget*, QPointF> before = motion_->shownPlaces();
    const bool running = model_.running();
    if (running && !lastRunning_) {
        lastRunning_ = true;
        if (editor_->field->hasFocus()) editor_->field->clearFocus();
        tools_ = false;
        if (model_.logsExpanded()) model_.setLogsExpanded(false);
    }
    lastRunning_ = running;
    if (!noticeKey_ || *noticeKey_ != std::pair(model_.status(), running)) {
        if (noticeKey_ || isVisible()) runNotice();
    }

    const bool focused = editor_->field->hasFocus();
    const bool empty = model_.input().trimmed().isEmpty();
    // A run starting or ending, the tools row and the field's focus change the layout with the spring,
    // unless Reduce Motion asks for none; other changes happen at once.
    const bool moved = running != shownRunning_ || tools_ != shownTools_ || focused != shownFocused_;
    const bool animated = moved && isVisible() && !appearance_.reduceMotion();
    shownRunning_ = running;
    shownTools_ = tools_;
    shownFocused_ = focused;
    // The editor's own buttons move with it when it comes or goes.
    const bool inEditor = animated && !running && !editor_->isHidden();

    if (running) running_->setStatus(displayedStatus(model_.status()));
    motion_->setShown(running_, running, 0.82, animated);
    motion_->setShown(editor_, !running, 0.72, animated);
    GoalField* field = editor_->field;
    // Only a new value of the model's text reaches the field: the field's own edit may still be on its way
    // to the model (a height change renders before the text change is signalled).
    if (model_.input() != syncedInput_ && field->toPlainText() != model_.input()) {
        const QSignalBlocker quiet(field);
        field->setPlainText(model_.input());
        field->moveCursor(QTextCursor::End);
        field->fitHeight();
    }
    syncedInput_ = model_.input();
    editor_->setFixedWidth(editorWidth(model_.expandedWidth()));
    editor_->setPadding(empty);
    editor_->setRing(focused ? 2 : 0, animated);
    const bool expanded = model_.expandedWidth();
    editor_->width->setSymbol(expanded ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                       : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                              HUDStyle::primary);
    editor_->width->setToolTip(expanded ? QStringLiteral("收窄输入条") : QStringLiteral("加宽输入条"));
    motion_->setShown(editor_->tools, hovering_ || focused || tools_ || model_.manualAnnotate() || model_.mode() != RunMode::drive, 1,
             inEditor);
    editor_->tools->setSymbol(tools_ ? QStringLiteral("chevron.up") : QStringLiteral("ellipsis"), HUDStyle::primary);
    const bool listening = model_.listening();
    editor_->mic->setSymbol(listening ? QStringLiteral("stop.circle.fill") : QStringLiteral("mic"),
                            listening ? GlyphButton::Colour([](const QPalette&) { return QColor(255, 59, 48); })
                                      : GlyphButton::Colour(HUDStyle::secondary));
    const QString micText = listening ? QStringLiteral("停止听写") : QStringLiteral("语音输入");
    editor_->mic->setToolTip(micText);
    editor_->mic->setAccessibleName(micText);
    motion_->setShown(editor_->run, !empty, 1, inEditor);
    editor_->update();

    motion_->setShown(controls_, !running && (tools_ || model_.manualAnnotate()), 1, animated);
    controls_->picker->show(model_.mode());
    const bool annotating = model_.manualAnnotate();
    controls_->annotate->setSymbol(annotating ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("pencil.tip"),
                                   annotating ? GlyphButton::Colour(HUDStyle::accent) : GlyphButton::Colour(HUDStyle::primary));
    const QString annotateText = annotating ? QStringLiteral("结束批注") : QStringLiteral("手动批注");
    controls_->annotate->setToolTip(annotateText);
    controls_->annotate->setAccessibleName(annotateText);

    if (noticePill_->text() != notice_ && !notice_.isEmpty()) noticePill_->setNotice(notice_);
    motion_->setShown(noticePill_, !running && !notice_.isEmpty() && !model_.logsExpanded(), 1, animated);
    if (noticePill_->text() != notice_) noticePill_->setNotice(notice_);

    const bool wasOpen = logView_->isVisibleTo(this);
    motion_->setShown(logView_, model_.logsExpanded(), 1, animated);
    logView_->setFixedWidth(editorWidth(model_.expandedWidth()));
    logView_->setLines(model_.logs());

    motion_->setShown(close_, !running && (focused || hovering_), 1, inEditor);
    // Gliding parts are off their places: the layout puts them back before they move on from there.
    if (motion_->gliding()) stack_->invalidate();
    stack_->activate();
    if (model_.logsExpanded() && !wasOpen) logView_->scrollToBottom();
    motion_->glide(before, animated);
    motion_->reportSize(animated);
}

void HUDContent::placeOverlays() {
    const QRect frame = editor_->geometry();
    close_->move(frame.topLeft() - QPoint(5, 5));
    close_->raise();
    motion_->placeGhosts();
    emit drawnChanged();
}

void HUDContent::setShadowed(bool on) {
    if (on == shadowed()) return;
    if (!on) {
        column_->setGraphicsEffect(nullptr);
        return;
    }
    column_->setGraphicsEffect(HUDStyle::shadow());
}

bool HUDContent::shadowed() const { return column_->graphicsEffect() != nullptr; }

std::vector<HUDContent::Outline> HUDContent::outlines(const QWidget& part) const {
    const auto card = [](const QRectF& box, qreal radius) {
        QPainterPath outline;
        outline.addRoundedRect(box.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
        return Outline{outline, box};
    };
    if (&part == running_) {
        // The mark's bloom as it sways, two pixels out from its edge; its faint blurred rim outside it would
        // show dark.
        const QRectF mark(running_->beacon->geometry());
        const qreal grow = 1 + 4.0 / mark.width();
        const QTransform place = QTransform::fromTranslate(-mark.width() / 2, -mark.height() / 2) *
                                 QTransform::fromScale(grow, grow) * QTransform::fromTranslate(mark.center().x(), mark.center().y());
        return {{place.map(running_->beacon->outline()), mark},
                card(QRectF(running_->pill->geometry()), running_->pill->radius())};
    }
    qreal radius = closeRadius;
    if (&part == noticePill_) radius = NoticePill::radius;
    if (const auto* face = dynamic_cast<const FrostCard*>(&part)) radius = face->radius();
    return {card(QRectF(part.rect()), radius)};
}

QRegion HUDContent::drawnArea() const {
    QRegion area;
    // The outlines reach a pixel out so that their smoothed edges are kept whole, cut back to the boxes they
    // lie in on their straight sides. A part, or the picture of one on its way out, draws scaled about its
    // top centre while it comes or goes.
    const auto add = [&](const QWidget& shown, const QWidget& part) {
        const QPoint at = shown.mapTo(this, QPoint(0, 0));
        QTransform place = QTransform::fromTranslate(at.x(), at.y());
        if (const auto* moving = dynamic_cast<const Transition*>(shown.graphicsEffect())) {
            const qreal centre = shown.width() / 2.0;
            place = QTransform::fromTranslate(-centre, 0) * QTransform::fromScale(moving->scale(), moving->scale()) *
                    QTransform::fromTranslate(centre, 0) * place;
        }
        for (const Outline& o : outlines(part))
            area += QRegion(place.map(o.path).toFillPolygon().toPolygon()) & place.mapRect(o.box).toAlignedRect();
    };
    for (const QWidget* part : {static_cast<const QWidget*>(running_), static_cast<const QWidget*>(editor_),
                                static_cast<const QWidget*>(controls_), static_cast<const QWidget*>(noticePill_),
                                static_cast<const QWidget*>(logView_), static_cast<const QWidget*>(close_)})
        if (part->isVisibleTo(this)) add(*part, *part);
    for (const HUDParts::Ghost* ghost : motion_->ghosts()) add(*ghost, ghost->of);
    return area;
}

bool HUDContent::animating() const {
    return motion_->animating() || editor_->ringMoving();
}

void HUDContent::runNotice() {
    noticeKey_ = std::pair(model_.status(), model_.running());
    noticeTimer_.stop();
    notice_.clear();
    const QString status = model_.status();
    if (model_.running() || status == QStringLiteral("就绪") || model_.listening()) return;
    notice_ = status;
    static const QStringList withLog{QStringLiteral("未完成"), QStringLiteral("未配置"), QStringLiteral("语音不可用")};
    if (withLog.contains(status)) notice_ += QStringLiteral(" · 查看记录");
    noticeTimer_.start(noticeFor_);
}

bool HUDContent::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (watched == editor_->field) modelChanged();
        break;
    case QEvent::Enter:
    case QEvent::Leave:
        if (watched == editor_ || watched == close_) {
            const QPoint pointer = QCursor::pos();
            const bool over = event->type() == QEvent::Enter ||
                              editor_->rect().contains(editor_->mapFromGlobal(pointer)) ||
                              (close_->isVisible() && close_->rect().contains(close_->mapFromGlobal(pointer)));
            setHovering(over);
        }
        break;
    case QEvent::Resize:
    case QEvent::Move:
        if (watched == column_) {
            column_->move((width() - column_->width()) / 2, 0);
            placeOverlays();
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void HUDContent::resizeEvent(QResizeEvent*) {
    // The content hangs at the top, centred.
    column_->move((width() - column_->width()) / 2, 0);
}

void HUDContent::showEvent(QShowEvent*) {
    if (!noticeKey_) modelChanged();
}
