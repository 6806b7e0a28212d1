// The program: the Linux desktop backend under the application.

#include "App/HUD/ApprovalPanel.h"
#include "App/HUD/HUDPanel.h"
#include "App/LocalSpeech.h"
#include "App/Overlay/Overlay.h"
#include "App/Settings/AboutView.h"
#include "App/Settings/SettingsStore.h"
#include "App/Vesk.h"
#include "Core/Doctor.h"
#include "Core/InputArbiter.h"
#include "Platform/Linux/DesktopIconTheme.h"
#include "Platform/Linux/DesktopPrivacy.h"
#include "Platform/Linux/LinuxDesktop.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Talvorin"));
    QApplication::setApplicationName(QStringLiteral("Talvorin"));
    // Closing the main window leaves the command bar; the menu quits.
    QApplication::setQuitOnLastWindowClosed(false);

    // Without a desktop platform theme Qt names no icon theme; the bar's glyphs come from the desktop's.
    if (const QString theme = Platform::Linux::desktopIconTheme(); !theme.isEmpty()) QIcon::setThemeName(theme);
    Platform::Linux::LinuxDesktop desktop(InputArbiter::eventTag);
    if (!desktop.available()) {
        std::fputs("Talvorin needs an X11 display and found none.\n", stderr);
        return 1;
    }
    desktop.install();
    Platform::Linux::DesktopPrivacy privacy;

    Vesk vesk(
        [&desktop] {
            ControlParts parts;
            Platform::Appearance& appearance = desktop.appearance();
            parts.overlay = std::make_unique<Overlay>(appearance, desktop.windowShape());
            const Platform::SpeechServices speech = desktop.speech();
            parts.speechOut = std::make_unique<LocalVoice>(*speech.synthesizer);  // always present on Linux
            parts.speechIn = std::make_unique<LocalDictation>(speech);
            Platform::WindowHints* hints = desktop.windowHints();
            parts.approvalPanel =
                std::make_unique<ApprovalPanel>(appearance, nullptr, std::chrono::seconds(1), hints, desktop.windowShape());
            parts.makeCommandBar = [&appearance, hints, shape = desktop.windowShape()](
                                       HUDActions actions, std::function<void(const QString&)> onInput) {
                return std::make_unique<HUDPanel>(std::move(actions), std::move(onInput), appearance, nullptr, hints,
                                                  shape);
            };
            parts.doctor = [&desktop] { return Doctor::check(desktop.readiness(), desktop.speech()); };
            parts.hotKeys = desktop.hotKeys();
            return parts;
        },
        std::make_shared<SettingsStore>(), &privacy, [] { return new AboutView; });
    vesk.launch();
    return app.exec();
}
