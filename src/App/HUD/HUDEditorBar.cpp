#include "App/HUD/HUDEditorBar.h"

#include "App/HUD/GlyphButton.h"
#include "App/HUD/HUDGoalField.h"
#include "App/HUD/HUDGrip.h"
#include "App/HUD/HUDMotion.h"
#include "App/HUD/HUDStyle.h"

#include <QHBoxLayout>
#include <QPainter>

namespace HUDParts {

namespace {
const QColor focusRing = QColor::fromRgbF(0.47f, 0.64f, 0.98f);
}

EditorBar::EditorBar(Platform::Appearance& appearance, QWidget* parent) : FrostCard(19, appearance, parent) {
    row = new QHBoxLayout(this);
    row->setSpacing(4);
    field = new GoalField(this);
    row->addWidget(field, 1, Qt::AlignVCenter);
    width = GlyphButton::make({21, 25}, 11, QStringLiteral("arrow.up.left.and.arrow.down.right"),
                              QStringLiteral("加宽输入条"), QStringLiteral("切换输入条宽度"), this);
    tools = GlyphButton::make({21, 25}, 13, QStringLiteral("ellipsis"), QStringLiteral("模式、批注、记录与设置"),
                              QStringLiteral("更多工具"), this);
    mic = GlyphButton::make({24, 26}, 15, QStringLiteral("mic"), QStringLiteral("语音输入"), QStringLiteral("语音输入"), this);
    run = GlyphButton::make({24, 24}, 13, QStringLiteral("arrow.up"), QStringLiteral("执行 Ctrl+↩"), QStringLiteral("执行"), this);
    run->setSymbol(QStringLiteral("arrow.up"), HUDStyle::background);
    run->setCircle(24, HUDStyle::primary);
    for (QWidget* button : {static_cast<QWidget*>(width), static_cast<QWidget*>(tools), static_cast<QWidget*>(mic),
                            static_cast<QWidget*>(run)})
        row->addWidget(button, 0, Qt::AlignVCenter);
    grip = new HUDGrip(this);
    grip->setFixedSize(14, 22);
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void EditorBar::setPadding(bool empty) { row->setContentsMargins(16, 7, empty ? 8 : 7, 7); }

void EditorBar::setRing(qreal width, bool animated) {
    if (width == ringTarget_) return;
    ringTarget_ = width;
    if (ringMotion_) ringMotion_->stop();
    if (!animated) {
        ring_ = width;
        update();
        return;
    }
    ringMotion_ = new SpringAnimation(Spring::bar(), this);
    ringMotion_->setStartValue(ring_);
    ringMotion_->setEndValue(width);
    connect(ringMotion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        ring_ = value.toDouble();
        update();
    });
    ringMotion_->start(QAbstractAnimation::DeleteWhenStopped);
}

bool EditorBar::ringMoving() const { return ringMotion_ && ringMotion_->state() == QAbstractAnimation::Running; }

void EditorBar::paintEvent(QPaintEvent* event) {
    FrostCard::paintEvent(event);
    if (ring_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(focusRing, ring_));
    p.setBrush(Qt::NoBrush);
    const qreal half = ring_ / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 19 - half, 19 - half);
}

void EditorBar::resizeEvent(QResizeEvent* event) {
    FrostCard::resizeEvent(event);
    grip->move(0, (height() - grip->height()) / 2);
    grip->raise();
}

}  // namespace HUDParts
