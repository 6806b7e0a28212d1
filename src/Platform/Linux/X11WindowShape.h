#pragma once

#include "Platform/Linux/X11Connection.h"
#include "Platform/WindowShape.h"

#include <mutex>
#include <vector>

namespace Platform::Linux {

// The compositing manager is the owner of the _NET_WM_CM_Sn selection of the default screen; shapes are
// the Shape extension's bounding region; the pointer's area is its input region (Shape 1.1). The pointer
// is taken with an XInput2 grab with owner events on the application's own connection (Qt's), so that
// events for the application's other windows are still reported to them.
class X11WindowShape final : public WindowShape {
public:
    explicit X11WindowShape(DisplayHandle display);
    ~X11WindowShape() override;

    bool compositing() override;
    void shape(std::uintptr_t window, const std::vector<QRect>& area) override;
    void limitInput(std::uintptr_t window, const std::vector<QRect>& area) override;
    bool takePointer(std::uintptr_t window) override;
    void releasePointer() override;

private:
    void combine(std::uintptr_t window, int kind, const std::vector<QRect>& area);

    std::mutex mutex_;
    X11Connection x_;
    bool hasShape_ = false;
    bool hasInputShape_ = false;
    std::vector<int> grabbed_;  // the master pointers grabbed on the application's connection
};

}  // namespace Platform::Linux
