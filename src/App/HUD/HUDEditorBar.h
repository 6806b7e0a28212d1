#pragma once

// The command bar's editor: the goal field and its buttons on a card of radius 19, with the focus ring
// drawn over it and the drag grip over its leading edge.

#include "App/HUD/Frost.h"

#include <QPointer>

class GlyphButton;
class HUDGrip;
class QHBoxLayout;
class SpringAnimation;

namespace HUDParts {

class GoalField;

class EditorBar : public FrostCard {
public:
    EditorBar(Platform::Appearance& appearance, QWidget* parent);

    void setPadding(bool empty);
    // The focus ring's line width: 2 while the field has focus, 0 otherwise; animated, it follows the spring.
    void setRing(qreal width, bool animated);
    bool ringMoving() const;

    QHBoxLayout* row;
    GoalField* field;
    GlyphButton* width;
    GlyphButton* tools;
    GlyphButton* mic;
    GlyphButton* run;
    HUDGrip* grip;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qreal ring_ = 0;  // the ring's line width as drawn now
    qreal ringTarget_ = 0;
    QPointer<SpringAnimation> ringMotion_;
};

}  // namespace HUDParts
