#include "App/HUD/HUDContent.h"

#include "App/HUD/Beacon.h"
#include "App/HUD/Frost.h"
#include "App/HUD/GlyphButton.h"
#include "App/HUD/HUDGrip.h"
#include "App/HUD/HUDMotion.h"
#include "App/HUD/HUDStyle.h"
#include "Platform/Appearance.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QtMath>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor focusRing = QColor::fromRgbF(0.47f, 0.64f, 0.98f);

QColor primaryColour(const QPalette& palette) { return HUDStyle::primary(palette); }
QColor secondaryColour(const QPalette& palette) { return HUDStyle::secondary(palette); }
QColor backgroundColour(const QPalette& palette) { return HUDStyle::background(palette); }

GlyphButton* glyphButton(QSize hit, qreal glyph, const QString& symbol, const QString& help, const QString& name,
                         QWidget* parent) {
    auto* button = new GlyphButton(hit, glyph, parent);
    button->setSymbol(symbol, primaryColour);
    button->setToolTip(help);
    button->setAccessibleName(name);
    return button;
}

int editorWidth(bool expanded) { return expanded ? 680 : 520; }

}  // namespace

namespace HUDParts {

// The goal field: plain text, 1 to 6 lines high, Return submits (Shift+Return breaks the line).
class GoalField : public QTextEdit {
public:
    std::function<void()> submitted;
    std::function<void()> heightChanged;

    explicit GoalField(QWidget* parent) : QTextEdit(parent) {
        setAcceptRichText(false);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setFont(HUDStyle::systemFont(13.5, QFont::Medium));
        setPlaceholderText(QStringLiteral("Control computer"));
        setAccessibleName(QStringLiteral("任务指令"));
        setTabChangesFocus(true);
        // Focus comes from a click into the field, never from the window being activated.
        setFocusPolicy(Qt::ClickFocus);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setAttribute(Qt::WA_TranslucentBackground);
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitHeight(); });
        fitHeight();
    }

    // Whether an input method is composing in the field (it shows marked text).
    bool composing() const {
        const QTextBlock block = textCursor().block();
        return block.layout() && !block.layout()->preeditAreaText().isEmpty();
    }

    void fitHeight() {
        const int line = fontMetrics().lineSpacing();
        const int content = qCeil(document()->size().height());
        const int height = qBound(line, content, 6 * line);
        if (height == this->height() && minimumHeight() == height) return;
        setFixedHeight(height);
        if (heightChanged) heightChanged();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
            if (submitted) submitted();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        document()->setTextWidth(viewport()->width());
        fitHeight();
    }
};

// The editor bar: the field and its buttons on a card of radius 19 with the focus ring over it.
class EditorBar : public FrostCard {
public:
    EditorBar(Platform::Appearance& appearance, QWidget* parent) : FrostCard(19, appearance, parent) {
        row = new QHBoxLayout(this);
        row->setSpacing(4);
        field = new GoalField(this);
        row->addWidget(field, 1, Qt::AlignVCenter);
        width = glyphButton({21, 25}, 11, QStringLiteral("arrow.up.left.and.arrow.down.right"),
                            QStringLiteral("加宽输入条"), QStringLiteral("切换输入条宽度"), this);
        tools = glyphButton({21, 25}, 13, QStringLiteral("ellipsis"), QStringLiteral("模式、批注、记录与设置"),
                            QStringLiteral("更多工具"), this);
        mic = glyphButton({24, 26}, 15, QStringLiteral("mic"), QStringLiteral("语音输入"), QStringLiteral("语音输入"), this);
        run = glyphButton({24, 24}, 13, QStringLiteral("arrow.up"), QStringLiteral("执行 Ctrl+↩"), QStringLiteral("执行"), this);
        run->setSymbol(QStringLiteral("arrow.up"), backgroundColour);
        run->setCircle(24, primaryColour);
        for (QWidget* button : {static_cast<QWidget*>(width), static_cast<QWidget*>(tools),
                                static_cast<QWidget*>(mic), static_cast<QWidget*>(run)})
            row->addWidget(button, 0, Qt::AlignVCenter);
        grip = new HUDGrip(this);
        grip->setFixedSize(14, 22);
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    void setPadding(bool empty) { row->setContentsMargins(16, 7, empty ? 8 : 7, 7); }

    QHBoxLayout* row;
    GoalField* field;
    GlyphButton* width;
    GlyphButton* tools;
    GlyphButton* mic;
    GlyphButton* run;
    HUDGrip* grip;
    qreal ring = 0;  // the focus ring's line width: 2 while the field has focus, 0 otherwise

protected:
    void paintEvent(QPaintEvent* event) override {
        FrostCard::paintEvent(event);
        if (ring <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(focusRing, ring));
        p.setBrush(Qt::NoBrush);
        const qreal half = ring / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 19 - half, 19 - half);
    }
    void resizeEvent(QResizeEvent* event) override {
        FrostCard::resizeEvent(event);
        grip->move(0, (height() - grip->height()) / 2);
        grip->raise();
    }
};

