#include "Platform/Linux/AtSpiFocus.h"

#include "Platform/Linux/AtSpiReads.h"
#include "Platform/Linux/AtSpiResolver.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/AtSpiRuntime.h"

#include <algorithm>

namespace Platform::Linux {

AXUIElementRef AtSpiFocus::focusedElement(const AtSpiElement& application) {
    if (const auto tracked = runtime_.focused.find(application.bus); tracked != runtime_.focused.end()) {
        AtspiAccessible* candidate = tracked->second.get();
        if (AtSpiRoles::has(statesOf(candidate).value_or(0), ATSPI_STATE_FOCUSED) && roleOf(candidate))
            return AXUIElementRef(resolver_.wrap(GRef<AtspiAccessible>::share(candidate).release()));
    }
    if (!bus_) return {};
    const int timeoutMs = application.timeoutMs.load() > 0 ? application.timeoutMs.load() : 3000;
    std::optional<QHash<QByteArray, AtSpiItem>> items = fetchItems(bus_, application.bus, timeoutMs);
    if (!items) return {};
    for (const AtSpiItem& item : std::as_const(*items)) {
        if (!AtSpiRoles::has(item.states, ATSPI_STATE_FOCUSED) || AtSpiRoles::toplevel(item.role) ||
            item.role == ATSPI_ROLE_APPLICATION)
            continue;
        return AXUIElementRef(
            std::make_shared<AtSpiElement>(application.bus, item.path, AtSpiResolver::ancestryIn(*items, item.path)));
    }
    return {};
}

AXUIElementRef AtSpiFocus::focusedWindow(AtspiAccessible* application) {
    // The window found or announced active last, while it still says it is: one call instead of the
    // application's windows one by one, each with its role and states.
    const QByteArray bus = busOf(application);
    if (const auto known = runtime_.activeWindow.find(bus); known != runtime_.activeWindow.end()) {
        AtspiAccessible* candidate = known->second.get();
        if (AtSpiRoles::has(statesOf(candidate).value_or(0), ATSPI_STATE_ACTIVE))
            return AXUIElementRef(resolver_.wrap(GRef<AtspiAccessible>::share(candidate).release()));
        if (AtSpiLiveCall::spent()) return {};
    }
    GErrorSlot error;
    const gint count = std::min(atspi_accessible_get_child_count(application, error.out()), AtSpiResolver::maxChildren);
    if (error) return {};
    GRef<AtspiAccessible> showing;
    for (gint i = 0; i < count && AtSpiLiveCall::arm(); ++i) {
        GRef<AtspiAccessible> child =
            GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(application, i, nullptr));
        if (!child || !AtSpiRoles::toplevel(roleOf(child.get()).value_or(-1))) continue;
        const std::uint64_t states = statesOf(child.get()).value_or(0);
        if (AtSpiRoles::has(states, ATSPI_STATE_ACTIVE)) {
            runtime_.activeWindow[bus] = GRef<AtspiAccessible>::share(child.get());
            return AXUIElementRef(resolver_.wrap(child.release()));
        }
        if (!showing && AtSpiRoles::has(states, ATSPI_STATE_SHOWING)) showing = std::move(child);
    }
    if (showing) return AXUIElementRef(resolver_.wrap(showing.release()));
    return {};
}

}  // namespace Platform::Linux
