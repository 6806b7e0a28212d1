#pragma once

// The two system-wide hot keys. Pressing one only posts a notification on the default center; the main
// window turns it into a controller call, so the keys do nothing while nobody listens.

#include <QString>

#include <cstdint>
#include <optional>

namespace Platform {
class HotKeys;
}

class Emergency {
public:
    static inline const QString emergencyStop = QStringLiteral("EmergencyStop");
    static inline const QString toggleHUD = QStringLiteral("ToggleHUD");

    static constexpr std::uint32_t stopId = 1;  // Shift+Command+Esc (Shift+Super+Escape on X11)
    static constexpr std::uint32_t hudId = 2;   // Control+Space

    // Registers both keys with `hotKeys`; without a registrar, or when its handler cannot be installed,
    // there are silently no hot keys. A key another client holds stays unregistered; the other still works.
    explicit Emergency(Platform::HotKeys* hotKeys);
    Emergency(const Emergency&) = delete;
    Emergency& operator=(const Emergency&) = delete;

    // The notification a press of hot key `id` posts: the bar's key toggles it, every other id stops.
    static void handle(std::uint32_t id);

    // The ids registered, none until then.
    std::optional<std::uint32_t> ref;
    std::optional<std::uint32_t> hudRef;
};
