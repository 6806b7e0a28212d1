#pragma once

// Executes one tool call that passed the safety gate against a scene, and verifies its visible effect.

#include "Core/Scene.h"
#include "Core/Tool.h"
#include "Platform/Applications.h"
#include "Platform/Services.h"

#include <QPointF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

class PerceptionEngine;

// Brings an application to the front.
class FocusManager {
public:
    explicit FocusManager(Platform::Workspace& workspace) : workspace_(workspace) {}
    FocusManager(const FocusManager&) = delete;
    FocusManager& operator=(const FocusManager&) = delete;

    // Returns once `app` is frontmost; throws Failure or Cancelled. Every way out releases held input.
    void activate(const Platform::RunningApplication& app, double timeout = 1.0);

private:
    Platform::Workspace& workspace_;
};

// One per run, sharing the run's snapshot engine.
class ActionEngine {
    // First: checked before the members built from it.
    const Platform::Services services_;

public:
    // `services` must hold the desktop and the screens (Services::requireDesktop throws otherwise); the input
    // service may be missing, and then every posting branch reports that it cannot make its events.
    ActionEngine(PerceptionEngine& perception, const Platform::Services& services);
    ActionEngine(const ActionEngine&) = delete;
    ActionEngine& operator=(const ActionEngine&) = delete;

    // The status text of the executed call. Throws Failure, Cancelled, or the workspace's Platform::Error
    // from launching an application or opening a URL.
    QString perform(const Call& call, const SceneState& state);

    // The world re-check: the scene's application and window are still in front and may be operated.
    void front(const SceneState& state) const;

    // The host of `current` is the host of `target` or one of its sub-domains, "www." aside.
    static bool urlMatchesNavigation(const QUrl& target, const QString& current);

    // The posting building blocks of the branches.
    // A left click at `point`, only on the expected element, one inside it, or (with no expected node) an
    // element that is not sensitive. `field`: the click is meant to focus a text input.
    void click(QPointF point, const SceneState& state, const Node* expected, bool field);
    void sendKey(std::uint16_t key, std::uint64_t flags, std::int32_t pid);
    // The field is still the same safe text input of the scene, in front.
    void ensureField(const Node& node, const SceneState& state);
    // Appends `text` to the field and reads it back.
    QString type(const QString& text, const Node& node, const SceneState& state);

    PerceptionEngine& perception;
    FocusManager focus;

private:
    Platform::Accessibility& ax() const { return *services_.accessibility; }
    Platform::Workspace& workspace() const { return *services_.workspace; }
    Platform::Screens& screens() const { return *services_.screens; }
    bool eventsAvailable() const { return services_.input != nullptr; }
    static Platform::Services checked(const Platform::Services& services);

    // The verification poll: true once `seen()` holds, false when `seconds` have passed after a pass.
    static bool within(double seconds, const std::function<bool()>& seen);

    QString application(const Call& call, bool launch);
    QString verifyState(const Call& call, const SceneState& state);
    QString navigate(const Call& call, const SceneState& state);
    QString clickElement(const Call& call, const SceneState& state);
    QString clickCoordinate(const Call& call, const SceneState& state);
    QString moveMouse(const Call& call, const SceneState& state);
    QString pressKey(const Call& call, const SceneState& state);
    QString scroll(const Call& call, const SceneState& state);
};
