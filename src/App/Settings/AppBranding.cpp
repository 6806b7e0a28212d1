#include "App/Settings/AppBranding.h"

#include "App/HUD/Bloom.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace AppBranding {

std::optional<QString> buildVersion() {
#ifdef TALVORIN_BUILD_VERSION
    const QString stamp = QStringLiteral(TALVORIN_BUILD_VERSION);
    if (!stamp.isEmpty()) return stamp;
#endif
    return std::nullopt;
}

namespace {

// The command bar's running mark on a light tile, for a program that has no icon file of its own.
QPixmap drawnMark(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 0, size);
    tile.setColorAt(0, QColor(246, 249, 255));
    tile.setColorAt(1, QColor(214, 228, 250));
    p.fillRect(pixmap.rect(), tile);
    const QRectF mark(size * 0.14, size * 0.14, size * 0.72, size * 0.72);
    QLinearGradient fill(mark.topLeft(), mark.bottomLeft());
    fill.setColorAt(0, QColor::fromRgbF(0.61f, 0.96f, 1.0f));
    fill.setColorAt(1, QColor::fromRgbF(0.19f, 0.54f, 1.0f));
    p.fillPath(Bloom::path(mark), fill);
    p.setPen(QPen(QColor(255, 255, 255, 230), size / 64.0));
    p.drawPath(Bloom::path(mark));
    return pixmap;
}

}  // namespace

QIcon icon() {
    const QIcon own = QGuiApplication::windowIcon();
    if (!own.isNull()) return own;
    QIcon drawn;
    for (int size : {64, 128, 256}) drawn.addPixmap(drawnMark(size));
    return drawn;
}

}  // namespace AppBranding
