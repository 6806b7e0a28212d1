#pragma once

// The run controller over the in-memory desktop, with the loopback model server as its model and fakes of
// its windows, or the real command bar in place of the fake one.

#include "ui/ControlFakes.h"
#include "ui/HudFixtures.h"
#include "ui/UiApp.h"

#include "support/AgentHarness.h"
#include "support/ModelServer.h"

#include "App/Control.h"
#include "App/HUD/HUDPanel.h"
#include "App/Settings/SettingsStore.h"
#include "Platform/Sim/SimAppearance.h"
#include "Platform/Sim/SimKeychain.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

const QString readWindow = QStringLiteral("告诉我当前窗口的标题");

struct ControlTest : AgentHarness {
    ModelServer server;
    Sim::SimKeychain keychain;
    std::optional<Platform::ScopedServices> withKeychain;
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> store;
    OverlayLog overlay;
    BarLog bar;
    CardLog card;
    SpeechLog speech;
    FakeCard* cardView = nullptr;
    int checks = 0;
    double limit = 600;
    std::unique_ptr<Control> control;
    QStringList statuses;            // the first status and each new one, in order
    QString lastStatus;
    std::vector<bool> listeningAtRun;  // `listening` whenever the status became "执行中"
    // With `realBar`, the controller mounts the real command bar, `panel`, on screens the test lays out.
    bool realBar = false;
    Sim::SimAppearance appearance;
    HudTest::FakeScreens screens;
    HUDPanel* panel = nullptr;

    void SetUp() override {
        uiApp();
        AgentHarness::SetUp();
        Platform::Services services = Platform::services();
        services.keychain = &keychain;
        withKeychain.emplace(services);
        store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override {
        control.reset();
        withKeychain.reset();
    }

    Control& make() {
        ControlParts parts;
        parts.overlay = std::make_unique<FakeOverlay>(overlay);
        parts.speechOut = std::make_unique<FakeVoice>(speech);
        parts.speechIn = std::make_unique<FakeDictation>(speech);
        auto fakeCard = std::make_unique<FakeCard>(card);
        cardView = fakeCard.get();
        parts.approvalPanel = std::move(fakeCard);
        parts.makeCommandBar = [this](HUDActions actions,
                                      std::function<void(const QString&)> onInputChange) -> std::unique_ptr<CommandBar> {
            ++bar.created;
            bar.actions = actions;
            bar.onInputChange = onInputChange;
            if (!realBar) return std::make_unique<FakeBar>(bar);
            auto real = std::make_unique<HUDPanel>(std::move(actions), std::move(onInputChange), appearance, &screens);
            panel = real.get();
            return real;
        };
        parts.doctor = [this] {
            ++checks;
            DoctorReport report;
            report.canOperateControls = true;
            report.canCaptureScreen = checks % 2 == 0;
            return report;
        };
        parts.settings = store;
        parts.runLimitSeconds = limit;
        control = std::make_unique<Control>(std::move(parts));
        statuses = QStringList{control->status()};
        lastStatus = control->status();
        QObject::connect(control.get(), &Control::changed, [this] {
            if (lastStatus != control->status()) {
                lastStatus = control->status();
                statuses << lastStatus;
                if (control->status() == QStringLiteral("执行中")) listeningAtRun.push_back(control->listening());
            }
        });
        return *control;
    }

    void configure() {
        store->setText(SettingsStore::providerKey, rawValue(ProviderPreset::ollama));
        store->setFlag(SettingsStore::enabledKey, true);
        store->setText(SettingsStore::endpointKey, server.base());
        store->setText(SettingsStore::modelKey, QStringLiteral("test-model"));
    }

    void command(const QString& goal) {
        control->setInput(goal);
        control->submitConfigured();
    }
    bool idle() {
        return spinUntil([this] { return !control->running(); });
    }

    void decide(const std::string& tool, nlohmann::json arguments, int tokens = 0) {
        arguments["purpose"] = "读取当前窗口";
        arguments["expected"] = "看到窗口标题";
        server.enqueue(ModelServer::stream(ModelServer::callEvents(tool, arguments, tokens)));
    }
    void finishCiting(int step) {
        decide("finish_task", {{"step", step}, {"evidence", "窗口标题是笔记"}}, 10);
    }
    void stall() {
        ModelServer::Reply reply;
        reply.end = ModelServer::End::stall;
        server.enqueue(reply);
    }
    bool awaitRequests(std::size_t count) {
        return spinUntil([&] { return server.requests().size() >= count; });
    }
    QString header() const { return QStringLiteral("模式 · 代操 · 模型 · test-model"); }
};

