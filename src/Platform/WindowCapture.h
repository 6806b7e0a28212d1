#pragma once

#include "Platform/Error.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include <cstdint>
#include <optional>
#include <vector>

namespace Platform {

struct WindowInfo {
    std::uint64_t id = 0;
    std::optional<std::int32_t> ownerPid;  // absent for windows without an owning application
    QRectF frame;                          // global points
    bool operator==(const WindowInfo&) const = default;
};

class WindowCapture {
public:
    virtual ~WindowCapture() = default;
    // Tested, never requested.
    virtual bool screenRecordingGranted() = 0;
    // On-screen windows, front to back. Throws Platform::Error.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // The window a click at `point` (global points) goes to: the topmost on screen whose input region
    // holds the point, windows outside the on-screen list (menus, notifications) included, windows that
    // let clicks through left out; nullopt when none. Throws Platform::Error.
    virtual std::optional<WindowInfo> windowAt(QPointF point) = 0;
    // One window alone, as an image of `size` pixels. Throws Platform::Error.
    virtual QImage capture(const WindowInfo& window, QSize size) = 0;
};

}  // namespace Platform
