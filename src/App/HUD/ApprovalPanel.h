#pragma once

// The approval card: a small floating card that asks for consent to one step, counts down once a second
// and refuses when the count reaches zero. It never takes the focus and never activates anything; its
// buttons work by click. It answers at most once: by a button, by the timeout, or not at all when it is
// dismissed from outside.

#include "App/SideComponents.h"

#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class HUDScreens;
class WindowMarks;
class QLabel;

namespace Platform {
class Appearance;
class WindowHints;
class WindowShape;
}

// What the card shows: the step and the seconds left.
class ApprovalCardModel : public QObject {
    Q_OBJECT
public:
    ApprovalCardModel(QString detail, int remaining) : detail_(std::move(detail)), remaining_(remaining) {}
    const QString& detail() const { return detail_; }
    int remaining() const { return remaining_; }
    void setRemaining(int seconds);

signals:
    void changed();

private:
    QString detail_;
    int remaining_;
};

// The card's face: the heading with the countdown, the step, and "跳过" and "允许".
class ApprovalCardView : public QWidget {
public:
    ApprovalCardView(ApprovalCardModel& model, std::function<void()> onDeny, std::function<void()> onAllow,
                     Platform::Appearance& appearance, QWidget* parent = nullptr);
    // "12s 后跳过" for 12 seconds left.
    static QString countdown(int remaining);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ApprovalCardModel& model_;
    Platform::Appearance& appearance_;
    QLabel* countdown_;
};

class ApprovalPanel : public QWidget, public ApprovalCard {
public:
    // `tick`: the countdown's step, one second unless a test shortens it. `hints`, when given, keep the card
    // on every workspace and above ordinary windows. `shape`, when given, lets clicks beside the card's
    // rounded rect (its corners, its shadow's margin) through to the window below.
    explicit ApprovalPanel(Platform::Appearance& appearance, HUDScreens* screens = nullptr,
                           std::chrono::milliseconds tick = std::chrono::seconds(1),
                           Platform::WindowHints* hints = nullptr, Platform::WindowShape* shape = nullptr);
    ~ApprovalPanel() override;

    void present(const QString& detail, int timeoutSeconds, QWidget* anchor,
                 std::function<void(bool allowed)> onDecision) override;
    void dismiss() override;

    const ApprovalCardModel* model() const { return model_.get(); }
    ApprovalCardView* card() const { return card_; }
    // The card as it shows on screen, in global coordinates: the window without its shadow's margin.
    QRect cardFrame() const;
    // Where the card takes the pointer, in window coordinates: its own rounded rect.
    QRegion inputArea() const;
    static constexpr qreal cornerRadius = 16;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void reveal();
    void step();
    void answer(bool allowed);

    Platform::Appearance& appearance_;
    std::unique_ptr<HUDScreens> ownScreens_;
    HUDScreens* screens_;
    std::chrono::milliseconds tick_;
    WindowMarks* marks_;
    Platform::WindowShape* shape_;
    QTimer timer_;   // the countdown; stopped when none runs
    QTimer settle_;  // runs while the card waits for its bar to hold still
    int timeout_ = 0;
    std::function<void(bool)> onDecision_;
    std::unique_ptr<ApprovalCardModel> model_;
    ApprovalCardView* card_ = nullptr;
    QPointer<QWidget> anchor_;  // the bar the card hangs below, when one was given
    int margin_ = 0;            // around the card, for its shadow
    static constexpr int shadowMargin = 12;
    // How long the bar holds still before the card comes up below it.
    static constexpr std::chrono::milliseconds settleTime{150};
};
