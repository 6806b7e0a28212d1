#pragma once

// Reads the frontmost application's focused window into a SceneState, enforcing the privacy rules on the
// way, and keeps an accessibility observer on the frontmost application.

#include "Core/Scene.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace Platform {
class AXObservation;
}

// Posted when the observed application's focused window or element changes; nothing listens to it.
inline const QString axChanged = QStringLiteral("VeskAXChanged");

// What the privacy rules make of one element.
struct NodeSensitivity {
    enum class Kind { blockWindow, allow, dropNode };
    Kind kind = Kind::allow;
    QString reason;  // blockWindow only

    static NodeSensitivity blockWindow(QString why) { return {Kind::blockWindow, std::move(why)}; }
    static NodeSensitivity allow() { return {Kind::allow, {}}; }
    static NodeSensitivity dropNode() { return {Kind::dropNode, {}}; }
    bool operator==(const NodeSensitivity&) const = default;
};

class PerceptionEngine {
public:
    PerceptionEngine();
    ~PerceptionEngine();
    PerceptionEngine(const PerceptionEngine&) = delete;
    PerceptionEngine& operator=(const PerceptionEngine&) = delete;

    // Never throws. With `tree` false: the application, the window and its title only.
    SceneState snapshot(bool tree = true);

    static NodeSensitivity classifyNode(const QString& role, const QString& subrole, const QString& title,
                                        const QString& description, const QString& placeholder,
                                        const QString& domID, const QString& identifier, bool visible);

private:
    class Walk;

    std::unique_ptr<Platform::AXObservation> observer;
    std::int32_t pid = 0;
};
