#pragma once

// The command bar's window: a frameless, always-on-top tool window that is shown without being activated
// and takes keyboard focus only when the user clicks into it while no run is going. It hosts the bar's
// view, copies the controller's snapshots into the view model, places itself from the size the view
// reports, hanging from an anchor at its top centre, and turns Esc into stop, end-of-annotation or hide.

#include "App/HUD/HUDContract.h"
#include "App/HUD/HUDViewModel.h"
#include "App/SideComponents.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class HUDContent;
class HUDScreens;
class WindowMarks;
class QMouseEvent;

namespace Platform {
class Appearance;
class WindowHints;
class WindowShape;
}

class HUDPanel : public QWidget, public CommandBar {
    Q_OBJECT
public:
    // The controller's bar: binds `actions` and the text-change callback into the view model. `screens`
    // (the desktop's when null) are where the bar places itself; `hints`, when given, keep it on every
    // workspace and above ordinary windows. `shape`, when given, cuts the window down to what the bar
    // draws where no compositing manager runs, as its layout changes.
    HUDPanel(HUDActions actions, std::function<void(const QString&)> onInputChange,
             Platform::Appearance& appearance, HUDScreens* screens = nullptr, Platform::WindowHints* hints = nullptr,
             Platform::WindowShape* shape = nullptr);
    // A bar over its own fresh view model, bound to nothing.
    explicit HUDPanel(Platform::Appearance& appearance, HUDScreens* screens = nullptr,
                      Platform::WindowHints* hints = nullptr, Platform::WindowShape* shape = nullptr);
    ~HUDPanel() override;

    void bind(HUDActions actions, std::function<void(const QString&)> onInputChange);

    HUDViewModel& viewModel() { return viewModel_; }
    HUDContent& content() { return *content_; }
    const std::optional<QPointF>& anchor() const { return anchor_; }
    QSizeF preferred() const { return preferred_; }

    // CommandBar
    void update(const HUDStateSnapshot& snapshot) override;
    void show() override;
    void hide() override;
    void toggle() override;
    bool isVisible() const override { return QWidget::isVisible(); }
    // Clears the field's focus and, when the bar is the active window, gives the activation back to the
    // window the window manager had active before it.
    void resignFocus() override;
    QWidget* window() override { return this; }

    // Places and sizes the bar for a content of `size`; ignores a size that is not finite and positive.
    void resize(const QSizeF& size);
    // The responder chain's cancel: stops a run, else ends the annotation, else hides the bar.
    void cancelOperation();

    // The grip's drag: follows the pointer from the press, then anchors the bar where it was dropped and
    // pulls it back inside the available area of the screen it now lies on.
    void dragHUD(const QMouseEvent& press);
    void dragMoved(const QMouseEvent& move);
    void dragEnded(const QMouseEvent& release);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void displaysChanged();
    // Shows the window, marked to stay in view first.
    void showWindow();
    // While a run is going the bar never takes the X input focus: a click on it, a drag or its stop leaves
    // the keyboard with the window the agent works in. Idle, a click into the field focuses it.
    void setTakesFocus(bool takes);
    // Whether Esc belongs to the focused field because an input method is composing in it.
    bool composing() const;
    // Without a compositing manager the transparent pixels around the cards would show black: the window
    // keeps only what its view draws.
    void cutToDrawing();

    HUDViewModel viewModel_;
    std::optional<QPointF> anchor_;
    QSizeF preferred_{536, 58};
    std::unique_ptr<HUDScreens> ownScreens_;
    HUDScreens* screens_;
    WindowMarks* marks_;
    HUDContent* content_;
    Platform::WindowShape* shape_;
    // Once cut, the window follows every layout with its cut: a compositing manager starting later would
    // otherwise leave it at the shape it last had.
    bool cut_ = false;
    std::vector<QRect> cutTo_;  // the shape last given, in device pixels
    std::uintptr_t cutWindow_ = 0;
    std::optional<QPointF> dragOffset_;  // pointer minus the frame's origin while dragging
};
