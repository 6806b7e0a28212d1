#include "App/HUD/Glyphs.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace Glyphs {

namespace {

using Draw = std::function<void(QPainter&, qreal s)>;

struct Entry {
    QStringList theme;
    Draw draw;  // in a square of side s, pen and brush already in the glyph's colour
};

QPen stroke(QPainter& p, qreal width) {
    QPen pen(p.brush().color(), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

// While it lives, the painter strokes in the glyph's colour with `width` and fills nothing.
class Outline {
public:
    Outline(QPainter& p, qreal width) : p_(p) {
        p_.save();
        p_.setPen(stroke(p_, width));
        p_.setBrush(Qt::NoBrush);
    }
    ~Outline() { p_.restore(); }
    Outline(const Outline&) = delete;
    Outline& operator=(const Outline&) = delete;

private:
    QPainter& p_;
};

void line(QPainter& p, qreal w, std::initializer_list<QPointF> points) {
    const Outline outline(p, w);
    QPainterPath path;
    auto it = points.begin();
    path.moveTo(*it);
    for (++it; it != points.end(); ++it) path.lineTo(*it);
    p.drawPath(path);
}

// The filled circle a ".circle.fill" glyph cuts its mark out of.
QPainterPath disc(qreal s) {
    QPainterPath circle;
    circle.addEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    return circle;
}

void diagonalArrows(QPainter& p, qreal s, bool outward) {
    const qreal w = s * 0.1;
    const QPointF a(s * 0.2, s * 0.2), b(s * 0.8, s * 0.8), ia(s * 0.43, s * 0.43), ib(s * 0.57, s * 0.57);
    line(p, w, {a, ia});
    line(p, w, {b, ib});
    const QPointF tipA = outward ? a : ia, tipB = outward ? b : ib;
    const qreal d = outward ? s * 0.22 : -s * 0.22;
    line(p, w, {tipA + QPointF(d, 0), tipA, tipA + QPointF(0, d)});
    line(p, w, {tipB - QPointF(d, 0), tipB, tipB - QPointF(0, d)});
}

const std::map<QString, Entry>& table() {
    static const std::map<QString, Entry> entries{
        {QStringLiteral("stop.fill"),
         {{QStringLiteral("media-playback-stop")},
          [](QPainter& p, qreal s) { p.drawRoundedRect(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), s * 0.12, s * 0.12); }}},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"),
         {{QStringLiteral("view-fullscreen")}, [](QPainter& p, qreal s) { diagonalArrows(p, s, true); }}},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"),
         {{QStringLiteral("view-restore")}, [](QPainter& p, qreal s) { diagonalArrows(p, s, false); }}},
        {QStringLiteral("chevron.up"),
         {{QStringLiteral("pan-up"), QStringLiteral("go-up")},
          [](QPainter& p, qreal s) { line(p, s * 0.12, {{s * 0.2, s * 0.66}, {s * 0.5, s * 0.34}, {s * 0.8, s * 0.66}}); }}},
        {QStringLiteral("ellipsis"),
         {{QStringLiteral("view-more-horizontal"), QStringLiteral("view-more")},
          [](QPainter& p, qreal s) {
              for (qreal x : {0.2, 0.5, 0.8}) p.drawEllipse(QPointF(s * x, s * 0.5), s * 0.08, s * 0.08);
          }}},
        {QStringLiteral("stop.circle.fill"),
         {{QStringLiteral("media-record")},
          [](QPainter& p, qreal s) {
              QPainterPath square;
              square.addRoundedRect(QRectF(s * 0.34, s * 0.34, s * 0.32, s * 0.32), s * 0.05, s * 0.05);
              p.drawPath(disc(s).subtracted(square));
          }}},
        {QStringLiteral("mic"),
         {{QStringLiteral("audio-input-microphone")},
          [](QPainter& p, qreal s) {
              const Outline outline(p, s * 0.08);
              p.drawRoundedRect(QRectF(s * 0.36, s * 0.08, s * 0.28, s * 0.5), s * 0.14, s * 0.14);
              p.drawArc(QRectF(s * 0.22, s * 0.24, s * 0.56, s * 0.5), 180 * 16, 180 * 16);
              p.drawLine(QPointF(s * 0.5, s * 0.74), QPointF(s * 0.5, s * 0.9));
          }}},
        {QStringLiteral("arrow.up"),
         {{QStringLiteral("go-up")},
          [](QPainter& p, qreal s) {
              line(p, s * 0.13, {{s * 0.5, s * 0.86}, {s * 0.5, s * 0.16}});
              line(p, s * 0.13, {{s * 0.2, s * 0.44}, {s * 0.5, s * 0.14}, {s * 0.8, s * 0.44}});
          }}},
        {QStringLiteral("xmark"),
         {{QStringLiteral("window-close")},
          [](QPainter& p, qreal s) {
              line(p, s * 0.11, {{s * 0.22, s * 0.22}, {s * 0.78, s * 0.78}});
              line(p, s * 0.11, {{s * 0.78, s * 0.22}, {s * 0.22, s * 0.78}});
          }}},
        {QStringLiteral("checkmark.circle.fill"),
         {{QStringLiteral("emblem-ok"), QStringLiteral("object-select")},
          [](QPainter& p, qreal s) {
              QPainterPath tick;
              tick.moveTo(s * 0.3, s * 0.52);
              tick.lineTo(s * 0.45, s * 0.66);
              tick.lineTo(s * 0.71, s * 0.36);
              QPainterPathStroker stroker;
              stroker.setWidth(s * 0.1);
              stroker.setCapStyle(Qt::RoundCap);
              stroker.setJoinStyle(Qt::RoundJoin);
              p.drawPath(disc(s).subtracted(stroker.createStroke(tick)));
          }}},
        {QStringLiteral("pencil.tip"),
         {{QStringLiteral("document-edit")},
          [](QPainter& p, qreal s) {
              // A pencil's sharpened end: the wooden cone with the lead at its point, above the shaft.
              QPainterPath cone;
              cone.moveTo(s * 0.5, s * 0.06);
              cone.lineTo(s * 0.74, s * 0.58);
              cone.lineTo(s * 0.26, s * 0.58);
              cone.closeSubpath();
              QPainterPath lead;
              lead.moveTo(s * 0.5, s * 0.06);
              lead.lineTo(s * 0.6, s * 0.28);
              lead.lineTo(s * 0.4, s * 0.28);
              lead.closeSubpath();
              QPainterPath shaft;
              shaft.addRect(QRectF(s * 0.26, s * 0.66, s * 0.48, s * 0.28));
              p.drawPath(cone.subtracted(lead.translated(0, s * 0.04)) | lead | shaft);
          }}},
        {QStringLiteral("eraser"),
         {{QStringLiteral("edit-clear")},
          [](QPainter& p, qreal s) {
              {
                  const Outline outline(p, s * 0.08);
                  p.translate(s * 0.5, s * 0.5);
                  p.rotate(-40);
                  p.drawRoundedRect(QRectF(-s * 0.38, -s * 0.17, s * 0.76, s * 0.34), s * 0.06, s * 0.06);
                  p.drawLine(QPointF(-s * 0.05, -s * 0.17), QPointF(-s * 0.05, s * 0.17));
              }
              line(p, s * 0.07, {{s * 0.45, s * 0.9}, {s * 0.9, s * 0.9}});
          }}},
        {QStringLiteral("list.bullet"),
         {{QStringLiteral("view-list-bullet"), QStringLiteral("view-list"), QStringLiteral("format-justify-left")},
          [](QPainter& p, qreal s) {
              for (qreal y : {0.24, 0.5, 0.76}) {
                  p.drawEllipse(QPointF(s * 0.16, s * y), s * 0.07, s * 0.07);
                  line(p, s * 0.09, {{s * 0.36, s * y}, {s * 0.88, s * y}});
              }
          }}},
        {QStringLiteral("gearshape"),
         {{QStringLiteral("emblem-system"), QStringLiteral("preferences-system")},
          [](QPainter& p, qreal s) {
              QPainterPath gear;
              const QPointF c(s * 0.5, s * 0.5);
              for (int i = 0; i < 8; ++i) {
                  QPainterPath tooth;
                  tooth.addRoundedRect(QRectF(-s * 0.08, -s * 0.46, s * 0.16, s * 0.2), s * 0.03, s * 0.03);
                  gear |= QTransform().translate(c.x(), c.y()).rotate(i * 45).map(tooth);
              }
              QPainterPath ring;
              ring.addEllipse(c, s * 0.32, s * 0.32);
              QPainterPath hole;
              hole.addEllipse(c, s * 0.13, s * 0.13);
              p.drawPath((gear | ring).subtracted(hole));
          }}},
        {QStringLiteral("hand.tap"),
         {{QStringLiteral("input-touchpad")},
          [](QPainter& p, qreal s) {
              const Outline outline(p, s * 0.08);
              p.drawArc(QRectF(s * 0.24, s * 0.04, s * 0.4, s * 0.4), 20 * 16, 140 * 16);
              p.drawRoundedRect(QRectF(s * 0.36, s * 0.22, s * 0.16, s * 0.44), s * 0.08, s * 0.08);
              p.drawRoundedRect(QRectF(s * 0.28, s * 0.5, s * 0.48, s * 0.42), s * 0.14, s * 0.14);
          }}},
    };
    return entries;
}

