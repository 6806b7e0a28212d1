#pragma once

namespace Platform {

// The desktop's grants the agent may ask for, and the settings pages where the user gives them.
class Privacy {
public:
    virtual ~Privacy() = default;
    // Asks the desktop to let the agent read and operate other applications' controls.
    virtual void requestAccessibility() = 0;
    // Opens the desktop's accessibility settings; false when none is installed.
    virtual bool openAccessibilitySettings() = 0;
    // Asks for the right to capture other windows; nothing where no such grant exists.
    virtual void requestScreenCapture() = 0;
    // Opens the settings page of that grant; false where there is none.
    virtual bool openScreenCaptureSettings() = 0;
};

}  // namespace Platform
