#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

namespace Platform {

struct Screen {
    QRectF frame;         // global points, origin at the main display's top-left, y down
    QRectF visibleFrame;  // without panels and docks
    bool operator==(const Screen&) const = default;
};

class Screens {
public:
    virtual ~Screens() = default;
    // The main display first.
    virtual std::vector<Screen> screens() = 0;
    virtual QRectF mainBounds() = 0;
    // The pointer's global location; nullopt when it cannot be read.
    virtual std::optional<QPointF> pointer() = 0;
};

}  // namespace Platform
