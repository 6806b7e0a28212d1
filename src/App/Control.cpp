#include "App/Control.h"

#include "App/Emergency.h"
#include "App/Settings/SettingsStore.h"
#include "Core/AgentCore.h"
#include "Core/NotificationCenter.h"
#include "Core/Failure.h"
#include "Core/ModelGateway.h"
#include "Core/RunTelemetry.h"
#include "Core/Task.h"
#include "Platform/Accessibility.h"
#include "Platform/Services.h"
#include "Platform/WindowCapture.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace {

constexpr int approvalSeconds = 15;
constexpr int graceMS = 1100;
constexpr int snapshotLines = 60;

// Runs `work` on the main thread, after everything posted before it.
void onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// A value the main thread hands to a waiting run thread; the wait is abandoned when the run is cancelled.
template <class T>
class Handoff {
public:
    void resolve(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
        }
        changed_.notify_all();
    }
    // None when `stop` was requested first.
    std::optional<T> wait(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [this] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<T> value_;
};

bool trustedAtStart() {
    Platform::Accessibility* accessibility = Platform::services().accessibility;
    return accessibility && accessibility->trusted();
}

bool screenAtStart() {
    Platform::WindowCapture* capture = Platform::services().capture;
    return capture && capture->screenRecordingGranted();
}

}  // namespace

Control::Control(ControlParts parts, QObject* parent)
    : QObject(parent),
      ax_(trustedAtStart()),
      screen_(screenAtStart()),
      doctorReport_(parts.doctor ? parts.doctor() : DoctorReport{}),
      parts_(std::move(parts)),
      settings_(parts_.settings ? parts_.settings : std::make_shared<SettingsStore>()),
      overlay_(std::move(parts_.overlay)),
      arbiter_(std::make_unique<InputArbiter>()),
      speechOut_(std::move(parts_.speechOut)),
      speechIn_(std::move(parts_.speechIn)),
      approvalPanel_(std::move(parts_.approvalPanel)),
      emergency_(std::make_unique<Emergency>(parts_.hotKeys)) {
    // The hot keys and the bar's feed belong to the controller, which lives as long as the program,
    // so they keep working whatever windows are open.
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, this, [this](const QString& name) {
        if (name == Emergency::toggleHUD) {
            if (hud_) hud_->toggle();
        } else if (name == Emergency::emergencyStop) {
            stop();
        }
    });
}

Control::~Control() {
    if (job_) {
        job_->request_stop();
        job_->join();
    }
    ending_.clear();
    arbiter_->stop();
}

void Control::setInput(const QString& text) {
    if (input_ == text) return;
    input_ = text;
    emit changed();
}

void Control::setMode(RunMode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    emit changed();
}

void Control::setManualAnnotate(bool on) {
    if (manualAnnotate_ == on) return;
    manualAnnotate_ = on;
    overlay_->setManualAnnotate(on);
    emit changed();
}

void Control::setProvider(ProviderPreset preset) {
    if (provider_ == preset) return;
    provider_ = preset;
    emit changed();
}

void Control::setTelemetryEnabled(bool on) {
    if (telemetryEnabled_ == on) return;
    telemetryEnabled_ = on;
    emit changed();
}

void Control::appendLog(const QString& line) {
    logs_ << line;
    emit changed();
}

void Control::setStatus(const QString& text) {
    if (status_ == text) return;
    status_ = text;
    emit changed();
}

bool Control::jobAlive() const { return job_ && !job_->get_stop_token().stop_requested(); }

bool Control::hudVisible() const { return hud_ && hud_->isVisible(); }

HUDStateSnapshot Control::snapshot() const {
    const QStringList lines = logs_.size() <= snapshotLines ? logs_ : logs_.mid(logs_.size() - snapshotLines);
    return HUDStateSnapshot(input_, status_, running_, listening_, manualAnnotate_, mode_, lines);
}

void Control::mountHUD(std::function<void()> settings) {
    if (hud_ || !parts_.makeCommandBar) return;
    QPointer<Control> self(this);
    hud_ = parts_.makeCommandBar(makeHUDActions(std::move(settings)), [self](const QString& text) {
        if (self) self->setInput(text);
    });
    pushed_ = snapshot();
    hud_->update(*pushed_);
    hud_->show();
    connect(this, &Control::changed, this, &Control::feedHUD);
}

void Control::feedHUD() {
    HUDStateSnapshot now = snapshot();
    if (now == pushed_) return;
    pushed_ = std::move(now);
    hud_->update(*pushed_);
}

