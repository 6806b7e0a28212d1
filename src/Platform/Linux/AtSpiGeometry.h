#pragma once

// Where elements lie on the screen, with the toolkits' faults mended: GTK 4 reports extents relative to
// the top-level window, and a top-level window's own extents are not those of its X window. Callers hold
// the libatspi lock.

#include "Platform/Linux/AtSpiElement.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace Platform::Linux {

class AtSpiResolver;
class AtSpiWindows;

class AtSpiGeometry {
public:
    AtSpiGeometry(AtSpiResolver& resolver, AtSpiWindows& windows) : resolver_(resolver), windows_(windows) {}

    // The title of the top-level window an element lies in.
    QString toplevelOf(const AtSpiElement& element, AtspiAccessible* accessible);
    // Records the top-level window of an element found below a known one.
    void noteToplevel(const AtSpiElement& element, const QString& title);
    // What to add to the element's extents to get screen coordinates.
    QPoint offsetFor(const AtSpiElement& element, AtspiAccessible* accessible);
    // The element's frame on the screen; `role` is its AtspiRole.
    std::optional<QRect> frameOf(const AtSpiElement& element, AtspiAccessible* accessible, int role);
    // The frame the window listing gives `pid`'s top-level window `title` of `role`.
    std::optional<QRect> listedFrame(std::int32_t pid, const QString& title, int role);

private:
    std::optional<QRect> extentsFrame(const AtSpiElement& element, AtspiAccessible* accessible);
    std::optional<QRect> toplevelFrame(const AtSpiElement& element, AtspiAccessible* accessible, int role);

    AtSpiResolver& resolver_;
    AtSpiWindows& windows_;
    std::map<std::pair<QByteArray, QByteArray>, QString> toplevels_;
};

}  // namespace Platform::Linux
