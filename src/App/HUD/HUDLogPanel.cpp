#include "App/HUD/HUDLogPanel.h"

#include "App/HUD/GlyphButton.h"
#include "App/HUD/HUDStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace HUDParts {

LogPanel::LogPanel(Platform::Appearance& appearance, QWidget* parent) : FrostCard(18, appearance, parent) {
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
    collapse = GlyphButton::make({18, 18}, 10, QStringLiteral("xmark"), QString(), QStringLiteral("收起记录"), this);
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

void LogPanel::setLines(const QStringList& logs) {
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

void LogPanel::scrollToBottom() {
    pinned_ = true;
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
}

}  // namespace HUDParts
