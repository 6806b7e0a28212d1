#pragma once

#include "Platform/Linux/X11Connection.h"
#include "Platform/WindowShape.h"

#include <mutex>

namespace Platform::Linux {

// The compositing manager is the owner of the _NET_WM_CM_Sn selection of the default screen; shapes are
// the Shape extension's bounding region; the pointer's area is its input region (Shape 1.1).
class X11WindowShape final : public WindowShape {
public:
    explicit X11WindowShape(DisplayHandle display);

    bool compositing() override;
    void shape(std::uintptr_t window, const std::vector<QRect>& area) override;
    void limitInput(std::uintptr_t window, const std::vector<QRect>& area) override;

private:
    void combine(std::uintptr_t window, int kind, const std::vector<QRect>& area);

    std::mutex mutex_;
    X11Connection x_;
    bool hasShape_ = false;
    bool hasInputShape_ = false;
};

}  // namespace Platform::Linux
