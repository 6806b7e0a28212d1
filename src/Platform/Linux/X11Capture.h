#pragma once

// Window listing and capture on X11: the window manager's stacking list, and a window's own pixels
// (decoration included) from its XComposite pixmap, whatever is stacked above it.

#include "Platform/Linux/X11Connection.h"
#include "Platform/WindowCapture.h"

#include <QPoint>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>

namespace Platform::Linux {

class X11Capture final : public WindowCapture {
public:
    // `origin` gives the primary monitor's corner in root coordinates (global points start there).
    X11Capture(DisplayHandle display, std::function<QPoint()> origin);

    bool screenRecordingGranted() override { return true; }
    std::vector<WindowInfo> onScreenWindows() override;
    QImage capture(const WindowInfo& window, QSize size) override;

private:
    // The child of the root window that holds `window` (the window manager's frame), or `window` itself.
    XWindow topLevel(XWindow window);

    static constexpr std::chrono::milliseconds firstPaint{120};
    X11Connection x_;
    std::function<QPoint()> origin_;
    std::mutex mutex_;
    std::set<XWindow> redirected_;  // top-level windows redirected for capture, kept so for later ones
};

}  // namespace Platform::Linux
