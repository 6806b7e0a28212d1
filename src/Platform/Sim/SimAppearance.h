#pragma once

#include "Platform/Appearance.h"

#include <atomic>

namespace Sim {

// Display preferences a test switches directly.
class SimAppearance final : public Platform::Appearance {
public:
    bool reduceMotion() override { return reduceMotion_; }
    bool reduceTransparency() override { return reduceTransparency_; }

    void setReduceMotion(bool on) { reduceMotion_ = on; }
    void setReduceTransparency(bool on) { reduceTransparency_ = on; }

private:
    std::atomic<bool> reduceMotion_{false};
    std::atomic<bool> reduceTransparency_{false};
};

}  // namespace Sim
