#pragma once

// The health report's probes for tests: switches and a signature a test sets.

#include "Platform/Readiness.h"

namespace Sim {

class SimReadiness final : public Platform::Readiness {
public:
    bool accessibilityUsable() override { return accessibility; }
    bool sessionBusLost() override { return busLost; }
    bool screenCaptureUsable() override { return screenCapture; }
    bool inputWatchUsable() override { return inputWatch; }
    QString programPath() override { return path; }
    Platform::CodeSignature codeSignature() override { return signature; }

    bool accessibility = true;
    bool busLost = false;
    bool screenCapture = true;
    bool inputWatch = true;
    QString path = QStringLiteral("/Applications/Talvorin.app");
    Platform::CodeSignature signature;
};

}  // namespace Sim
