#include "App/HUD/HUDModePicker.h"

#include "App/HUD/HUDStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

namespace HUDParts {

class ModePicker::Segment : public QAbstractButton {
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

ModePicker::ModePicker(QWidget* parent) : QWidget(parent) {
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

void ModePicker::show(RunMode mode) {
    for (auto& [m, segment] : segments_) segment->setChecked(m == mode);
}

void ModePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(HUDStyle::quaternary(palette()));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

}  // namespace HUDParts
