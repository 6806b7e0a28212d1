#pragma once

// The health report's probes on an X11 desktop, where nothing is granted per application: accessibility is
// usable when the accessibility bus answers and says toolkit accessibility is on, the screen when a capture
// of the root window works, the input watch when XInput2 raw events can be selected. Linux binaries carry
// no code signature.

#include "Platform/Readiness.h"

#include <functional>

namespace Platform::Linux {

class LinuxReadiness final : public Readiness {
public:
    // `accessibilityOn`: whether the accessibility bus answers and is enabled; `busLost`: whether the
    // session bus it is found through is gone.
    LinuxReadiness(std::function<bool()> accessibilityOn, std::function<bool()> busLost);

    bool accessibilityUsable() override;
    bool sessionBusLost() override;
    bool screenCaptureUsable() override;
    bool inputWatchUsable() override;
    // The running executable.
    QString programPath() override;
    // Always the unreadable stage.
    CodeSignature codeSignature() override;

private:
    std::function<bool()> accessibilityOn_;
    std::function<bool()> busLost_;
};

}  // namespace Platform::Linux
