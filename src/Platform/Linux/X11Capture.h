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
    // From the server's own stacking order (the root window's children), which holds the windows the window
    // manager does not list (override-redirect menus, notifications, the overlay); a window whose input
    // region does not hold the point (a click-through overlay's is empty) does not take the click.
    std::optional<WindowInfo> windowAt(QPointF point) override;
    QImage capture(const WindowInfo& window, QSize size) override;

private:
    // The child of the root window that holds `window` (the window manager's frame), or `window` itself.
    XWindow topLevel(XWindow window);
    // Whether the input region of a root child `window` whose inside corner is at `corner` holds `at`
    // (root coordinates): the Shape extension's input region within its bounding region.
    bool takesInput(XWindow window, QPoint corner, QPoint at);

    static constexpr std::chrono::milliseconds firstPaint{120};
    X11Connection x_;
    std::function<QPoint()> origin_;
    std::mutex mutex_;
    std::set<XWindow> redirected_;  // top-level windows redirected for capture, kept so for later ones
    bool hasShape_ = false;
};

}  // namespace Platform::Linux
