#pragma once

#include "Platform/Appearance.h"

namespace Platform::Linux {

// The GNOME desktop's interface settings through GSettings: Reduce Motion is "enable-animations" turned off.
// GNOME has no transparency switch, so Reduce Transparency follows the high-contrast setting. A schema that is
// not installed reads as "does not say".
class GSettingsAppearance final : public Appearance {
public:
    bool reduceMotion() override;
    bool reduceTransparency() override;
};

}  // namespace Platform::Linux
