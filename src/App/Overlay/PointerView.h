#pragma once

#include "Core/Tool.h"

#include <QPointF>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <optional>

// The virtual pointer: an arrow whose tip lies at `tip`, and once arrived the label of the action it is
// about to take. Always 220 x 110 points.
class PointerView : public QWidget {
public:
    static constexpr int width = 220;
    static constexpr int height = 110;

    explicit PointerView(QWidget* parent = nullptr);

    QPointF tip() const { return tip_; }
    void setTip(const QPointF& tip);
    Tool action() const { return action_; }
    void setAction(Tool action);
    bool arrived() const { return arrived_; }
    void setArrived(bool arrived);

    // The label shown for an action.
    static QString label(Tool action);
    // The label box in the view's coordinates; empty while not arrived.
    QRectF labelBox() const;

    // Renders the pointer and, when arrived, its label.
    void draw(QPainter& painter) const;
    // The pixels a window without compositing keeps, in the view's coordinates.
    QRegion drawnRegion();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    QPointF tip_;
    Tool action_ = Tool::move_mouse;
    bool arrived_ = false;
    std::optional<QRegion> region_;
};
