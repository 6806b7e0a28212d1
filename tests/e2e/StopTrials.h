#pragma once

// Stops of the program's runs on gnome-calculator, made as a person makes them: the goal typed into the bar,
// Shift+Super+Esc pressed while the agent works on the calculator's window, the main window's status read
// through the accessibility bus. The calculator may be frozen (SIGSTOP) as the step begins, so that the stop
// comes while the agent waits on an application that does not answer.

#include "support/ModelServer.h"

// X11's macros last.
#include "e2e/AppSession.h"

#include <QElapsedTimer>

#include <signal.h>

#include <memory>
#include <optional>
#include <vector>

namespace e2e {

struct StopOutcome {
    QString failed;           // why no stop could be made; empty when one was
    double stoppedMS = -1;    // from the key press to the main window reading 已停止; -1 when it did not
    QString before;           // the status when the key was pressed
    QStringList statuses;     // every status seen from the key press on
    QStringList logs;         // the bar's log once the run ended
    std::vector<unsigned int> keysDown;  // keys the X server held down once the run ended
};

class StopTrials {
public:
    static inline const QString mainTitle = QStringLiteral("Talvorin 设置");
    static inline const QString barTitle = QStringLiteral("Talvorin");

    StopTrials() = default;
    StopTrials(const StopTrials&) = delete;
    StopTrials& operator=(const StopTrials&) = delete;
    ~StopTrials() { thaw(); }

    // The program, then the calculator in front of it; empty when both came up, else why not.
    QString start() {
        if (!AtSpiTest::missingDesktop(ax_).isEmpty()) return AtSpiTest::missingDesktop(ax_);
        useModelServer(server_.base());
        // A responsive calculator lets the step go on to its next decision, which never comes.
        server_.respond([](const ModelServer::Request&) {
            ModelServer::Reply stall;
            stall.end = ModelServer::End::stall;
            return stall;
        });
        if (!app_.start() || !waitFor([&] { return app_.viewable(mainTitle).has_value(); }, 15000))
            return QStringLiteral("the program's main window did not come up");
        if (!waitFor([&] { return app_.anyViewable(barTitle); }, 5000)) return QStringLiteral("no command bar");
        widgets_.emplace(ax_, app_.pid());
        calculator_ = std::make_unique<AtSpiTest::App>(ax_, QStringLiteral("gnome-calculator"), QStringList{});
        if (!calculator_->ready()) return QStringLiteral("the calculator did not come up");
        if (!waitFor([&] { return app_.focusPid() == calculator_->pid(); }, 10000))
            return QStringLiteral("the calculator never held the focus");
        return {};
    }

    // One run, stopped with Shift+Super+Esc in its first step: after the model decided a read of the window,
    // while the agent checks the window again before acting on it, with the calculator frozen as the
    // decision arrived when `freeze`. The calculator answers again once the trial is over.
    StopOutcome trial(bool freeze) {
        StopOutcome outcome;
        ModelServer::Reply read = ModelServer::stream(ModelServer::callEvents(
            "get_ui_tree", {{"purpose", "读取计算器窗口"}, {"expected", "看到按键"}}, 50));
        const std::int32_t pid = calculator_->pid();
        if (freeze) read.body.insert(read.body.begin(), ModelServer::Hook([this, pid] { freezeNow(pid); }));
        server_.enqueue(std::move(read));

        const std::size_t asked = server_.requests().size();
        if (!enterGoal(*widgets_, user_, barTitle, QStringLiteral("read the calculator")))
            return fail(outcome, QStringLiteral("the goal could not be typed"));
        user_.key(XK_Return);
        // Frozen, the step stays at its decision, whose heading names the tool; responsive, it goes on to
        // ask for the next one.
        const auto working = [&] {
            if (!freeze) return server_.requests().size() > asked + 1;
            return server_.requests().size() > asked &&
                   widgets_->status(mainTitle).value_or(QString()).endsWith(QStringLiteral("get_ui_tree"));
        };
        if (!waitFor(working, 15000)) return fail(outcome, QStringLiteral("the step never reached its decision"));
        // Well into the re-check's wait on the frozen window (which lasts up to 3 s).
        waitFor([] { return false; }, freeze ? 400 : 150);
        outcome.before = widgets_->status(mainTitle).value_or(QString());

        QElapsedTimer timer;
        user_.key(XK_Escape, {XK_Shift_L, XK_Super_L});
        timer.start();
        while (timer.elapsed() < 10000) {
            const std::optional<QString> now = widgets_->status(mainTitle);
            if (now && (outcome.statuses.isEmpty() || outcome.statuses.back() != *now)) outcome.statuses << *now;
            if (now == QStringLiteral("已停止")) {
                outcome.stoppedMS = timer.nsecsElapsed() / 1e6;
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        outcome.keysDown = e2e::keysDown();
        outcome.logs = widgets_->texts(barTitle);
        thaw();
        // The next trial begins on a calculator that answers.
        if (!AtSpiTest::eventually([&] { return AtSpiTest::text(ax_, calculator_->window(), QStringLiteral("AXRole")).has_value(); }, 10))
            outcome.failed = QStringLiteral("the calculator did not answer again");
        if (!waitFor([&] { return app_.focusPid() == calculator_->pid(); }, 5000))
            outcome.failed = QStringLiteral("the calculator did not get the focus back");
        return outcome;
    }

    AppSession& app() { return app_; }

private:
    StopOutcome& fail(StopOutcome& outcome, const QString& why) {
        thaw();
        outcome.failed = why;
        return outcome;
    }
    void freezeNow(std::int32_t pid) {
        frozen_ = pid;
        ::kill(pid, SIGSTOP);
    }
    void thaw() {
        if (frozen_ > 0) ::kill(frozen_, SIGCONT);
        frozen_ = 0;
    }

    AtSpiTest::AtSpiAccessibility ax_;
    ModelServer server_;
    AppSession app_;
    std::optional<AppWidgets> widgets_;
    UserInput user_{app_.x().display()};
    std::unique_ptr<AtSpiTest::App> calculator_;
    std::atomic<std::int32_t> frozen_{0};
};

}  // namespace e2e
