#pragma once

// Screens and the pointer of an X11 display. Global points put the origin at the primary monitor's
// top-left corner, y down; X's root coordinates differ from them by that corner.

#include "Platform/Linux/X11Connection.h"
#include "Platform/Screens.h"

#include <QPoint>

#include <mutex>

namespace Platform::Linux {

class X11Screens final : public Screens {
public:
    explicit X11Screens(DisplayHandle display);

    std::vector<Screen> screens() override;
    QRectF mainBounds() override;
    std::optional<QPointF> pointer() override;

    // The primary monitor's top-left corner in root coordinates.
    QPoint origin();

private:
    struct Monitor {
        QRect frame;  // root coordinates
        bool primary = false;
    };
    std::vector<Monitor> monitors();  // the primary first

    X11Connection x_;
    std::mutex mutex_;
};

}  // namespace Platform::Linux