// The run mode's three segments.
class ModePicker : public QWidget {
public:
    std::function<void(RunMode)> picked;

    explicit ModePicker(QWidget* parent) : QWidget(parent) {
        setAccessibleName(QStringLiteral("模式"));
        setFixedSize(174, 22);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(0);
        const std::pair<RunMode, const char*> segments[] = {
            {RunMode::drive, "Drive"}, {RunMode::guide, "Guide"}, {RunMode::dryRun, "Dry-run"}};
        for (const auto& [mode, title] : segments) {
            auto* segment = new Segment(QString::fromLatin1(title), this);
            row->addWidget(segment, 1);
            connect(segment, &QAbstractButton::clicked, this, [this, mode = mode] {
                if (picked) picked(mode);
            });
            segments_.push_back({mode, segment});
        }
    }

    void show(RunMode mode) {
        for (auto& [m, segment] : segments_) segment->setChecked(m == mode);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(HUDStyle::quaternary(palette()));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    class Segment : public QAbstractButton {
    public:
        Segment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
            setText(title);
            setCheckable(true);
            setFocusPolicy(Qt::NoFocus);
            setFont(HUDStyle::systemFont(11, QFont::Medium));
            setAccessibleName(title);
        }
        QSize sizeHint() const override { return {56, 18}; }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            if (isChecked()) {
                p.setPen(QPen(HUDStyle::withAlpha(HUDStyle::primary(palette()), 0.12), 0.6));
                p.setBrush(HUDStyle::dark(palette()) ? QColor(99, 99, 102) : QColor(Qt::white));
                p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
            }
            p.setPen(HUDStyle::primary(palette()));
            p.drawText(rect(), Qt::AlignCenter, text());
        }
    };
    std::vector<std::pair<RunMode, Segment*>> segments_;
};

