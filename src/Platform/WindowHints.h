#pragma once

// How our own floating windows (the command bar, the approval card) ask the window manager to keep them in
// view: on every workspace, out of the task bar, the pager and window cycling, above ordinary windows.

#include <cstdint>

namespace Platform {

class WindowHints {
public:
    virtual ~WindowHints() = default;
    // Marks the native window `window`, shown or not. The window manager forgets the marks when a window
    // is hidden, so this is called before every showing. Nothing happens for a window that is gone.
    virtual void keepInView(std::uintptr_t window) = 0;
    // Whether a compositing manager blends translucent windows, so that a shadow a window draws in its
    // transparent margin shows as one; without it those pixels show black. Read afresh each call.
    virtual bool compositing() = 0;
};

}  // namespace Platform
