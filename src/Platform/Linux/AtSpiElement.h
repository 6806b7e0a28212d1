#pragma once

#include "Platform/Accessibility.h"
#include "Platform/Linux/AtSpiGlib.h"
#include "Platform/Linux/AtSpiPrefetch.h"
#include "Platform/Linux/AtSpiRuntime.h"

#include <atspi/atspi.h>

#include <QByteArray>
#include <QRect>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace Platform::Linux {

// One accessible object, named by its application's bus name and its object path. An element that came
// from a bulk fetch has no libatspi object yet; `ancestry` finds it again from the application's root
// when a live call needs one.
class AtSpiElement final : public ElementImpl {
public:
    enum class Kind { Object, SystemWide };

    AtSpiElement() : kind(Kind::SystemWide) {}
    AtSpiElement(QByteArray busName, QByteArray objectPath, AtSpiAncestry steps = nullptr)
        : kind(Kind::Object), bus(std::move(busName)), path(std::move(objectPath)), ancestry(std::move(steps)) {}

    bool same(const ElementImpl& other) const override {
        const auto* element = dynamic_cast<const AtSpiElement*>(&other);
        return element && element->kind == kind && element->bus == bus && element->path == path;
    }

    const Kind kind;
    const QByteArray bus;
    const QByteArray path;
    const AtSpiAncestry ancestry;
    // The connection to the accessibility bus the element was found on; it names nothing on another.
    const std::uint64_t generation = atspiGeneration();

    // Guarded by the backend's libatspi lock.
    mutable GRef<AtspiAccessible> live;
    // Messaging timeout in milliseconds for calls on this element; 0 = the default.
    mutable std::atomic<int> timeoutMs{0};
    // The AtspiRole once read; -1 before. An object keeps its role.
    mutable std::atomic<int> role{-1};
    // The last live read of the element failed.
    mutable std::atomic<bool> failed{false};
    // The frame a live read found moments ago, for the read of the other half of the pair (position, size)
    // that follows it; guarded by the libatspi lock.
    mutable std::optional<QRect> lastFrame;
    mutable std::chrono::steady_clock::time_point lastFrameRead;
};

}  // namespace Platform::Linux