// The tools row: mode, annotation, clear marks, log, settings.
class ToolsRow : public FrostCard {
public:
    ToolsRow(Platform::Appearance& appearance, QWidget* parent) : FrostCard(18, appearance, parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(9);
        picker = new ModePicker(this);
        annotate = glyphButton({24, 24}, 15, QStringLiteral("pencil.tip"), QStringLiteral("手动批注"),
                               QStringLiteral("手动批注"), this);
        clear = glyphButton({24, 24}, 15, QStringLiteral("eraser"), QStringLiteral("清除标记"), QStringLiteral("清除标记"), this);
        log = glyphButton({24, 24}, 15, QStringLiteral("list.bullet"), QStringLiteral("任务记录"), QStringLiteral("任务记录"), this);
        settings = glyphButton({24, 24}, 15, QStringLiteral("gearshape"), QStringLiteral("设置"), QStringLiteral("设置"), this);
        row->addWidget(picker, 0, Qt::AlignVCenter);
        for (QWidget* button : {static_cast<QWidget*>(annotate), static_cast<QWidget*>(clear),
                                static_cast<QWidget*>(log), static_cast<QWidget*>(settings)})
            row->addWidget(button, 0, Qt::AlignVCenter);
        setFixedHeight(36);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    ModePicker* picker;
    GlyphButton* annotate;
    GlyphButton* clear;
    GlyphButton* log;
    GlyphButton* settings;
};

// The transient notice: at most two lines on a card of radius 15; a click opens the log.
class NoticePill : public QAbstractButton {
public:
    NoticePill(Platform::Appearance& appearance, QWidget* parent) : QAbstractButton(parent), appearance_(appearance) {
        setFont(HUDStyle::callout());
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setNotice(const QString& text) {
        setText(text);
        setAccessibleName(text);
        setFixedSize(sizeHint());
        update();
    }

    QSize sizeHint() const override {
        const QRect box = fontMetrics().boundingRect(QRect(0, 0, maxText, 1000), Qt::TextWordWrap, text());
        const int twoLines = 2 * fontMetrics().lineSpacing();
        return {qMin(box.width(), maxText) + 24, qMin(box.height(), twoLines) + 12};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        Frost::paint(p, QRectF(rect()), 15, palette(), appearance_);
        p.setPen(HUDStyle::primary(palette()));
        const QRect inner = rect().adjusted(12, 6, -12, -6);
        QString shown = text();
        // Cut to two lines: elide what does not fit the second.
        const QRect needed = fontMetrics().boundingRect(QRect(0, 0, inner.width(), 1000), Qt::TextWordWrap, shown);
        if (needed.height() > inner.height())
            shown = fontMetrics().elidedText(shown, Qt::ElideRight, inner.width() * 2 - fontMetrics().averageCharWidth() * 2);
        p.drawText(inner, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

private:
    static constexpr int maxText = 496;
    Platform::Appearance& appearance_;
};

// The run's log: a header and the last 18 lines in a 100-point scroll view.
class LogPanel : public FrostCard {
public:
    LogPanel(Platform::Appearance& appearance, QWidget* parent) : FrostCard(18, appearance, parent) {
        setFont(HUDStyle::callout());
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(5);
        auto* header = new QHBoxLayout;
        auto* title = new QLabel(QStringLiteral("任务记录"), this);
        QFont bold = HUDStyle::callout();
        bold.setBold(true);
        title->setFont(bold);
        header->addWidget(title);
        header->addStretch(1);
        collapse = glyphButton({18, 18}, 10, QStringLiteral("xmark"), QString(), QStringLiteral("收起记录"), this);
        header->addWidget(collapse);
        column->addLayout(header);
        scroll = new QScrollArea(this);
        scroll->setFixedHeight(100);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* page = new QWidget;
        page->setAutoFillBackground(false);
        rows = new QVBoxLayout(page);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(5);
        rows->addStretch(1);
        scroll->setWidget(page);
        column->addWidget(scroll);
        QScrollBar* bar = scroll->verticalScrollBar();
        connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
            if (pinned_) bar->setValue(maximum);
        });
        connect(bar, &QScrollBar::actionTriggered, this, [this] { pinned_ = false; });
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Shows the last 18 of `logs`, oldest first, or "尚无操作记录" without any.
    void setLines(const QStringList& logs) {
        QStringList lines = logs.mid(qMax<qsizetype>(0, logs.size() - 18));
        const bool none = logs.isEmpty();
        if (none) lines = {QStringLiteral("尚无操作记录")};
        if (lines == shown_ && none == empty_) return;
        shown_ = lines;
        empty_ = none;
        while (rows->count() > 1) {
            QLayoutItem* item = rows->takeAt(0);
            delete item->widget();
            delete item;
        }
        for (qsizetype i = 0; i < lines.size(); ++i) {
            auto* row = new QLabel(lines[i]);
            row->setFont(HUDStyle::callout());
            row->setWordWrap(true);
            row->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->setObjectName(QStringLiteral("logRow"));
            if (none) {
                QPalette palette = row->palette();
                palette.setColor(QPalette::WindowText, HUDStyle::secondary(palette));
                row->setPalette(palette);
            }
            rows->insertWidget(rows->count() - 1, row);
            row->show();
        }
    }

    // Opens at the bottom: the rows are laid out later, so the bottom is kept as the range grows, until the
    // user moves the scroll bar.
    void scrollToBottom() {
        pinned_ = true;
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }

    GlyphButton* collapse;
    QScrollArea* scroll;
    QVBoxLayout* rows;

private:
    QStringList shown_;
    bool empty_ = false;
    bool pinned_ = false;
};

// The running layout: the mark above the status pill, overlapping it by 6 points.
class RunningView : public QWidget {
public:
    RunningView(Platform::Appearance& appearance, QWidget* parent) : QWidget(parent) {
        pill = new FrostCard(15, appearance, this);
        auto* row = new QHBoxLayout(pill);
        row->setContentsMargins(11, 0, 6, 0);
        row->setSpacing(6);
        status = new StatusButton(pill);
        status->setToolTip(QStringLiteral("查看任务记录"));
        stop = glyphButton({17, 17}, 7, QStringLiteral("stop.fill"), QStringLiteral("停止任务 Shift+Super+Esc"),
                           QStringLiteral("停止"), pill);
        stop->setSymbol(QStringLiteral("stop.fill"), backgroundColour);
        stop->setCircle(17, primaryColour);
        row->addWidget(status, 0, Qt::AlignVCenter);
        row->addWidget(stop, 0, Qt::AlignVCenter);
        pill->setFixedHeight(29);
        beacon = new Beacon(appearance, this);
        // Over the mark, not inside it: the mark is left out of accessibility, the handle is not.
        grip = new HUDGrip(this);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setStatus(const QString& shown) {
        status->setText(shown);
        status->setAccessibleName(shown);
        status->setFixedSize(HUDContent::statusWidth(shown), 16);
        pill->setFixedWidth(pill->layout()->sizeHint().width());
        const int width = qMax(beacon->width(), pill->width());
        setFixedSize(width, beacon->height() + pill->height() - 6);
        beacon->move((width - beacon->width()) / 2, 0);
        pill->move((width - pill->width()) / 2, beacon->height() - 6);
        beacon->raise();
        grip->setGeometry(beacon->geometry());
        grip->raise();
    }

    QSize sizeHint() const override { return size(); }

    class StatusButton : public QAbstractButton {
    public:
        explicit StatusButton(QWidget* parent) : QAbstractButton(parent) {
            setFont(HUDStyle::systemFont(11, QFont::DemiBold));
            setFocusPolicy(Qt::NoFocus);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setPen(HUDStyle::primary(palette()));
            p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
        }
    };

    FrostCard* pill;
    StatusButton* status;
    GlyphButton* stop;
    Beacon* beacon;
    HUDGrip* grip;
};

// A picture of a part that has just gone, fading out where the part was. It hangs at `top` in the column,
// its centre `fromCentre` points right of the column's, so it follows the column when that moves.
class Ghost : public QWidget {
public:
    Ghost(QPixmap picture, int top, qreal fromCentre, QWidget* parent)
        : QWidget(parent), top(top), fromCentre(fromCentre), picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize((QSizeF(picture_.size()) / picture_.devicePixelRatio()).toSize());
    }

    // The half width it needs on either side of the column's centre.
    int reach() const { return qCeil(std::abs(fromCentre) + width() / 2.0); }

    const int top;
    const qreal fromCentre;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
};

}  // namespace HUDParts

using namespace HUDParts;

HUDContent::HUDContent(HUDViewModel& model, Resize resize, Platform::Appearance& appearance,
                       std::chrono::milliseconds noticeFor, QWidget* parent)
    : QWidget(parent), model_(model), resize_(std::move(resize)), appearance_(appearance), noticeFor_(noticeFor),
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
    tail_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    stack_->addItem(tail_);

