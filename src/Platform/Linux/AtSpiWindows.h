#pragma once

#include <QPoint>
#include <QRect>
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
    // The frame the window listing reports for `pid`'s top-level window titled `title` (or, when `onlyOne`,
    // its only window whatever its title): its area on the root window without a client-side shadow.
    std::optional<QRect> frame(std::int32_t pid, const QString& title, bool onlyOne);
    // The process of the window in _NET_ACTIVE_WINDOW.
    std::optional<std::int32_t> activePid();

private:
    struct Display;
    std::unique_ptr<Display> display_;
    std::mutex lock_;

    // `pid`'s client window titled `title`, else its only one when `onlyOne`; 0 when there is none.
    unsigned long find(std::int32_t pid, const QString& title, bool onlyOne);

    struct Found {
        std::int32_t pid;
        QString title;
        unsigned long window;
    };
    std::optional<Found> found_;
};

}  // namespace Platform::Linux
