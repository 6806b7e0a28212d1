#pragma once

// What the health report reads of the platform: whether each capability the agent needs is usable right
// now, and the running program's code signature. Every probe is quick, asks for no grant, shows no prompt
// and leaves nothing behind; none of them throws.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace Platform {

// The running program's signature, read as far as the platform could.
struct CodeSignature {
    enum class Stage {
        noCode,                // the running code object could not be had (or carries no signature)
        noStaticCode,          // its static code could not be had
        noSigningInformation,  // its signing information could not be read
        read,                  // the fields below are what the signature says
    };
    Stage stage = Stage::noCode;
    std::optional<std::uint32_t> flags;      // the signature's flags; 0x2 marks an ad-hoc signature
    std::optional<QString> team;             // the signing team's identifier
    std::optional<QByteArray> codeDirectoryHash;
    std::optional<QString> certificateName;  // the common name of the first certificate
    std::optional<QString> identifier;
    bool operator==(const CodeSignature&) const = default;
};

class Readiness {
public:
    virtual ~Readiness() = default;
    // The agent can read and operate other applications' controls.
    virtual bool accessibilityUsable() = 0;
    // The desktop session's message bus cannot be reached, which leaves accessibility unusable.
    virtual bool sessionBusLost() { return false; }
    // A capture of the screen works.
    virtual bool screenCaptureUsable() = 0;
    // A listen-only watch of the session's input can be created; it is removed again before returning.
    virtual bool inputWatchUsable() = 0;
    // Where the running program lives (its bundle, or its executable where there are no bundles).
    virtual QString programPath() = 0;
    virtual CodeSignature codeSignature() = 0;
};

}  // namespace Platform
