#pragma once

#include "App/Overlay/OwnWindows.h"
#include "App/SideComponents.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Platform {
class Appearance;
class WindowShape;
}

class CanvasView;

// One screen as Qt lays it out: its rectangle and the part of it that panels leave free, in Qt's logical
// coordinates, and the device pixels per logical unit. Qt keeps a screen's top-left corner in device
// pixels and divides only its size.
struct OverlayScreen {
    QRect geometry;
    QRect available;
    qreal scale = 1;
};
// The screens, the main one first.
using ScreenSource = std::function<std::vector<OverlayScreen>()>;
// QGuiApplication's screens, the primary one first.
std::vector<OverlayScreen> desktopScreens();

// The transparent overlay over every screen while the agent works: the virtual pointer flying to each
// target, the status banner, the model's screen marks and the user's freehand ink. Confined to the main
// thread; every wait is a timer or an animation.
//
// Its global coordinates are the core's: X pixels, origin at the main screen's top-left, y down (pointer
// targets, mark rectangles, the cursor, finished strokes). Each canvas converts them to the Qt logical
// coordinates its views are laid out in; the one value read from Qt in logical coordinates, the mouse
// location, is converted through the canvas under it.
class Overlay final : public QObject, public OverlayControl {
public:
    // `appearance` is read afresh at each use. `shape` (may be null; it outlives the overlay) tells whether
    // a compositing manager runs, cuts windows to what they draw when none does and sets where they take
    // the pointer; without it translucency is taken as real.
    explicit Overlay(Platform::Appearance& appearance, Platform::WindowShape* shape = nullptr,
                     ScreenSource screens = desktopScreens);
    ~Overlay() override;

    void begin() override;
    void end(bool success) override;
    void reset() override;
    void setManualAnnotate(bool on) override;
    bool compactStatus() const override { return compactStatus_; }
    void setCompactStatus(bool compact) override { compactStatus_ = compact; }
    // Status, mark and clear events complete before show returns; a pointer flight completes later.
    void show(const VisualEvent& event, Shown shown) override;

    // The sink of a finished freehand stroke (global points); ink that cannot be shown is dropped.
    void drawInk(const std::vector<QPointF>& points, const QColor& color, qreal stroke, double seconds);

    // One canvas per screen while installed, in screen order; empty when torn down.
    const std::vector<CanvasView*>& canvases() const { return canvases_; }
    std::optional<QPointF> cursor() const { return cursor_; }
    bool running() const { return running_; }
    bool manualAnnotate() const { return manualAnnotate_; }
    std::size_t liveMarks() const { return expiry_.size(); }
    QUuid generation() const { return generation_; }
    // How long the live mark `id` lasts from its creation, fade included, in milliseconds.
    std::optional<int> lifetime(const QUuid& id) const;

private:
    class Flight;
    class Expiry;

    void install();
    void keepClearOfOwnWindows();
    void clearMarks();
    void expire(const QUuid& id, double seconds);
    void removeExpired(const QUuid& id);
    void resetWhenIdle();

    void status(const QString& heading, const QString& detail);
    void fly(const QPointF& target, Tool tool, Shown shown);
    bool frame(Flight& flight);
    void land(Flight& flight, std::exception_ptr error);
    void mark(const Call& call);

    QPointF mouseLocation() const;

    Platform::Appearance& appearance_;
    Platform::WindowShape* shape_;
    ScreenSource screens_;

    std::vector<CanvasView*> canvases_;
    std::map<QUuid, std::unique_ptr<Expiry>> expiry_;
    QTimer fade_;
    std::optional<QPointF> cursor_;
    bool compactStatus_ = false;
    bool running_ = false;
    bool manualAnnotate_ = false;
    QUuid generation_ = QUuid::createUuid();

    std::list<std::unique_ptr<Flight>> flights_;
    QPoint origin_;  // the main screen's top-left in the window system's coordinates, at install
    OwnWindows ownWindows_;
    bool popupOpen_ = false;  // a popup of ours was open when the windows were last looked at
};
