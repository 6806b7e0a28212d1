#pragma once

// Typed reads of one libatspi object, each a single call. Callers hold the libatspi lock. A failed read of
// extents or text counts against the live use in force (AtSpiLiveCall::failure()).

#include "Platform/Linux/AtSpiGlib.h"

#include <atspi/atspi.h>

#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

namespace Platform::Linux {

// The bus name of the application serving `accessible`, and its object path; empty when unknown.
QByteArray busOf(AtspiAccessible* accessible);
QByteArray pathOf(AtspiAccessible* accessible);

// Bit n set for AtspiStateType n; nullopt when the call fails (a dead element fails it).
std::optional<std::uint64_t> statesOf(AtspiAccessible* accessible);
// nullopt when the call fails (a dead element fails it).
std::optional<int> roleOf(AtspiAccessible* accessible);
// The object attributes; nullopt when the call fails.
std::optional<QHash<QString, QString>> attributesOf(AtspiAccessible* accessible);
// The element's extents plus `offset`; nullopt without a component, on failure, or for the placeholder
// GTK 3 gives hidden widgets.
std::optional<QRect> extentsOf(AtspiAccessible* accessible, AtspiCoordType type, QPoint offset);
// The whole text of a text interface; nullopt when the call fails.
std::optional<QString> textOf(AtspiText* text);

// AT-SPI counts characters (code points); the core counts UTF-16 code units.
qint64 unitsBefore(const QString& text, qint64 characters);
qint64 charactersBefore(const QString& text, qint64 units);

}  // namespace Platform::Linux
