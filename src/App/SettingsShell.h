#pragma once

// The main window's content: the status header over the settings. It only shows what the controller
// publishes: the command bar's feed and the hot keys belong to the controller and work whether this window
// is open or not. Its first showing mounts the bar; while shown, the application's return to the front
// refreshes the health report.

#include <QWidget>

#include <functional>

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
    void observe(bool on);

    Control& control_;
    std::function<void()> raise_;
    QLabel* symbol_;
    QLabel* status_;
    QPushButton* stop_;
    SettingsViews* settings_;
    QMetaObject::Connection activation_;
};
