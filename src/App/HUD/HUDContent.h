#pragma once

// The view that fills the command bar: while a run is active a small animated mark above a status pill with
// a stop button; otherwise the goal editor, an optional row of tools and a transient notice; and below
// either, when open, the run's log. It draws the view model and edits it, and reports its measured size to
// the panel on a later turn of the event loop.

#include "App/HUD/HUDViewModel.h"

#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

class Beacon;
class GlyphButton;
class QLabel;
class QSpacerItem;
class QVBoxLayout;
class SpringAnimation;

namespace Platform {
class Appearance;
}

namespace HUDParts {
class GoalField;
class EditorBar;
class ToolsRow;
class NoticePill;
class LogPanel;
class RunningView;
class Ghost;
}  // namespace HUDParts

class HUDContent : public QWidget {
    Q_OBJECT
public:
    using Resize = std::function<void(const QSizeF&)>;

    HUDContent(HUDViewModel& model, Resize resize, Platform::Appearance& appearance,
               std::chrono::milliseconds noticeFor = std::chrono::seconds(3), QWidget* parent = nullptr);
    ~HUDContent() override;

    // The status as the pill shows it: "Working" for "执行中", any other unchanged.
    static QString displayedStatus(const QString& status);
    // The width of the pill's status text: 2 plus the text's measured width, raised to a whole point, at
    // most 210.
    static int statusWidth(const QString& status);

    const QString& notice() const { return notice_; }
    bool tools() const { return tools_; }
    bool hovering() const { return hovering_; }
    bool focused() const;
    QWidget* field() const;
    // Whether an input method is composing in the field (it shows preedit text there).
    bool composing() const;
    // The padded content's measured size.
    QSize measured() const;
    // Whether a part is still fading in or out, or the focus ring still moving.
    bool animating() const;
    // A soft shadow under the cards, in the padding around them: only where a compositing manager blends
    // it, since without one it would show black.
    void setShadowed(bool on);
    bool shadowed() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void modelChanged();
    void render();
    void placeOverlays();
    // `animated`: the size follows the spring there from the size last reported, which it also does when
    // it is already on its way; otherwise, and under Reduce Motion, it is reported at once.
    void reportSize(bool animated);
    void post(QSizeF size);
    void runNotice();
    void setTools(bool open);
    void setHovering(bool inside);
    // Shows or hides `part`. Animated, it fades in scaled up from `scaleFrom` about its top centre, or a
    // picture of it fades out scaling down to it; otherwise it changes at once.
    void setShown(QWidget* part, bool shown, qreal scaleFrom, bool animated);
    void setRing(qreal width, bool animated);
    // The parts of the column's layout.
    std::array<QWidget*, 5> parts() const;
    // Where each shown part is drawn now, from the column's top centre.
    std::map<QWidget*, QPointF> shownPlaces() const;
    // After a layout change, each part shown before and after starts from where it was drawn (`before`)
    // and springs to its new place (`animated`); otherwise parts still on their way carry on from their
    // new places.
    void glide(const std::map<QWidget*, QPointF>& before, bool animated);
    // Draws the gliding parts at their offsets, the column growing below to hold them.
    void placeGliding();

    HUDViewModel& model_;
    Resize resize_;
    Platform::Appearance& appearance_;
    std::chrono::milliseconds noticeFor_;

    bool tools_ = false;
    bool hovering_ = false;
    QString notice_;
    QTimer noticeTimer_;
    std::optional<QString> noticeKey_;  // the status the notice task last ran for
    bool lastRunning_;
    bool rendering_ = false;
    bool dirty_ = false;
    QSize reported_;           // the size the layout asks for
    QSizeF posted_;            // the size last handed to the panel, on its way to reported_ while the spring runs
    QSizeF sizeFrom_;          // where the running size motion started
    QPointer<SpringAnimation> sizeMotion_;
    QString syncedInput_;  // the text last exchanged between the field and the model
    // What the last render showed, so that a change of them is animated.
    bool shownRunning_;
    bool shownTools_ = false;
    bool shownFocused_ = false;
    std::map<QWidget*, QPointer<SpringAnimation>> appearing_;
    std::vector<HUDParts::Ghost*> ghosts_;
    struct Glide {
        QPoint home;   // the part's place in the layout
        QPointF from;  // its offset from there at the change
    };
    std::map<QWidget*, Glide> gliding_;
    qreal glideLeft_ = 0;  // the share of each offset still to go: 1 at the change, 0 at rest
    QPointer<SpringAnimation> glide_;
    QSpacerItem* tail_;    // room below the layout for a part gliding up from below its end
    int tailHeight_ = 0;
    qreal ringTarget_ = 0;
    QPointer<SpringAnimation> ring_;

    QWidget* column_;
    QVBoxLayout* stack_;
    HUDParts::RunningView* running_;
    HUDParts::EditorBar* editor_;
    HUDParts::ToolsRow* controls_;
    HUDParts::NoticePill* noticePill_;
    HUDParts::LogPanel* logView_;
    GlyphButton* close_;
};
