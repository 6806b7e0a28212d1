#include "App/HUD/HUDNoticePill.h"

#include "App/HUD/Frost.h"
#include "App/HUD/HUDStyle.h"

#include <QPainter>

namespace HUDParts {

NoticePill::NoticePill(Platform::Appearance& appearance, QWidget* parent)
    : QAbstractButton(parent), appearance_(appearance) {
    setFont(HUDStyle::callout());
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void NoticePill::setNotice(const QString& text) {
    setText(text);
    setAccessibleName(text);
    setFixedSize(sizeHint());
    update();
}

QSize NoticePill::sizeHint() const {
    const QRect box = fontMetrics().boundingRect(QRect(0, 0, maxText, 1000), Qt::TextWordWrap, text());
    const int twoLines = 2 * fontMetrics().lineSpacing();
    return {qMin(box.width(), maxText) + 24, qMin(box.height(), twoLines) + 12};
}

void NoticePill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Frost::paint(p, QRectF(rect()), radius, palette(), appearance_);
    p.setPen(HUDStyle::primary(palette()));
    const QRect inner = rect().adjusted(12, 6, -12, -6);
    QString shown = text();
    // Cut to two lines: elide what does not fit the second.
    const QRect needed = fontMetrics().boundingRect(QRect(0, 0, inner.width(), 1000), Qt::TextWordWrap, shown);
    if (needed.height() > inner.height())
        shown = fontMetrics().elidedText(shown, Qt::ElideRight, inner.width() * 2 - fontMetrics().averageCharWidth() * 2);
    p.drawText(inner, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace HUDParts