// Keeps the icon's shape and paints it in one colour.
QPixmap tinted(QPixmap source, const QColor& colour) {
    QPainter p(&source);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(source.rect(), colour);
    return source;
}

}  // namespace

QStringList themeNames(const QString& symbol) {
    const auto found = table().find(symbol);
    return found == table().end() ? QStringList() : found->second.theme;
}

QString themeIcon(const QString& symbol) {
    for (const QString& name : themeNames(symbol))
        for (const QString& candidate : {name + QStringLiteral("-symbolic"), name})
            if (QIcon::hasThemeIcon(candidate)) return candidate;
    return {};
}

QPixmap pixmap(const QString& symbol, qreal pixels, const QColor& colour, qreal ratio) {
    const auto found = table().find(symbol);
    if (found == table().end()) return {};
    const int side = qMax(1, qRound(pixels * ratio));
    if (const QString name = themeIcon(symbol); !name.isEmpty()) {
        QPixmap icon = QIcon::fromTheme(name).pixmap(QSize(side, side));
        if (!icon.isNull()) {
            if (icon.width() != side) icon = icon.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            icon = tinted(icon, colour);
            icon.setDevicePixelRatio(ratio);
            return icon;
        }
    }
    QPixmap drawn(side, side);
    drawn.fill(Qt::transparent);
    QPainter p(&drawn);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    found->second.draw(p, side);
    p.end();
    drawn.setDevicePixelRatio(ratio);
    return drawn;
}

}  // namespace Glyphs
