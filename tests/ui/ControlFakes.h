#pragma once

// Recording stand-ins for the windows and speech the run controller owns.

#include "App/SideComponents.h"

#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

struct OverlayLog {
    QStringList calls;                 // "begin", "end:1", "reset", "annotate:0", ...
    std::vector<VisualEvent> shown;
    bool compact = false;
    // Runs on the main thread before an event is answered; may replace the answer.
    std::function<std::exception_ptr(const VisualEvent&)> onShow;
};

class FakeOverlay final : public OverlayControl {
public:
    explicit FakeOverlay(OverlayLog& log) : log_(log) {}
    void begin() override { log_.calls << QStringLiteral("begin"); }
    void end(bool success) override { log_.calls << QStringLiteral("end:%1").arg(int(success)); }
    void reset() override { log_.calls << QStringLiteral("reset"); }
    void setManualAnnotate(bool on) override { log_.calls << QStringLiteral("annotate:%1").arg(int(on)); }
    bool compactStatus() const override { return log_.compact; }
    void setCompactStatus(bool compact) override { log_.compact = compact; }
    void show(const VisualEvent& event, Shown shown) override {
        log_.shown.push_back(event);
        QTimer::singleShot(0, [this, event, shown] { shown(log_.onShow ? log_.onShow(event) : nullptr); });
    }

private:
    OverlayLog& log_;
};

struct BarLog {
    int created = 0;
    std::vector<HUDStateSnapshot> updates;
    bool visible = false;
    int resigned = 0;
    std::optional<HUDActions> actions;
    std::function<void(const QString&)> onInputChange;
};

class FakeBar final : public CommandBar {
public:
    explicit FakeBar(BarLog& log) : log_(log) {}
    void update(const HUDStateSnapshot& snapshot) override { log_.updates.push_back(snapshot); }
    void show() override { log_.visible = true; }
    void hide() override { log_.visible = false; }
    void toggle() override { log_.visible = !log_.visible; }
    bool isVisible() const override { return log_.visible; }
    void resignFocus() override { ++log_.resigned; }
    QWidget* window() override { return nullptr; }

private:
    BarLog& log_;
};

struct CardLog {
    QStringList details;
    std::vector<int> timeouts;
    int dismissed = 0;
    std::function<void(bool)> decide;  // the showing card's decision, until dismissed
    // When set, every card answers this by itself on the next turn of the event loop.
    std::optional<bool> autoAnswer;
};

class FakeCard final : public ApprovalCard {
public:
    explicit FakeCard(CardLog& log) : log_(log) {}
    void present(const QString& detail, int timeoutSeconds, QWidget*, std::function<void(bool)> onDecision) override {
        log_.details << detail;
        log_.timeouts.push_back(timeoutSeconds);
        log_.decide = std::move(onDecision);
        if (log_.autoAnswer) {
            const bool answer = *log_.autoAnswer;
            QTimer::singleShot(0, [this, answer] { answerNow(answer); });
        }
    }
    void dismiss() override {
        ++log_.dismissed;
        log_.decide = nullptr;
    }
    void answerNow(bool answer) {
        if (auto decide = std::exchange(log_.decide, nullptr)) decide(answer);
    }

private:
    CardLog& log_;
};

struct SpeechLog {
    int starts = 0;
    int stops = 0;
    int silenced = 0;
    QString defaultLocale = QStringLiteral("en-US");  // the only model installed, as on Debian
    QString locale;  // the one the last start asked for
    std::function<void(const QString&)> partial;
    std::function<void()> finish;
    std::function<void(const QString&)> error;
};

class FakeDictation final : public Dictation {
public:
    explicit FakeDictation(SpeechLog& log) : log_(log) {}
    QString defaultLocale() const override { return log_.defaultLocale; }
    void start(const QString& locale, std::function<void(const QString&)> onPartial, std::function<void()> onFinish,
               std::function<void(const QString&)> onError) override {
        ++log_.starts;
        log_.locale = locale;
        log_.partial = std::move(onPartial);
        log_.finish = std::move(onFinish);
        log_.error = std::move(onError);
    }
    void stop() override { ++log_.stops; }

private:
    SpeechLog& log_;
};

class FakeVoice final : public SpeechVoice {
public:
    explicit FakeVoice(SpeechLog& log) : log_(log) {}
    void stopImmediate() override { ++log_.silenced; }

private:
    SpeechLog& log_;
};
