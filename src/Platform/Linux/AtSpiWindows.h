#pragma once

#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform::Linux {

// The few X11 facts the accessibility backend needs: where a top-level window of a process lies on the
// root window (GTK 4 reports its extents relative to it), and which process owns the active window.
class AtSpiWindows {
public:
    AtSpiWindows();
    ~AtSpiWindows();
    AtSpiWindows(const AtSpiWindows&) = delete;
    AtSpiWindows& operator=(const AtSpiWindows&) = delete;

    bool available() const;
    // Root coordinates of the client area of `pid`'s top-level window titled `title` (or its only one).
    std::optional<QPoint> origin(std::int32_t pid, const QString& title);
    // The process of the window in _NET_ACTIVE_WINDOW.
    std::optional<std::int32_t> activePid();

private:
    struct Display;
    std::unique_ptr<Display> display_;
    std::mutex lock_;
};

}  // namespace Platform::Linux
