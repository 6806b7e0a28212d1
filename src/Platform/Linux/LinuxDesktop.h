#pragma once

// The Linux desktop backend as one object: it opens the X11 services, the desktop entries, the
// accessibility bus, text recognition, the Secret Service keychain, speech and the health probes, and
// installs them as the platform services with the Linux profile. Without an X display (a Wayland-only or
// headless session) it is unavailable and installs nothing; speech and the health probes still work.

#include "Platform/Readiness.h"
#include "Platform/Services.h"
#include "Platform/Speech.h"

#include <cstdint>
#include <memory>

namespace Platform {
class Appearance;
class HotKeys;
class WindowHints;
class WindowShape;
}

namespace Platform::Linux {

class AtSpiAccessibility;
class DesktopDirectory;
class EspeakSynthesizer;
class LinuxReadiness;
class PocketSphinxRecognition;
class PulseCapture;
class GSettingsAppearance;
class SecretKeychain;
class TesseractRecognizer;
class X11Capture;
class X11HotKeys;
class X11Input;
class X11InputWatch;
class X11Screens;
class X11Workspace;
class X11WindowHints;
class X11WindowShape;

class LinuxDesktop {
public:
    // `ownEventTag`: the marker the core posts its events with, which the input watch reports own events with.
    explicit LinuxDesktop(std::int64_t ownEventTag);
    ~LinuxDesktop();
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;

    bool available() const { return available_; }

    // The services this backend offers; all null (and the macOS profile) when unavailable.
    Services services() const;
    // Installs services() and keeps them installed until the desktop is destroyed.
    void install();

    HotKeys* hotKeys() const;
    // The desktop's display preferences; readable with or without an X display.
    Appearance& appearance() const;
    // How our own see-through windows are shaped; null without an X display.
    WindowShape* windowShape() const;
    // How our own floating windows stay in view; null without an X display.
    WindowHints* windowHints() const;
    DesktopDirectory& directory() const { return *directory_; }
    // Dictation and speech output through the sound server, with or without an X display.
    SpeechServices speech() const;
    // The health report's probes; without an X display the screen and the input watch are unusable.
    Readiness& readiness() const;

private:
    bool available_ = false;
    std::unique_ptr<DesktopDirectory> directory_;
    std::unique_ptr<GSettingsAppearance> appearance_;
    std::unique_ptr<X11Screens> screens_;
    std::unique_ptr<X11Workspace> workspace_;
    std::unique_ptr<X11WindowShape> windowShape_;
    std::unique_ptr<X11WindowHints> windowHints_;
    std::unique_ptr<X11Capture> capture_;
    std::unique_ptr<X11Input> input_;
    std::unique_ptr<X11InputWatch> watch_;
    std::unique_ptr<X11HotKeys> hotKeys_;
    std::unique_ptr<SecretKeychain> keychain_;
    std::unique_ptr<AtSpiAccessibility> accessibility_;
    std::unique_ptr<TesseractRecognizer> recognizer_;
    std::unique_ptr<PulseCapture> soundInput_;
    std::unique_ptr<PocketSphinxRecognition> dictation_;
    std::unique_ptr<EspeakSynthesizer> voice_;
    std::unique_ptr<LinuxReadiness> readiness_;
    std::unique_ptr<ScopedServices> installed_;
};

}  // namespace Platform::Linux
