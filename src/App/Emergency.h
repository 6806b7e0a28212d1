#pragma once

// The two system-wide hot keys. Pressing one only posts a notification on the default center; the run
// controller, which owns this registrar, turns it into a call. A key held down posts once, however often
// the keyboard repeats it, and again only after it came up.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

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

    // Hot key `id` went down or came up. A press posts its notification (the bar's key toggles it, every
    // other id stops) unless the key is still down from an earlier press.
    void handle(std::uint32_t id, bool down);

    // The ids registered, none until then.
    std::optional<std::uint32_t> ref;
    std::optional<std::uint32_t> hudRef;

private:
    std::set<std::uint32_t> held_;
    // The registrar's handler holds this weakly: a key reported after the keys' owner is gone does nothing.
    std::shared_ptr<Emergency*> self_ = std::make_shared<Emergency*>(this);
};
