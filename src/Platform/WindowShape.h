#pragma once

// How see-through windows of our own are put on the desktop. Without a compositing manager a window's
// transparent pixels show as black, so such a window is cut down to the pixels it actually draws. Areas
// are in the native window's pixels, which a scaled Qt window's logical coordinates are not.

#include <QRect>

#include <cstdint>
#include <vector>

namespace Platform {

class WindowShape {
public:
    virtual ~WindowShape() = default;
    // A compositing manager blends translucent windows with what lies below them. Read afresh each call.
    virtual bool compositing() = 0;
    // Limits the native window `window` to the union of `area` (window coordinates) for drawing and for
    // the pointer; an empty area makes the window invisible. Nothing happens for a window that is gone.
    virtual void shape(std::uintptr_t window, const std::vector<QRect>& area) = 0;
    // Limits where the pointer reaches the native window `window` to the union of `area` (window
    // coordinates), its drawing left whole: a click elsewhere in it goes to the window below. An empty area
    // lets every click through. Nothing happens for a window that is gone.
    virtual void limitInput(std::uintptr_t window, const std::vector<QRect>& area) = 0;
    // Sends the pointer's events to the native window `window` wherever they would reach no window of this
    // program, until releasePointer(): a window cut down to what it draws then takes the pointer over the
    // whole screen while the program's other windows keep their own clicks. False when the pointer cannot
    // be taken (another client holds it, or the window is gone).
    virtual bool takePointer(std::uintptr_t window) = 0;
    virtual void releasePointer() = 0;
};

}  // namespace Platform
