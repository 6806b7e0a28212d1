#pragma once

// A quick, synchronous inventory of the agent's grants and of its own copy's signature. Changes nothing,
// asks for no grant, shows no prompt and cannot fail.

#include "Core/DoctorReport.h"
#include "Platform/Readiness.h"
#include "Platform/Speech.h"

class Doctor {
public:
    Doctor() = delete;

    // The five items in the sentences of `speech.profile`. Callers call it on the main thread.
    static DoctorReport check(Platform::Readiness& readiness, const Platform::SpeechServices& speech);

private:
    struct SignInfo {
        QString summary;
        bool isAdHoc = false;
        QString cdHashPrefix;
        bool isVolatilePath = false;
        QString guidance;
    };
    static SignInfo inspectCodeSign(const Platform::CodeSignature& signature, const QString& bundlePath,
                                    Platform::ProfileKind profile);
};
