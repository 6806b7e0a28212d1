#pragma once

// Typed reads of one accessibility attribute through the installed accessibility service. An unreadable or
// absent attribute, a value of another type, an empty element and a missing service all read as nullopt
// ("" for text, no frame), never as an error.

#include "Platform/Accessibility.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <type_traits>
#include <variant>

namespace Attribute {

std::optional<AXValue> read(const AXUIElementRef& element, const QString& name);

// The value when it holds a T; an element-valued attribute that names no element reads as nullopt.
template <class T>
std::optional<T> get(const AXUIElementRef& element, const QString& name) {
    const std::optional<AXValue> value = read(element, name);
    const T* typed = value ? std::get_if<T>(&*value) : nullptr;
    if (!typed) return std::nullopt;
    if constexpr (std::is_same_v<T, AXUIElementRef>)
        if (!*typed) return std::nullopt;
    return *typed;
}

QString text(const AXUIElementRef& element, const QString& name);

// "AXPosition" and "AXSize" together.
std::optional<QRectF> frame(const AXUIElementRef& element);

}  // namespace Attribute
