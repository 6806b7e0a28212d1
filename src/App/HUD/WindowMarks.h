#pragma once

// Keeps one of our floating windows in view through the window manager's marks (every workspace, above
// ordinary windows, out of the task bar). The window is marked before each showing, for the window manager
// to read when it takes the window on, and once more when it is on screen: a window manager still finishing
// the hiding before may drop the first marks.

#include <QObject>

class QWidget;

namespace Platform {
class WindowHints;
}

class WindowMarks : public QObject {
public:
    // Nothing happens without `hints`.
    WindowMarks(QWidget& window, Platform::WindowHints* hints);

    // Call right before the window is shown.
    void beforeShow();
    // Whether a compositing manager blends the window's translucent pixels; false without hints.
    bool compositing() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    Platform::WindowHints* hints_;
    bool pending_ = false;  // shown, not yet on screen
};
