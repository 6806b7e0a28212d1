#pragma once

#include "Platform/Linux/X11Connection.h"
#include "Platform/WindowHints.h"
#include "Platform/WindowShape.h"

#include <mutex>

namespace Platform::Linux {

// The marks are the EWMH ones: _NET_WM_DESKTOP 0xFFFFFFFF (every desktop) and the _NET_WM_STATE atoms
// STICKY, SKIP_TASKBAR, SKIP_PAGER and ABOVE. A hidden window gets them as properties, which the window
// manager reads when the window is shown; a shown one through requests to the window manager.
class X11WindowHints final : public WindowHints {
public:
    // `shape` answers whether a compositing manager runs.
    X11WindowHints(DisplayHandle display, WindowShape& shape);

    void keepInView(std::uintptr_t window) override;
    bool compositing() override { return shape_.compositing(); }

private:
    WindowShape& shape_;
    std::mutex mutex_;
    X11Connection x_;
};

}  // namespace Platform::Linux
