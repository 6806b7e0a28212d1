#pragma once

// Window listing and capture on X11: the window manager's stacking list, and the screen's pixels over a
// window's frame (decoration included) through XGetImage. Parts covered by another window show that window.

#include "Platform/Linux/X11Connection.h"
#include "Platform/WindowCapture.h"

#include <QPoint>

#include <functional>
#include <mutex>

namespace Platform::Linux {

class X11Capture final : public WindowCapture {
public:
    // `origin` gives the primary monitor's corner in root coordinates (global points start there).
    X11Capture(DisplayHandle display, std::function<QPoint()> origin);

    bool screenRecordingGranted() override { return true; }
    std::vector<WindowInfo> onScreenWindows() override;
    QImage capture(const WindowInfo& window, QSize size) override;

private:
    X11Connection x_;
    std::function<QPoint()> origin_;
    std::mutex mutex_;
};

}  // namespace Platform::Linux
