#include "App/HUD/HUDToolsRow.h"

#include "App/HUD/GlyphButton.h"
#include "App/HUD/HUDModePicker.h"

#include <QHBoxLayout>

namespace HUDParts {

ToolsRow::ToolsRow(Platform::Appearance& appearance, QWidget* parent) : FrostCard(18, appearance, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(9);
    picker = new ModePicker(this);
    annotate = GlyphButton::make({24, 24}, 15, QStringLiteral("pencil.tip"), QStringLiteral("手动批注"),
                                 QStringLiteral("手动批注"), this);
    clear = GlyphButton::make({24, 24}, 15, QStringLiteral("eraser"), QStringLiteral("清除标记"), QStringLiteral("清除标记"), this);
    log = GlyphButton::make({24, 24}, 15, QStringLiteral("list.bullet"), QStringLiteral("任务记录"), QStringLiteral("任务记录"), this);
    settings = GlyphButton::make({24, 24}, 15, QStringLiteral("gearshape"), QStringLiteral("设置"), QStringLiteral("设置"), this);
    row->addWidget(picker, 0, Qt::AlignVCenter);
    for (QWidget* button : {static_cast<QWidget*>(annotate), static_cast<QWidget*>(clear), static_cast<QWidget*>(log),
                            static_cast<QWidget*>(settings)})
        row->addWidget(button, 0, Qt::AlignVCenter);
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

}  // namespace HUDParts
