#include "Platform/Linux/AtSpiGeometry.h"

#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiResolver.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/AtSpiRuntime.h"
#include "Platform/Linux/AtSpiWindows.h"

namespace Platform::Linux {

QString AtSpiGeometry::toplevelOf(const AtSpiElement& element, AtspiAccessible* accessible) {
    const auto key = std::make_pair(element.bus, element.path);
    if (const auto known = toplevels_.find(key); known != toplevels_.end()) return known->second;
    GRef<AtspiAccessible> current = GRef<AtspiAccessible>::share(accessible);
    for (int depth = 0; current && depth < 64 && AtSpiLiveCall::arm(); ++depth) {
        GRef<AtspiAccessible> parent = GRef<AtspiAccessible>::adopt(atspi_accessible_get_parent(current.get(), nullptr));
        if (!parent) break;
        if (roleOf(parent.get()).value_or(-1) == ATSPI_ROLE_APPLICATION) {
            if (!AtSpiLiveCall::arm()) break;
            const QString title = takeString(atspi_accessible_get_name(current.get(), nullptr));
            toplevels_[key] = title;
            return title;
        }
        current = std::move(parent);
    }
    return {};
}

void AtSpiGeometry::noteToplevel(const AtSpiElement& element, const QString& title) {
    if (toplevels_.size() > 20000) toplevels_.clear();
    toplevels_[std::make_pair(element.bus, element.path)] = title;
}

QPoint AtSpiGeometry::offsetFor(const AtSpiElement& element, AtspiAccessible* accessible) {
    if (!resolver_.isGtk4(element.bus)) return {};
    const std::optional<std::int32_t> pid = resolver_.pidOf(element.bus, accessible);
    if (!pid) return {};
    return windows_.origin(*pid, toplevelOf(element, accessible)).value_or(QPoint());
}

std::optional<QRect> AtSpiGeometry::frameOf(const AtSpiElement& element, AtspiAccessible* accessible, int role) {
    if (std::optional<QRect> frame = toplevelFrame(element, accessible, role)) return frame;
    return extentsFrame(element, accessible);
}

std::optional<QRect> AtSpiGeometry::extentsFrame(const AtSpiElement& element, AtspiAccessible* accessible) {
    const AtspiCoordType type = resolver_.isGtk4(element.bus) ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    return extentsOf(accessible, type, offsetFor(element, accessible));
}

// A top-level window's frame is that of the X window it is shown in, exactly as the window listing
// reports it (GTK 3 reports its frame with the window manager's decoration, GTK 4 a few pixels short).
// Nothing when `accessible` is no top-level window or its X window cannot be told.
std::optional<QRect> AtSpiGeometry::toplevelFrame(const AtSpiElement& element, AtspiAccessible* accessible, int role) {
    if (!AtSpiRoles::toplevel(role) || !AtSpiLiveCall::arm()) return std::nullopt;
    GRef<AtspiAccessible> parent = GRef<AtspiAccessible>::adopt(atspi_accessible_get_parent(accessible, nullptr));
    if (!parent || roleOf(parent.get()).value_or(-1) != ATSPI_ROLE_APPLICATION) return std::nullopt;
    const std::optional<std::int32_t> pid = resolver_.pidOf(element.bus, accessible);
    if (!pid || !AtSpiLiveCall::arm()) return std::nullopt;
    const QString title = takeString(atspi_accessible_get_name(accessible, nullptr));
    return listedFrame(*pid, title, role);
}

// An untitled popup (role window) must not take the frame of its application's only main window.
std::optional<QRect> AtSpiGeometry::listedFrame(std::int32_t pid, const QString& title, int role) {
    return windows_.frame(pid, title, role == ATSPI_ROLE_FRAME);
}

}  // namespace Platform::Linux