    close_ = glyphButton({20, 20}, 10, QStringLiteral("xmark"), QString(), QStringLiteral("隐藏悬浮窗"), column_);
    close_->setSymbol(QStringLiteral("xmark"), secondaryColour);
    close_->setFrost(10, appearance);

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
QSize HUDContent::measured() const { return column_->size() - QSize(0, tailHeight_); }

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
}

void HUDContent::render() {
    const std::map<QWidget*, QPointF> before = shownPlaces();
    const bool running = model_.running();
    if (running && !lastRunning_) {
        lastRunning_ = true;
        if (editor_->field->hasFocus()) editor_->field->clearFocus();
        tools_ = false;
        if (model_.logsExpanded()) model_.setLogsExpanded(false);
    }
    lastRunning_ = running;
    if (!noticeKey_ || *noticeKey_ != model_.status()) {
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
    setShown(running_, running, 0.82, animated);
    setShown(editor_, !running, 0.72, animated);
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
    setRing(focused ? 2 : 0, animated);
    const bool expanded = model_.expandedWidth();
    editor_->width->setSymbol(expanded ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                       : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                              primaryColour);
    editor_->width->setToolTip(expanded ? QStringLiteral("收窄输入条") : QStringLiteral("加宽输入条"));
    setShown(editor_->tools, hovering_ || focused || tools_ || model_.manualAnnotate() || model_.mode() != RunMode::drive, 1,
             inEditor);
    editor_->tools->setSymbol(tools_ ? QStringLiteral("chevron.up") : QStringLiteral("ellipsis"), primaryColour);
    const bool listening = model_.listening();
    editor_->mic->setSymbol(listening ? QStringLiteral("stop.circle.fill") : QStringLiteral("mic"),
                            listening ? GlyphButton::Colour([](const QPalette&) { return QColor(255, 59, 48); })
                                      : GlyphButton::Colour(secondaryColour));
    const QString micText = listening ? QStringLiteral("停止听写") : QStringLiteral("语音输入");
    editor_->mic->setToolTip(micText);
    editor_->mic->setAccessibleName(micText);
    setShown(editor_->run, !empty, 1, inEditor);
    editor_->update();

    setShown(controls_, !running && (tools_ || model_.manualAnnotate()), 1, animated);
    controls_->picker->show(model_.mode());
    const bool annotating = model_.manualAnnotate();
    controls_->annotate->setSymbol(annotating ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("pencil.tip"),
                                   annotating ? GlyphButton::Colour(HUDStyle::accent) : GlyphButton::Colour(primaryColour));
    const QString annotateText = annotating ? QStringLiteral("结束批注") : QStringLiteral("手动批注");
    controls_->annotate->setToolTip(annotateText);
    controls_->annotate->setAccessibleName(annotateText);

    if (noticePill_->text() != notice_ && !notice_.isEmpty()) noticePill_->setNotice(notice_);
    setShown(noticePill_, !running && !notice_.isEmpty() && !model_.logsExpanded(), 1, animated);
    if (noticePill_->text() != notice_) noticePill_->setNotice(notice_);

    const bool wasOpen = logView_->isVisibleTo(this);
    setShown(logView_, model_.logsExpanded(), 1, animated);
    logView_->setFixedWidth(editorWidth(model_.expandedWidth()));
    logView_->setLines(model_.logs());

    setShown(close_, !running && (focused || hovering_), 1, inEditor);
    // Gliding parts are off their places: the layout puts them back before they move on from there.
    if (!gliding_.empty()) stack_->invalidate();
    stack_->activate();
    if (model_.logsExpanded() && !wasOpen) logView_->scrollToBottom();
    glide(before, animated);
    reportSize(animated);
}

std::array<QWidget*, 5> HUDContent::parts() const { return {running_, editor_, controls_, noticePill_, logView_}; }

std::map<QWidget*, QPointF> HUDContent::shownPlaces() const {
    std::map<QWidget*, QPointF> places;
    for (QWidget* part : parts())
        if (!part->isHidden()) places[part] = QPointF(part->pos()) - QPointF(column_->width() / 2.0, 0);
    return places;
}

void HUDContent::glide(const std::map<QWidget*, QPointF>& before, bool animated) {
    if (!animated) {
        // Parts still on their way carry on towards their places in this layout.
        for (auto it = gliding_.begin(); it != gliding_.end();) {
            if (it->first->isHidden()) {
                it = gliding_.erase(it);
                continue;
            }
            it->second.home = it->first->pos();
            ++it;
        }
        placeGliding();
        return;
    }
    if (glide_) glide_->stop();
    gliding_.clear();
    const qreal centre = column_->width() / 2.0;
    for (QWidget* part : parts()) {
        const auto was = before.find(part);
        if (part->isHidden() || was == before.end()) continue;
        const QPointF from = was->second - (QPointF(part->pos()) - QPointF(centre, 0));
        if (from.manhattanLength() >= 0.5) gliding_[part] = {part->pos(), from};
    }
    glideLeft_ = gliding_.empty() ? 0 : 1;
    placeGliding();
    if (gliding_.empty()) return;
    glide_ = new SpringAnimation(Spring::bar(), this);
    glide_->setStartValue(1.0);
    glide_->setEndValue(0.0);
    connect(glide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        glideLeft_ = value.toDouble();
        placeGliding();
    });
    connect(glide_, &QAbstractAnimation::finished, this, [this] {
        gliding_.clear();
        glideLeft_ = 0;
        placeGliding();
    });
    glide_->start(QAbstractAnimation::DeleteWhenStopped);
}

void HUDContent::placeGliding() {
    std::vector<std::pair<QWidget*, QPoint>> places;
    int reach = 0;
    for (const auto& [part, glide] : gliding_) {
        const QPoint at = glide.home + (glide.from * glideLeft_).toPoint();
        places.emplace_back(part, at);
        reach = std::max(reach, at.y() + part->height() + stack_->contentsMargins().bottom());
    }
    const int tail = std::max(0, reach - (column_->sizeHint().height() - tailHeight_));
    if (tail != tailHeight_) {
        tailHeight_ = tail;
        tail_->changeSize(0, tail, QSizePolicy::Minimum, QSizePolicy::Fixed);
        stack_->invalidate();
    }
    // A changed tail lays the column out again (every part on its place) at its new size.
    stack_->activate();
    for (const auto& [part, at] : places) part->move(at);
    placeOverlays();
}

void HUDContent::placeOverlays() {
    const QRect frame = editor_->geometry();
    close_->move(frame.topLeft() - QPoint(5, 5));
    close_->raise();
    const qreal centre = column_->x() + column_->width() / 2.0;
    for (Ghost* ghost : ghosts_) ghost->move(qRound(centre + ghost->fromCentre - ghost->width() / 2.0), column_->y() + ghost->top);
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

bool HUDContent::animating() const {
    return !ghosts_.empty() || !appearing_.empty() || (ring_ && ring_->state() == QAbstractAnimation::Running) ||
           (sizeMotion_ && sizeMotion_->state() == QAbstractAnimation::Running) ||
           (glide_ && glide_->state() == QAbstractAnimation::Running);
}

void HUDContent::setShown(QWidget* part, bool shown, qreal scaleFrom, bool animated) {
    if (part->testAttribute(Qt::WA_WState_ExplicitShowHide) && part->isHidden() == !shown) return;
    qreal in = 1;  // how far the part had come in
    if (const auto found = appearing_.find(part); found != appearing_.end()) {
        if (auto* effect = dynamic_cast<Transition*>(part->graphicsEffect())) in = effect->progress();
        if (found->second) found->second->stop();
        appearing_.erase(found);
        part->setGraphicsEffect(nullptr);
    }
    if (shown) {
        part->setVisible(true);
        if (!animated) return;
        auto* effect = new Transition(scaleFrom);
        part->setGraphicsEffect(effect);
        auto* animation = new SpringAnimation(Spring::bar(), this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        connect(animation, &QVariantAnimation::valueChanged, effect,
                [effect](const QVariant& value) { effect->setProgress(value.toDouble()); });
        connect(animation, &QAbstractAnimation::finished, this, [this, part] {
            appearing_.erase(part);
            part->setGraphicsEffect(nullptr);
        });
        appearing_[part] = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    if (!animated || in <= 0) {
        part->setVisible(false);
        return;
    }
    // The part leaves the layout at once; a picture of it fades out in its place.
    const QPoint at = part->mapTo(column_, QPoint(0, 0));
    // Drawn without the window background a grab would paint under it.
    const qreal ratio = devicePixelRatioF();
    QPixmap picture((QSizeF(part->size()) * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    part->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* ghost = new Ghost(picture, at.y(), at.x() + part->width() / 2.0 - column_->width() / 2.0, this);
    part->setVisible(false);
    auto* effect = new Transition(scaleFrom);
    effect->setProgress(in);
    ghost->setGraphicsEffect(effect);
    auto* animation = new SpringAnimation(Spring::bar(), ghost);
    animation->setStartValue(in);
    animation->setEndValue(0.0);
    connect(animation, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant& value) { effect->setProgress(value.toDouble()); });
    connect(animation, &QAbstractAnimation::finished, this, [this, ghost] {
        std::erase(ghosts_, ghost);
        ghost->deleteLater();
        reportSize(true);
    });
    ghosts_.push_back(ghost);
    ghost->show();
    ghost->raise();
    animation->start();
}

void HUDContent::setRing(qreal width, bool animated) {
    if (width == ringTarget_) return;
    ringTarget_ = width;
    if (ring_) ring_->stop();
    if (!animated) {
        editor_->ring = width;
        editor_->update();
        return;
    }
    ring_ = new SpringAnimation(Spring::bar(), this);
    ring_->setStartValue(editor_->ring);
    ring_->setEndValue(width);
    connect(ring_, &QVariantAnimation::valueChanged, editor_, [this](const QVariant& value) {
        editor_->ring = value.toDouble();
        editor_->update();
    });
    ring_->start(QAbstractAnimation::DeleteWhenStopped);
}

void HUDContent::reportSize(bool animated) {
    // While a part fades out, the window keeps room for its picture.
    QSize size = column_->sizeHint() - QSize(0, tailHeight_);
    for (const Ghost* ghost : ghosts_)
        size = size.expandedTo(QSize(2 * ghost->reach(), ghost->top + ghost->height()));
    if (size == reported_) return;
    const bool first = !reported_.isValid();
    reported_ = size;
    // The window grows or shrinks with the spring, and the parts that stay, hung from its top centre, move
    // with it where it is pushed against a screen edge; a change while it moves carries on from where it is.
    const bool moving = sizeMotion_ && sizeMotion_->state() == QAbstractAnimation::Running;
    if (sizeMotion_) sizeMotion_->stop();
    if (first || appearance_.reduceMotion() || !(animated || moving)) {
        post(QSizeF(size));
        return;
    }
    sizeFrom_ = posted_;
    // A wider layout takes its width at once: the cards hang centred from the top, and a narrower window
    // would cut their rounded ends off while it grows.
    sizeFrom_.setWidth(std::max(sizeFrom_.width(), qreal(size.width())));
    sizeMotion_ = new SpringAnimation(Spring::bar(), this);
    sizeMotion_->setStartValue(0.0);
    sizeMotion_->setEndValue(1.0);
    connect(sizeMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal moved = value.toDouble();
        post(moved >= 1 ? QSizeF(reported_) : sizeFrom_ + (QSizeF(reported_) - sizeFrom_) * moved);
    });
    sizeMotion_->start(QAbstractAnimation::DeleteWhenStopped);
}

void HUDContent::post(QSizeF size) {
    if (size == posted_) return;
    posted_ = size;
    // Posted, never called inside layout: the panel moves the window on a later turn of the event loop.
    QMetaObject::invokeMethod(this, [this, size] { resize_(size); }, Qt::QueuedConnection);
}

void HUDContent::runNotice() {
    noticeKey_ = model_.status();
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
