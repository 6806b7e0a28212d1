#pragma once

// The application: the one controller, the main window "Talvorin 设置" with its status header and the
// settings, the settings window, the single About window, and the application menu that opens them.

#include "App/Control.h"

#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QMainWindow;
class QWidget;
class SettingsShell;
class SettingsStore;

namespace Platform {
class Privacy;
}

class Vesk : public QObject {
public:
    static inline const QString mainTitle = QStringLiteral("Talvorin 设置");

    // `makeParts` builds the controller's parts at the controller's first use. `makeAbout` builds the About
    // page; none leaves the About window and tab out.
    Vesk(std::function<ControlParts()> makeParts, std::shared_ptr<SettingsStore> store, Platform::Privacy* privacy,
         std::function<QWidget*()> makeAbout = {});
    ~Vesk() override;

    Control& control();
    // Shows the main window: the first scene, opened at launch.
    void launch();
    QMainWindow* mainWindow() const { return main_; }
    SettingsShell* shell() const { return shell_; }
    // Opens the About window, or brings the one already open forward.
    void openAbout();
    void openSettings();
    // Activates the application and brings the main window (or the first window that can be) to the front.
    void raiseMain();

private:
    std::function<ControlParts()> makeParts_;
    std::shared_ptr<SettingsStore> store_;
    Platform::Privacy* privacy_;
    std::function<QWidget*()> makeAbout_;
    std::unique_ptr<Control> control_;
    QMainWindow* main_ = nullptr;
    SettingsShell* shell_ = nullptr;
    QWidget* about_ = nullptr;
    QWidget* settings_ = nullptr;
    // The menu's settings item, whose keys also work in the About and settings windows.
    QAction* settingsAction_ = nullptr;
};
