#pragma once

// The settings surface: model provider and key, permissions and the health report, the last run's
// statistics, and the About page. It only draws its SettingsModel and the controller's state, and follows
// the store whoever writes it.

#include "Core/Doctor.h"

#include <QTabWidget>

#include <functional>

class Control;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SettingsModel;
class SettingsStore;

namespace Platform {
class Privacy;
}

class SettingsViews : public QTabWidget {
public:
    // `privacy` may be null: the grant buttons then do nothing. `makeAbout` builds the About tab's page; none
    // leaves the tab out.
    SettingsViews(Control& control, SettingsStore& store, Platform::Privacy* privacy,
                  const std::function<QWidget*()>& makeAbout = {}, QWidget* parent = nullptr);
    SettingsModel& model() const { return *model_; }

protected:
    // Shows the store as it is now.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* apiTab();
    QWidget* permissionsTab();
    QWidget* statisticsTab();
    void refresh();
    void refreshReport();

    Control& control_;
    Platform::Privacy* privacy_;
    SettingsModel* model_;

    QWidget* api_ = nullptr;
    QComboBox* preset_ = nullptr;
    QLineEdit* base_ = nullptr;
    QLineEdit* modelName_ = nullptr;
    QLineEdit* key_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* feedback_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* vision_ = nullptr;
    QCheckBox* telemetry_ = nullptr;

    QVBoxLayout* reportRows_ = nullptr;
    DoctorReport reportShown_;

    QLabel* noRun_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* tool_ = nullptr;
    QLabel* requests_ = nullptr;
    QLabel* tokens_ = nullptr;
    QLabel* first_ = nullptr;
    QLabel* response_ = nullptr;
};
