#pragma once

// How the command bar's column changes: its parts fade in and out (scaled about their top centre), the ones
// that stay glide from where they were drawn to their new places along the bar's spring, and the size the
// panel is given follows the spring too, reported on a later turn of the event loop.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <map>
#include <vector>

class QSpacerItem;
class QVBoxLayout;
class QWidget;
class SpringAnimation;

namespace Platform {
class Appearance;
}

namespace HUDParts {
class Ghost;
}

class HUDTransitions : public QObject {
public:
    using Resize = std::function<void(const QSizeF&)>;

    // `host` holds `column` and the pictures of parts on their way out; `parts` are the column's items in
    // `stack`, in order; `placed` is called each time the gliding parts have moved, a part coming in has
    // grown or a picture of a part on its way out has gone.
    HUDTransitions(QWidget& host, QWidget& column, QVBoxLayout& stack, std::vector<QWidget*> parts,
                   Platform::Appearance& appearance, Resize resize, std::function<void()> placed);

    // Shows or hides `part`. Animated, it fades in scaled up from `scaleFrom` about its top centre, or a
    // picture of it fades out scaling down to it; otherwise it changes at once.
    void setShown(QWidget* part, bool shown, qreal scaleFrom, bool animated);
    // Where each shown part is drawn now, from the column's top centre.
    std::map<QWidget*, QPointF> shownPlaces() const;
    // After a layout change, each part shown before and after starts from where it was drawn (`before`)
    // and springs to its new place (`animated`); otherwise parts still on their way carry on from their
    // new places.
    void glide(const std::map<QWidget*, QPointF>& before, bool animated);
    // `animated`: the size follows the spring there from the size last reported, which it also does when
    // it is already on its way; otherwise, and under Reduce Motion, it is reported at once.
    void reportSize(bool animated);
    // Keeps the pictures of parts on their way out where the parts were, when the column moves.
    void placeGhosts();
    // The pictures of parts on their way out.
    const std::vector<HUDParts::Ghost*>& ghosts() const { return ghosts_; }

    // Whether a part is still fading in or out, gliding, or the size still on its way.
    bool animating() const;
    bool gliding() const { return !gliding_.empty(); }
    // The room kept below the layout for a part gliding up from below its end.
    int tailHeight() const { return tailHeight_; }

private:
    // Draws the gliding parts at their offsets, the column growing below to hold them.
    void placeGliding();
    void post(QSizeF size);

    QWidget& host_;
    QWidget& column_;
    QVBoxLayout& stack_;
    std::vector<QWidget*> parts_;
    Platform::Appearance& appearance_;
    Resize resize_;
    std::function<void()> placed_;

    std::map<QWidget*, QPointer<SpringAnimation>> appearing_;
    std::vector<HUDParts::Ghost*> ghosts_;
    struct Glide {
        QPoint home;   // the part's place in the layout
        QPointF from;  // its offset from there at the change
    };
    std::map<QWidget*, Glide> gliding_;
    qreal glideLeft_ = 0;  // the share of each offset still to go: 1 at the change, 0 at rest
    QPointer<SpringAnimation> glide_;
    QSpacerItem* tail_;  // room below the layout for a part gliding up from below its end
    int tailHeight_ = 0;
    QSize reported_;     // the size the layout asks for
    QSizeF posted_;      // the size last handed to the panel, on its way to reported_ while the spring runs
    QSizeF sizeFrom_;    // where the running size motion started
    QPointer<SpringAnimation> sizeMotion_;
};
