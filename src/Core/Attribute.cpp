#include "Core/Attribute.h"

#include "Platform/Services.h"

namespace Attribute {

std::optional<AXValue> read(const AXUIElementRef& element, const QString& name) {
    Platform::Accessibility* ax = Platform::services().accessibility;
    if (!ax || !element) return std::nullopt;
    return ax->copy(element, name);
}

QString text(const AXUIElementRef& element, const QString& name) { return get<QString>(element, name).value_or(QString()); }

std::optional<QRectF> frame(const AXUIElementRef& element) {
    const std::optional<QPointF> origin = get<QPointF>(element, QStringLiteral("AXPosition"));
    const std::optional<QSizeF> extent = get<QSizeF>(element, QStringLiteral("AXSize"));
    if (!origin || !extent) return std::nullopt;
    return QRectF(*origin, *extent);
}

}  // namespace Attribute
