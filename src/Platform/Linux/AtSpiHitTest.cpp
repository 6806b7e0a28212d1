#include "Platform/Linux/AtSpiHitTest.h"

#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiResolver.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/AtSpiRuntime.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Platform::Linux {

namespace {

constexpr int hitDepth = 40;

// The child of `parent` the toolkit reports at `point`; null when none or `parent` itself.
GRef<AtspiAccessible> childAt(AtspiAccessible* parent, QPoint point, AtspiCoordType type) {
    GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(parent));
    if (!component) return {};
    GErrorSlot error;
    GRef<AtspiAccessible> child = GRef<AtspiAccessible>::adopt(
        atspi_component_get_accessible_at_point(component.get(), point.x(), point.y(), type, error.out()));
    if (error || !child || pathOf(child.get()) == pathOf(parent)) return {};
    return child;
}

// A toolkit answers the point query only with a child whose own extents contain the point, so a child
// without extents (GTK 3's notebook page while the tabs are hidden) hides everything below it. Searches
// below such children, breadth first and bounded, for the first showing element that contains the point.
GRef<AtspiAccessible> belowFrameless(AtspiAccessible* parent, QPoint point, AtspiCoordType type, bool gtk4) {
    constexpr int maxDepth = 6;
    constexpr int maxVisited = 96;
    std::vector<std::pair<GRef<AtspiAccessible>, int>> queue;
    auto enqueueChildren = [&](AtspiAccessible* of, int depth) {
        GErrorSlot error;
        const gint count = std::min(atspi_accessible_get_child_count(of, error.out()), AtSpiResolver::maxChildren);
        for (gint i = 0; i < count && static_cast<int>(queue.size()) < maxVisited; ++i)
            if (GRef<AtspiAccessible> child =
                    GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(of, i, nullptr)))
                queue.emplace_back(std::move(child), depth);
    };
    enqueueChildren(parent, 1);
    for (std::size_t next = 0; next < queue.size() && AtSpiLiveCall::arm(); ++next) {
        AtspiAccessible* candidate = queue[next].first.get();
        const int depth = queue[next].second;
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(candidate));
        if (!component) continue;
        const std::optional<QRect> frame = extentsOf(candidate, type, QPoint());
        if (frame && !frame->isEmpty()) {
            if (frame->contains(point) && (gtk4 || AtSpiRoles::has(statesOf(candidate).value_or(0), ATSPI_STATE_SHOWING)))
                return std::move(queue[next].first);
            continue;
        }
        if (depth < maxDepth) enqueueChildren(candidate, depth + 1);
    }
    return {};
}

}  // namespace

GRef<AtspiAccessible> hitTest(AtspiAccessible* window, QPoint point, AtspiCoordType type, bool gtk4) {
    GRef<AtspiAccessible> hit;
    AtspiAccessible* searched = window;
    for (int depth = 0; depth < hitDepth && AtSpiLiveCall::arm(); ++depth) {
        GRef<AtspiAccessible> deeper = childAt(searched, point, type);
        if (!deeper) deeper = belowFrameless(searched, point, type, gtk4);
        if (!deeper) break;
        hit = std::move(deeper);
        searched = hit.get();
    }
    return hit;
}

}  // namespace Platform::Linux
