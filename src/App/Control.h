#pragma once

// The application's one run controller: turns a typed goal into one agent run on its own thread, publishes
// the run's state for the windows, and stops everything on request. Confined to the main thread.

#include "App/HUD/HUDContract.h"
#include "App/SideComponents.h"
#include "Core/Doctor.h"
#include "Core/InputArbiter.h"
#include "Core/Planner.h"
#include "Core/Provider.h"
#include "Core/Tool.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class Emergency;
class QTimer;
class SettingsStore;

namespace Platform {
class HotKeys;
}

// Everything the controller owns but does not build itself, so that tests can hand it fakes. The overlay,
// both speech parts and the approval card are required: every stop reaches them.
struct ControlParts {
    using MakeCommandBar =
        std::function<std::unique_ptr<CommandBar>(HUDActions actions, std::function<void(const QString&)> onInputChange)>;

    std::unique_ptr<OverlayControl> overlay;
    std::unique_ptr<SpeechVoice> speechOut;
    std::unique_ptr<Dictation> speechIn;
    std::unique_ptr<ApprovalCard> approvalPanel;
    MakeCommandBar makeCommandBar;
    std::function<DoctorReport()> doctor;
    Platform::HotKeys* hotKeys = nullptr;  // none: no global hot keys
    std::shared_ptr<SettingsStore> settings;  // none: the user's store
    double runLimitSeconds = 600;
};

class Control : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QStringList logs READ logs NOTIFY changed)
    Q_PROPERTY(Metrics metrics READ metrics NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool ax READ ax NOTIFY changed)
    Q_PROPERTY(bool screen READ screen NOTIFY changed)
    Q_PROPERTY(std::optional<QString> prompt READ prompt NOTIFY changed)
    Q_PROPERTY(RunMode mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(bool instantRouting READ instantRouting NOTIFY changed)
    Q_PROPERTY(bool manualAnnotate READ manualAnnotate WRITE setManualAnnotate NOTIFY changed)
    Q_PROPERTY(DoctorReport doctorReport READ doctorReport NOTIFY changed)
    Q_PROPERTY(ProviderPreset provider READ provider WRITE setProvider NOTIFY changed)
    Q_PROPERTY(bool telemetryEnabled READ telemetryEnabled WRITE setTelemetryEnabled NOTIFY changed)
    Q_PROPERTY(bool listening READ listening NOTIFY changed)
    Q_PROPERTY(bool interruptedByUser READ interruptedByUser NOTIFY changed)

public:
    static inline const QString notConfiguredHint =
        QStringLiteral("请在 API 配置启用 DeepSeek 并保存密钥。所有任务都需要模型决策。");

    explicit Control(ControlParts parts, QObject* parent = nullptr);
    // Cancels a run still going and waits for its thread.
    ~Control() override;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const QString& input() const { return input_; }
    void setInput(const QString& text);
    const QString& status() const { return status_; }
    const QStringList& logs() const { return logs_; }
    const Metrics& metrics() const { return metrics_; }
    bool running() const { return running_; }
    bool ax() const { return ax_; }
    bool screen() const { return screen_; }
    const std::optional<QString>& prompt() const { return prompt_; }
    RunMode mode() const { return mode_; }
    void setMode(RunMode mode);
    bool instantRouting() const { return instantRouting_; }
    bool manualAnnotate() const { return manualAnnotate_; }
    // Every change of value reaches the overlay; assigning the same value does nothing.
    void setManualAnnotate(bool on);
    const DoctorReport& doctorReport() const { return doctorReport_; }
    ProviderPreset provider() const { return provider_; }
    void setProvider(ProviderPreset preset);
    bool telemetryEnabled() const { return telemetryEnabled_; }
    void setTelemetryEnabled(bool on);
    bool listening() const { return listening_; }
    bool interruptedByUser() const { return interruptedByUser_; }

    // The bar's picture of the state: at most the last 60 log lines.
    HUDStateSnapshot snapshot() const;
    // Creates and shows the command bar once, and from then on pushes every new snapshot into it; later
    // calls do nothing.
    void mountHUD(std::function<void()> settings);
    HUDActions makeHUDActions(std::function<void()> openSettings);
    CommandBar* hud() const { return hud_.get(); }
    OverlayControl& overlay() const { return *overlay_; }

    // Reads the stored configuration and starts a run with it (none: model decisions are off).
    void submitConfigured();
    void stop();
    // Asks the user to approve one step; `decided` runs once on the main thread with the answer.
    void confirm(const QString& detail, std::function<void(bool)> decided);
    // Answers the waiting approval, at most once; a later call only hides the card again.
    void respond(bool answer);
    void permissions();
    void toggleVoice();

signals:
    void changed();

private:
    void start(const std::optional<Config>& config);
    void installArbiter();
    void appendLog(const QString& line);
    void setStatus(const QString& text);
    void finishRun(bool returned, const std::optional<QString>& errorLine);
    void reap(std::thread::id thread);
    // Pushes the snapshot into the bar when it differs from the one pushed last.
    void feedHUD();
    void onKillAll();
    void onUserInterrupt();
    bool jobAlive() const;
    bool hudVisible() const;

    QString input_;
    QString status_ = QStringLiteral("就绪");
    QStringList logs_;
    Metrics metrics_;
    bool running_ = false;
    bool ax_ = false;
    bool screen_ = false;
    std::optional<QString> prompt_;
    RunMode mode_ = RunMode::drive;
    bool instantRouting_ = true;
    bool manualAnnotate_ = false;
    DoctorReport doctorReport_;
    ProviderPreset provider_ = ProviderPreset::deepseek;
    bool telemetryEnabled_ = false;
    bool listening_ = false;
    bool interruptedByUser_ = false;

    ControlParts parts_;
    std::shared_ptr<SettingsStore> settings_;
    std::unique_ptr<OverlayControl> overlay_;
    std::unique_ptr<InputArbiter> arbiter_;
    std::unique_ptr<SpeechVoice> speechOut_;
    std::unique_ptr<Dictation> speechIn_;
    std::unique_ptr<ApprovalCard> approvalPanel_;
    std::function<void(bool)> approval_;
    std::optional<std::jthread> job_;
    std::vector<std::jthread> ending_;  // runs that ended and are still letting their agent go
    std::unique_ptr<QTimer> grace_;
    std::unique_ptr<CommandBar> hud_;
    std::optional<HUDStateSnapshot> pushed_;
    std::unique_ptr<Emergency> emergency_;  // last: creating it registers the hot keys
};