HUDActions Control::makeHUDActions(std::function<void()> openSettings) {
    QPointer<Control> self(this);
    return HUDActions(
        [self] {
            if (self) self->submitConfigured();
        },
        [self] {
            if (self) self->stop();
        },
        [self](RunMode mode) {
            if (self) self->setMode(mode);
        },
        [self] {
            if (self) self->setManualAnnotate(!self->manualAnnotate());
        },
        [self] {
            if (self) self->toggleVoice();
        },
        [self] {
            onMain([self] {
                if (self) self->overlay_->show(VisualEvent::clear(), [](std::exception_ptr) {});
            });
        },
        std::move(openSettings));
}

void Control::submitConfigured() { start(settings_->config()); }

void Control::start(const std::optional<Config>& config) {
    if (running_) return;
    const QString goal = input_.trimmed();
    if (goal.isEmpty()) return;

    permissions();
    if (grace_) grace_->stop();
    arbiter_->stop();
    setManualAnnotate(false);
    if (listening_) toggleVoice();

    interruptedByUser_ = false;
    metrics_ = Metrics();
    // A command refused for want of a configuration never shows as running: the bar keeps its open log,
    // tools and focus.
    if (!config) {
        status_ = QStringLiteral("未配置");
        logs_ = QStringList{notConfiguredHint};
        emit changed();
        return;
    }
    running_ = true;
    logs_.clear();
    status_ = QStringLiteral("执行中");
    emit changed();

    if (hud_) hud_->resignFocus();
    overlay_->begin();
    overlay_->setCompactStatus(hudVisible());
    if (mode_ == RunMode::drive) installArbiter();
    appendLog(QStringLiteral("模式 · ") + rawValue(mode_) + QStringLiteral(" · 模型 · ") + config->model);

    auto telemetry = RunTelemetry::make(config->enableTelemetry || telemetryEnabled_);
    auto planner = std::make_shared<ModelGateway>(*config);

    QPointer<Control> self(this);
    auto log = [self](const QString& line) {
        onMain([self, line] {
            if (self) self->appendLog(line);
        });
    };
    auto report = [self](const Metrics& metrics) {
        onMain([self, metrics] {
            if (self && self->metrics_ != metrics) {
                self->metrics_ = metrics;
                emit self->changed();
            }
        });
    };
    auto approve = [self](const QString& detail) -> bool {
        auto answer = std::make_shared<Handoff<bool>>();
        onMain([self, detail, answer] {
            if (!self) return answer->resolve(false);
            self->confirm(detail, [answer](bool allowed) { answer->resolve(allowed); });
        });
        if (const auto allowed = answer->wait(currentStopToken())) return *allowed;
        onMain([self] {
            if (self) self->respond(false);
        });
        return false;
    };
    auto visual = [self](const VisualEvent& event) {
        auto shown = std::make_shared<Handoff<std::exception_ptr>>();
        onMain([self, event, shown] {
            if (!self) return shown->resolve(std::make_exception_ptr(Cancelled()));
            if (const auto* status = std::get_if<VisualEvent::Status>(&event.value)) {
                self->overlay_->setCompactStatus(self->hudVisible());
                self->setStatus(status->heading);
            }
            self->overlay_->show(event, [shown](std::exception_ptr error) { shown->resolve(error); });
        });
        const auto error = shown->wait(currentStopToken());
        if (!error) throw Cancelled();
        if (*error) std::rethrow_exception(*error);
    };
    AgentOptions options;
    options.mode = mode_;
    options.instantRouting = instantRouting_;
    auto agent = std::make_shared<AgentCore>(planner, AgentCallbacks{log, report, approve, visual}, options, telemetry);

    const double limit = parts_.runLimitSeconds;
    job_.emplace([self, agent = std::move(agent), goal, limit](std::stop_token stop) mutable {
        TaskScope scope(stop);
        bool returned = false;
        std::optional<QString> errorLine;
        try {
            checkCancellation();
            bounded(limit, [&] { agent->run(goal); });
            returned = true;
        } catch (const Failure& failure) {
            errorLine = failure.errorDescription();
        } catch (...) {
            // A cancellation lands here too; only a stop's, told on the main thread, leaves no line.
            errorLine = QStringLiteral("系统或网络错误，请检查连接和权限");
        }
        // The end is shown before the agent goes, and the main thread never waits for its teardown.
        onMain([self, returned, errorLine] {
            if (self) self->finishRun(returned, errorLine);
        });
        agent.reset();
        onMain([self, id = std::this_thread::get_id()] {
            if (self) self->reap(id);
        });
    });
}

