#include "Platform/Linux/LinuxDesktop.h"

#include "Platform/Linux/AtSpiAccessibility.h"
#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/EspeakSynthesizer.h"
#include "Platform/Linux/LinuxReadiness.h"
#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Linux/PulseCapture.h"
#include "Platform/Linux/GSettingsAppearance.h"
#include "Platform/Linux/SecretKeychain.h"
#include "Platform/Linux/TesseractRecognizer.h"
#include "Platform/Linux/X11Capture.h"
#include "Platform/Linux/X11HotKeys.h"
#include "Platform/Linux/X11Input.h"
#include "Platform/Linux/X11InputWatch.h"
#include "Platform/Linux/X11Screens.h"
#include "Platform/Linux/X11WindowHints.h"
#include "Platform/Linux/X11WindowShape.h"
#include "Platform/Linux/X11Workspace.h"

namespace Platform::Linux {

LinuxDesktop::LinuxDesktop(std::int64_t ownEventTag)
    : directory_(std::make_unique<DesktopDirectory>()), appearance_(std::make_unique<GSettingsAppearance>()),
      soundInput_(std::make_unique<PulseCapture>()), dictation_(std::make_unique<PocketSphinxRecognition>()),
      voice_(std::make_unique<EspeakSynthesizer>()),
      readiness_(std::make_unique<LinuxReadiness>([this] { return accessibility_ && accessibility_->trusted(); },
                                                  [this] { return accessibility_ && accessibility_->sessionBusLost(); })) {
    DisplayHandle screens = openDisplay(), workspace = openDisplay(), capture = openDisplay(),
                  input = openDisplay(), shape = openDisplay(), hints = openDisplay();
    if (!screens || !workspace || !capture || !input || !shape || !hints) return;
    windowShape_ = std::make_unique<X11WindowShape>(std::move(shape));
    windowHints_ = std::make_unique<X11WindowHints>(std::move(hints), *windowShape_);
    screens_ = std::make_unique<X11Screens>(std::move(screens));
    auto origin = [screens = screens_.get()] { return screens->origin(); };
    workspace_ = std::make_unique<X11Workspace>(std::move(workspace), *directory_);
    capture_ = std::make_unique<X11Capture>(std::move(capture), origin);
    input_ = std::make_unique<X11Input>(std::move(input), origin);
    watch_ = std::make_unique<X11InputWatch>(origin);
    watch_->setOwnEventTag(ownEventTag);
    hotKeys_ = std::make_unique<X11HotKeys>();
    keychain_ = std::make_unique<SecretKeychain>();
    accessibility_ = std::make_unique<AtSpiAccessibility>();
    workspace_->setAccessibleProcesses(
        [accessibility = accessibility_.get()] { return accessibility->applicationProcesses(); });
    recognizer_ = std::make_unique<TesseractRecognizer>();
    available_ = true;
}

LinuxDesktop::~LinuxDesktop() = default;

Services LinuxDesktop::services() const {
    Services s;
    if (!available_) return s;
    s.workspace = workspace_.get();
    s.directory = directory_.get();
    // Without XTest no event can be posted: the core then reports each event it cannot create.
    s.input = input_->available() ? input_.get() : nullptr;
    s.watch = watch_.get();
    s.screens = screens_.get();
    s.capture = capture_.get();
    s.keychain = keychain_.get();
    s.accessibility = accessibility_.get();
    s.recognizer = recognizer_.get();
    s.profile = ProfileKind::Linux;
    return s;
}

void LinuxDesktop::install() {
    if (available_ && !installed_) installed_ = std::make_unique<ScopedServices>(services());
}

HotKeys* LinuxDesktop::hotKeys() const { return hotKeys_.get(); }

Appearance& LinuxDesktop::appearance() const { return *appearance_; }

WindowShape* LinuxDesktop::windowShape() const { return windowShape_.get(); }

WindowHints* LinuxDesktop::windowHints() const { return windowHints_.get(); }

SpeechServices LinuxDesktop::speech() const {
    return {soundInput_.get(), dictation_.get(), voice_.get(), ProfileKind::Linux};
}

Readiness& LinuxDesktop::readiness() const { return *readiness_; }

}  // namespace Platform::Linux
