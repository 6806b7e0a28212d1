#pragma once

// The main window's content: the status header over the settings. While it is shown it feeds the command
// bar every new snapshot and turns the two hot-key notifications and the application's return to the front
// into controller calls; while hidden it does none of that.

#include "App/HUD/HUDContract.h"

#include <QWidget>

#include <functional>
#include <optional>

class Control;
class QLabel;
class QPushButton;
class SettingsStore;
class SettingsViews;

namespace Platform {
class Privacy;
}

class SettingsShell : public QWidget {
public:
    SettingsShell(Control& control, SettingsStore& store, Platform::Privacy* privacy, std::function<void()> raise,
                  const std::function<QWidget*()>& makeAbout = {}, QWidget* parent = nullptr);
    SettingsViews& settings() const { return *settings_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void push();
    void observe(bool on);

    Control& control_;
    std::function<void()> raise_;
    QLabel* symbol_;
    QLabel* status_;
    QPushButton* stop_;
    SettingsViews* settings_;
    std::optional<HUDStateSnapshot> pushed_;
    QList<QMetaObject::Connection> observers_;
};
