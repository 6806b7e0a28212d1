#pragma once

// What the run controller needs of the windows it owns. The overlay, the command bar and the approval card
// implement these; the controller's tests put fakes in their place. Everything here runs on the main thread.

#include "App/HUD/HUDContract.h"
#include "Core/VisualEvent.h"

#include <QRect>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

// The transparent overlay over every screen: the virtual pointer, the banner and the screen marks.
class OverlayControl {
public:
    // Runs once on the main thread when the event has been shown: with nullptr, or with the error that
    // showing it raised (Cancelled, or a Failure for a screen mark it refused).
    using Shown = std::function<void(std::exception_ptr error)>;

    virtual ~OverlayControl() = default;
    virtual void begin() = 0;
    virtual void end(bool success) = 0;
    virtual void reset() = 0;
    virtual void setManualAnnotate(bool on) = 0;
    virtual bool compactStatus() const = 0;
    virtual void setCompactStatus(bool compact) = 0;
    // Returns at once; a pointer flight or a fade completes later through `shown`.
    virtual void show(const VisualEvent& event, Shown shown) = 0;
};

// The floating command bar.
class CommandBar {
public:
    virtual ~CommandBar() = default;
    virtual void update(const HUDStateSnapshot& snapshot) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void toggle() = 0;
    virtual bool isVisible() const = 0;
    // Gives up keyboard focus, so that keystrokes reach the application the agent works on.
    virtual void resignFocus() = 0;
    // The bar's window, which the approval card hangs under; null for a bar without one.
    virtual QWidget* window() = 0;
};

// The approval card with its countdown.
class ApprovalCard {
public:
    virtual ~ApprovalCard() = default;
    // Shows a new card (dropping one still showing unanswered); `onDecision` runs once on the main thread:
    // true for "允许", false for "跳过" or when the countdown runs out.
    virtual void present(const QString& detail, int timeoutSeconds, QWidget* anchor,
                         std::function<void(bool allowed)> onDecision) = 0;
    // Cancels the countdown and hides the card; the pending callback is dropped without being called.
    virtual void dismiss() = 0;
};

// Dictation into the goal field.
class Dictation {
public:
    virtual ~Dictation() = default;
    // The locale dictation recognises: the one the health report's speech row was judged by.
    virtual QString defaultLocale() const = 0;
    // Returns at once; the callbacks may come from any thread (the controller hops to the main thread).
    virtual void start(const QString& locale, std::function<void(const QString& text)> onPartial,
                       std::function<void()> onFinish, std::function<void(const QString& message)> onError) = 0;
    virtual void stop() = 0;
};

// Speech output, which every stop silences.
class SpeechVoice {
public:
    virtual ~SpeechVoice() = default;
    virtual void stopImmediate() = 0;
};
