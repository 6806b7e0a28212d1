#pragma once

// The program's windows besides the overlay's (the command bar, the approval card, the main and settings
// windows, their menus), which manual annotation leaves usable. While watched, a change of any of them
// (shown, hidden, moved, resized) is reported once per turn of the event loop.

#include <QObject>
#include <QRegion>

#include <functional>
#include <vector>

class QWindow;

class OwnWindows final : public QObject {
public:
    explicit OwnWindows(std::function<void()> changed);

    void watch(bool on);
    // The frames of the visible top-level windows that take the pointer, but `except`, in Qt's logical
    // coordinates.
    static QRegion frames(const std::vector<const QWindow*>& except);
    // A popup (a menu, a list of choices) is open: it holds the pointer until it closes.
    static bool popupOpen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> changed_;
    bool watching_ = false;
    bool pending_ = false;
};
