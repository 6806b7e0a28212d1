#pragma once

#include "Core/Tool.h"

#include <QHash>
#include <QPointF>
#include <QRegion>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace Platform {
class WindowShape;
}

class Drawing;
class GlassNote;
class PointerView;

// The overlay's window over one screen: it holds the pointer, the banner and this screen's views of the
// marks, and in manual mode collects the user's freehand strokes. It never takes focus, and outside
// manual mode it never takes a click.
//
// The canvas lays its views out in Qt's logical coordinates ("local"); the overlay's global coordinates
// are the X pixels of the desktop with the origin at the main screen's top-left. The canvas is where the
// two meet: global = offset + local × scale.
class CanvasView : public QWidget {
public:
    // `window`: the screen's rectangle in Qt's logical coordinates. `shape` (may be null) sets where the
    // window takes the pointer, and without `composited` also cuts the window down to what it draws.
    explicit CanvasView(const QRect& window, Platform::WindowShape* shape = nullptr, bool composited = true);
    ~CanvasView() override;

    // Top-left corner of the screen in the overlay's global coordinates.
    QPointF offset;
    // X pixels per local unit: the screen's device pixel ratio.
    qreal scale = 1;
    // The main screen's canvas: it carries the status banner.
    bool primary = false;
    // Height of the screen's bottom strip outside its available area (a panel).
    qreal bottomInset = 0;
    // Receives each finished stroke, in global coordinates.
    std::function<void(const std::vector<QPointF>&)> onStroke;

    QRectF globalFrame() const { return QRectF(offset, QSizeF(size()) * scale); }
    QPointF toLocal(const QPointF& global) const { return (global - offset) / scale; }
    QRectF toLocal(const QRectF& global) const { return {toLocal(global.topLeft()), global.size() / scale}; }
    QPointF toGlobal(const QPointF& local) const { return offset + local * scale; }

    // The window is cut to what it draws, and its pixels show unblended: translucent parts are drawn
    // opaque where they are kept.
    bool shaped() const { return shape_ && !composited_; }
    // Whether `view` lies on a shaped canvas.
    static bool onShapedCanvas(const QWidget* view);
    // The opacity to draw at: on a shaped canvas a fading view stays solid until the shape drops it.
    static qreal drawnOpacity(const QWidget* view, qreal opacity);

    // Freehand mode: the canvas takes the mouse (with `grab`, also outside what it draws) and shows the
    // crosshair. Turning it off finishes the stroke in progress.
    bool manual() const { return manual_; }
    void setManual(bool on, bool grab = false);
    // Where the program's other windows lie over the canvas, in local coordinates: in freehand mode the
    // canvas leaves the pointer to them there and starts no stroke there.
    const QRegion& ownWindows() const { return ownWindows_; }
    void setOwnWindows(const QRegion& local);
    // Where the canvas takes the pointer, in local coordinates: nowhere outside freehand mode.
    QRegion inputRegion() const;
    // Takes the pointer again where the canvas holds it in freehand mode, after another window took it.
    void retakePointer();

    PointerView* pointer() const { return pointer_; }
    // Places the pointer so that its tip lies at `local`, flipping the arrow near the right and bottom edges.
    void placePointer(const QPointF& local, Tool action, bool arrived);

    // Puts `view` on the canvas just below the pointer.
    void insertBelowPointer(QWidget* view);
    const QHash<QUuid, Drawing*>& marks() const { return marks_; }
    void addMark(const QUuid& id, Drawing* drawing);
    void removeMark(const QUuid& id);
    GlassNote* banner() const { return banner_; }
    void setBanner(GlassNote* banner);  // takes it onto the canvas; null removes the banner

    // The stroke in progress: its kept points (canvas-local) and the view that shows it.
    const std::vector<QPointF>& trail() const { return trail_; }
    Drawing* activeStroke() const { return activeStroke_; }
    // Adds one point, in canvas coordinates, to the stroke in progress.
    void append(const QPointF& local);
    // Ends the stroke in progress and hands it to onStroke.
    void finishStroke();
    // Drops the stroke in progress without handing it on.
    void discardStroke();
    // Removes every mark view and the stroke in progress.
    void clearMarks();

    // The arrival ring at a global point; nothing under Reduce Motion.
    void pulse(const QPointF& global, bool reduced);

    // What the canvas draws, in its coordinates: the pixels a window without compositing keeps.
    QRegion drawnRegion();
    // Something other than the pointer changed what the canvas draws.
    void contentChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void beginStroke(const QPointF& local);
    void scheduleReshape();
    void reshape();
    void limitInput();

    Platform::WindowShape* shape_;
    bool composited_;
    bool manual_ = false;
    bool grabbing_ = false;
    QRegion ownWindows_;
    std::vector<QPointF> trail_;
    Drawing* activeStroke_ = nullptr;
    PointerView* pointer_;
    QHash<QUuid, Drawing*> marks_;
    GlassNote* banner_ = nullptr;

    bool reshapePending_ = false;
    std::optional<QRegion> underPointer_;  // everything but the pointer, while unchanged
};
