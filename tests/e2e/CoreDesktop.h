#pragma once

// The core on the real desktop: the Linux backend installed under the arbiter's tag, a snapshot engine and
// an executor over it.

#include "LinuxSession.h"

#include "Core/ActionEngine.h"
#include "Core/Failure.h"
#include "Core/InputArbiter.h"
#include "Core/PerceptionEngine.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "support/Outcome.h"

#include <QElapsedTimer>

#include <iostream>
#include <memory>
#include <optional>

namespace e2e {

class CoreDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        qtApp();
        desktop = std::make_unique<Platform::Linux::LinuxDesktop>(InputArbiter::eventTag);
        ASSERT_TRUE(desktop->available());
        desktop->install();
        engine.emplace(perception, desktop->services());
    }
    void TearDown() override { InputArbiter::releaseAll(); }

    // Performs the call on a fresh snapshot, as the agent does, and reports how long it took.
    QString perform(const Call& call) {
        const SceneState scene = perception.snapshot(true);
        QElapsedTimer timer;
        timer.start();
        const QString result = resultOf([&] { return engine->perform(call, scene); });
        std::cout << "[measure] " << rawValue(call.tool).toStdString() << " " << call[QStringLiteral("target")].toStdString()
                  << ": " << timer.elapsed() << " ms -> " << result.toStdString() << "\n";
        return result;
    }

    // The scene's first text area.
    static std::optional<Node> textArea(const SceneState& s) {
        for (const Node& n : s.nodes)
            if (n.role == QLatin1String("AXTextArea")) return n;
        return std::nullopt;
    }

    std::unique_ptr<Platform::Linux::LinuxDesktop> desktop;
    PerceptionEngine perception;
    std::optional<ActionEngine> engine;  // on the installed desktop
};

}  // namespace e2e
