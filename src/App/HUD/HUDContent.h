#pragma once

// The view that fills the command bar: while a run is active a small animated mark above a status pill with
// a stop button; otherwise the goal editor, an optional row of tools and a transient notice; and below
// either, when open, the run's log. It draws the view model and edits it, and reports its measured size to
// the panel on a later turn of the event loop.

#include "App/HUD/HUDViewModel.h"

#include <QPainterPath>
#include <QRegion>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class GlyphButton;
class HUDTransitions;
class QVBoxLayout;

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
    // The pixels the view draws, in its coordinates: its cards and the mark, as they are now and as the
    // pictures of parts on their way out show them. A window without compositing is cut down to them.
    QRegion drawnArea() const;

signals:
    // What drawnArea() covers may have changed: a part came, went or moved.
    void drawnChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Outline {
        QPainterPath path;
        QRectF box;
    };
    // What one of the column's parts draws, in its coordinates: the outlines of its cards, each in its box.
    std::vector<Outline> outlines(const QWidget& part) const;
    void modelChanged();
    void render();
    // Keeps the close button on the editor's corner and the pictures of parts on their way out in place.
    void placeOverlays();
    void runNotice();
    void setTools(bool open);
    void setHovering(bool inside);

    HUDViewModel& model_;
    Platform::Appearance& appearance_;
    std::chrono::milliseconds noticeFor_;

    bool tools_ = false;
    bool hovering_ = false;
    QString notice_;
    QTimer noticeTimer_;
    // The status and run flag the notice task last ran for: a run's end shows its notice whether its final
    // status arrives before or after the flag clears.
    std::optional<std::pair<QString, bool>> noticeKey_;
    bool lastRunning_;
    bool rendering_ = false;
    bool dirty_ = false;
    QString syncedInput_;  // the text last exchanged between the field and the model
    // What the last render showed, so that a change of them is animated.
    bool shownRunning_;
    bool shownTools_ = false;
    bool shownFocused_ = false;

    QWidget* column_;
    QVBoxLayout* stack_;
    HUDParts::RunningView* running_;
    HUDParts::EditorBar* editor_;
    HUDParts::ToolsRow* controls_;
    HUDParts::NoticePill* noticePill_;
    HUDParts::LogPanel* logView_;
    GlyphButton* close_;
    HUDTransitions* motion_;
};
