#include "App/HUD/HUDRunningView.h"

#include "App/HUD/Beacon.h"
#include "App/HUD/Frost.h"
#include "App/HUD/GlyphButton.h"
#include "App/HUD/HUDContent.h"
#include "App/HUD/HUDGrip.h"
#include "App/HUD/HUDStyle.h"

#include <QHBoxLayout>
#include <QPainter>

namespace HUDParts {

RunningView::RunningView(Platform::Appearance& appearance, QWidget* parent) : QWidget(parent) {
    pill = new FrostCard(15, appearance, this);
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(11, 0, 6, 0);
    row->setSpacing(6);
    status = new StatusButton(pill);
    status->setToolTip(QStringLiteral("查看任务记录"));
    stop = GlyphButton::make({17, 17}, 7, QStringLiteral("stop.fill"), QStringLiteral("停止任务 Shift+Super+Esc"),
                             QStringLiteral("停止"), pill);
    stop->setSymbol(QStringLiteral("stop.fill"), HUDStyle::background);
    stop->setCircle(17, HUDStyle::primary);
    row->addWidget(status, 0, Qt::AlignVCenter);
    row->addWidget(stop, 0, Qt::AlignVCenter);
    pill->setFixedHeight(29);
    beacon = new Beacon(appearance, this);
    // Over the mark, not inside it: the mark is left out of accessibility, the handle is not.
    grip = new HUDGrip(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RunningView::setStatus(const QString& shown) {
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

RunningView::StatusButton::StatusButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(HUDStyle::systemFont(11, QFont::DemiBold));
    setFocusPolicy(Qt::NoFocus);
}

void RunningView::StatusButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(HUDStyle::primary(palette()));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}

}  // namespace HUDParts
