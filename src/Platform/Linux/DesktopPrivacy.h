#pragma once

// Grants on an X11 desktop. Accessibility is the desktop's toolkit-accessibility switch, which makes the
// toolkits put their widgets on the accessibility bus; its settings page is GNOME's universal access panel
// where GNOME's settings are installed. Any X11 client may capture windows, so there is nothing to ask for.

#include "Platform/Privacy.h"

namespace Platform::Linux {

class DesktopPrivacy final : public Privacy {
public:
    void requestAccessibility() override;
    bool openAccessibilitySettings() override;
    void requestScreenCapture() override {}
    bool openScreenCaptureSettings() override { return false; }
};

}  // namespace Platform::Linux
