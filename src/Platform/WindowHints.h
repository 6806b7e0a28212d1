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
};

}  // namespace Platform