void Control::installArbiter() {
    if (grace_) grace_->stop();
    arbiter_->interruptOnUserInput = false;
    QPointer<Control> self(this);
    const bool started = arbiter_->start(
        [self] {
            if (self) self->onUserInterrupt();
        },
        [self] {
            if (self) self->onKillAll();
        });
    if (!started) appendLog(QStringLiteral("未能监听物理输入，紧急停止请使用 Shift+Super+Esc 或停止按钮"));
}

void Control::finishRun(bool returned, const std::optional<QString>& errorLine) {
    // The final status, its line and the end of `running` are published as one change.
    const bool cancelled = job_ && job_->get_stop_token().stop_requested();
    if (returned && !cancelled) {
        status_ = QStringLiteral("已完成");
    } else {
        status_ = interruptedByUser_ ? QStringLiteral("已让权")
                  : cancelled        ? QStringLiteral("已停止")
                                     : QStringLiteral("未完成");
        if (!cancelled && errorLine) logs_ << *errorLine;
    }

    if (interruptedByUser_ && arbiter_->isRunning()) {
        if (!grace_) {
            grace_ = std::make_unique<QTimer>();
            grace_->setSingleShot(true);
            QObject::connect(grace_.get(), &QTimer::timeout, this, [this] { arbiter_->stop(); });
        }
        grace_->start(graceMS);
    } else {
        arbiter_->stop();
    }
    overlay_->end(status_ == QStringLiteral("已完成"));
    running_ = false;
    emit changed();
    // The thread still lets the agent go; it is joined once it says it has.
    if (job_) ending_.push_back(std::move(*job_));
    job_.reset();
    respond(false);
}

void Control::reap(std::thread::id thread) {
    // The thread has posted this as its last act; joining it waits only for its return.
    std::erase_if(ending_, [thread](const std::jthread& ending) { return ending.get_id() == thread; });
}

void Control::stop() {
    setManualAnnotate(false);
    if (grace_) grace_->stop();
    arbiter_->stop();
    approvalPanel_->dismiss();
    speechOut_->stopImmediate();
    if (listening_) {
        speechIn_->stop();
        listening_ = false;
        emit changed();
    }
    overlay_->reset();
    if (running_) {
        job_->request_stop();
        respond(false);
        setStatus(QStringLiteral("正在停止"));
    }
}

void Control::confirm(const QString& detail, std::function<void(bool)> decided) {
    if (!(running_ && jobAlive())) return decided(false);
    setStatus(QStringLiteral("等待确认"));
    QPointer<Control> self(this);
    approval_ = [self, decided = std::move(decided)](bool allowed) {
        if (allowed && self && self->jobAlive()) {
            self->setStatus(QStringLiteral("执行中"));
            return decided(true);
        }
        decided(false);
    };
    prompt_ = detail;
    emit changed();
    QWidget* anchor = hud_ ? hud_->window() : nullptr;
    approvalPanel_->present(detail, approvalSeconds, anchor, [self](bool allowed) {
        if (self) self->respond(allowed);
    });
}

void Control::respond(bool answer) {
    if (prompt_) {
        prompt_.reset();
        emit changed();
    }
    approvalPanel_->dismiss();
    auto pending = std::exchange(approval_, nullptr);
    if (pending) pending(answer);
}

void Control::permissions() {
    if (parts_.doctor) doctorReport_ = parts_.doctor();
    ax_ = doctorReport_.canOperateControls;
    screen_ = doctorReport_.canCaptureScreen;
    emit changed();
}

void Control::toggleVoice() {
    if (listening_) {
        speechIn_->stop();
        listening_ = false;
        emit changed();
        return;
    }
    speechOut_->stopImmediate();
    listening_ = true;
    emit changed();
    QPointer<Control> self(this);
    speechIn_->start(
        speechIn_->defaultLocale(),
        [self](const QString& text) {
            onMain([self, text] {
                if (self && self->listening_) self->setInput(text);
            });
        },
        [self] {
            onMain([self] {
                if (self && self->listening_) {
                    self->listening_ = false;
                    emit self->changed();
                }
            });
        },
        [self](const QString& message) {
            onMain([self, message] {
                if (!self) return;
                self->listening_ = false;
                self->status_ = QStringLiteral("语音不可用");
                self->logs_ << message;
                emit self->changed();
            });
        });
}

void Control::onKillAll() {
    appendLog(QStringLiteral("收到 Esc×2 急停"));
    stop();
}

void Control::onUserInterrupt() {
    if (!running_ || interruptedByUser_) return;
    interruptedByUser_ = true;
    speechOut_->stopImmediate();
    appendLog(QStringLiteral("检测到物理键鼠介入，已停止并让权"));
    if (job_) job_->request_stop();
    respond(false);
    setStatus(QStringLiteral("已让权"));
}
