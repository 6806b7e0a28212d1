#include "App/Overlay/PointerView.h"

#include "App/Overlay/CanvasView.h"
#include "App/Overlay/OverlayColors.h"
#include "App/Overlay/Shadow.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

QPainterPath arrowGlyph() {
    QPainterPath path;
    path.moveTo(-2, 1);
    path.cubicTo(-2.8, -1.5, -1, -2.8, 1, -2);  // the rounded tip
    path.lineTo(11, 1.6);
    path.quadTo(15.2, 4.5, 11, 6.8);
    path.quadTo(7, 7.3, 6.7, 11.3);
    path.quadTo(4.2, 15.6, 1.5, 11.3);
    path.closeSubpath();
    return path;
}

// The glyph with its shadow, drawn once: the image and where the tip lies in it.
struct Glyph {
    QImage image;
    QPointF tip;
};

const Glyph& glyph(bool solid) {
    static const Glyph drawn = [] {
        const QPainterPath path = arrowGlyph();
        const int margin = 8;
        const QRect box = path.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
        auto blank = [&box] {
            QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            return image;
        };
        QImage arrow = blank();
        {
            QPainter p(&arrow);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(-box.topLeft());
            p.setPen(QPen(Qt::white, 1.35, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
            p.setBrush(Qt::black);
            p.drawPath(path);
        }
        Glyph out{blank(), QPointF(-box.topLeft())};
        QPainter p(&out.image);
        // A shadow offset of -1.4 in the drawing's unflipped shadow space falls 1.4 points down the screen.
        p.drawImage(QPointF(0, 1.4), Shadow::of(arrow, OverlayColors::withAlpha(Qt::black, 0.48), 2.6));
        p.drawImage(0, 0, arrow);
        return out;
    }();
    static const Glyph solidified = [] {
        Glyph out = drawn;
        Shadow::solidify(out.image);
        return out;
    }();
    return solid ? solidified : drawn;
}

QFont labelFont() {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

PointerView::PointerView(QWidget* parent) : QWidget(parent) {
    resize(width, height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void PointerView::changed() {
    region_.reset();
    update();
}

void PointerView::setTip(const QPointF& tip) {
    if (tip == tip_) return;
    tip_ = tip;
    changed();
}

void PointerView::setAction(Tool action) {
    if (action == action_) return;
    action_ = action;
    if (arrived_) changed();
}

void PointerView::setArrived(bool arrived) {
    if (arrived == arrived_) return;
    arrived_ = arrived;
    changed();
}

QString PointerView::label(Tool action) {
    switch (action) {
    case Tool::find_element:
        return QStringLiteral("定位控件");
    case Tool::click_element:
    case Tool::click_coordinate:
        return QStringLiteral("点击");
    case Tool::type_text:
        return QStringLiteral("输入文字");
    case Tool::press_key:
        return QStringLiteral("快捷键");
    case Tool::scroll:
        return QStringLiteral("滚动");
    default:
        return QStringLiteral("移动指针");
    }
}

QRectF PointerView::labelBox() const {
    if (!arrived_) return {};
    const QPointF origin = tip_ + QPointF(tip_.x() > 100 ? -86 : 23, tip_.y() > 55 ? -31 : 32);
    return QRectF(origin, QSizeF(QFontMetricsF(labelFont()).horizontalAdvance(label(action_)) + 22, 25));
}

void PointerView::draw(QPainter& p) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool solid = CanvasView::onShapedCanvas(this);
    const Glyph& arrow = glyph(solid);
    p.drawImage(tip_ - arrow.tip, arrow.image);
    if (arrived_) {
        const QRectF box = labelBox();
        QPainterPath pill;
        pill.addRoundedRect(box, 12.5, 12.5);
        p.fillPath(pill, solid ? OverlayColors::withAlpha(OverlayColors::midnight(), 1) : OverlayColors::midnight());
        p.setFont(labelFont());
        p.setPen(Qt::white);
        // The text's line, 15 points high, starts 11 points in and 5 down.
        p.drawText(QRectF(box.topLeft() + QPointF(11, 5), QSizeF(box.width() - 11, 15)),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label(action_));
    }
    p.restore();
}

QRegion PointerView::drawnRegion() {
    if (region_) return *region_;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        draw(p);
    }
    region_ = Shadow::opaqueRegion(image);
    return *region_;
}

void PointerView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setClipRegion(event->region());
    draw(p);
}
