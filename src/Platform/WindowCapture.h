#pragma once

#include "Platform/Error.h"

#include <QImage>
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
    // One window alone, as an image of `size` pixels. Throws Platform::Error.
    virtual QImage capture(const WindowInfo& window, QSize size) = 0;
};

}  // namespace Platform
