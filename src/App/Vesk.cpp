#include "App/Vesk.h"

#include "App/Settings/SettingsStore.h"
#include "App/Settings/SettingsViews.h"
#include "App/SettingsShell.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace {
const QString aboutTitle = QStringLiteral("关于 Talvorin");

// The platform's keys for the settings; an X11 desktop without a platform theme binds none, and Ctrl+, is
// its convention, the counterpart of the standard Command+comma.
QList<QKeySequence> settingsKeys() {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
    if (keys.isEmpty()) keys << QKeySequence(Qt::CTRL | Qt::Key_Comma);
    return keys;
}
}  // namespace

Vesk::Vesk(std::function<ControlParts()> makeParts, std::shared_ptr<SettingsStore> store, Platform::Privacy* privacy,
           std::function<QWidget*()> makeAbout)
    : makeParts_(std::move(makeParts)), store_(std::move(store)), privacy_(privacy), makeAbout_(std::move(makeAbout)) {}

Vesk::~Vesk() {
    delete settings_;
    delete about_;
    delete main_;
}

Control& Vesk::control() {
    if (!control_) {
        ControlParts parts = makeParts_();
        parts.settings = store_;
        control_ = std::make_unique<Control>(std::move(parts));
    }
    return *control_;
}

void Vesk::launch() {
    if (!main_) {
        main_ = new QMainWindow;
        main_->setObjectName(QStringLiteral("main"));
        main_->setWindowTitle(mainTitle);
        shell_ = new SettingsShell(control(), *store_, privacy_, [this] { raiseMain(); }, makeAbout_);
        main_->setCentralWidget(shell_);
        QMenu* menu = main_->menuBar()->addMenu(QStringLiteral("Talvorin"));
        if (makeAbout_) menu->addAction(aboutTitle, this, &Vesk::openAbout);
        settingsAction_ = menu->addAction(QStringLiteral("设置…"), this, &Vesk::openSettings);
        settingsAction_->setShortcuts(settingsKeys());
        menu->addSeparator();
        menu->addAction(QStringLiteral("退出 Talvorin"), QKeySequence::Quit, qApp, &QApplication::quit);
        main_->layout()->setSizeConstraint(QLayout::SetFixedSize);
    }
    main_->show();
    main_->raise();
    main_->activateWindow();
}

void Vesk::openAbout() {
    if (!makeAbout_) return;
    if (!about_) {
        about_ = new QWidget;
        about_->setObjectName(QStringLiteral("about"));
        about_->setWindowTitle(aboutTitle);
        auto* layout = new QVBoxLayout(about_);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* page = makeAbout_();
        page->setFixedSize(480, 460);
        layout->addWidget(page);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        if (settingsAction_) about_->addAction(settingsAction_);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void Vesk::openSettings() {
    if (!settings_) {
        settings_ = new QWidget;
        settings_->setObjectName(QStringLiteral("settings"));
        settings_->setWindowTitle(QStringLiteral("Talvorin 设置项"));
        auto* layout = new QVBoxLayout(settings_);
        layout->addWidget(new SettingsViews(control(), *store_, privacy_, makeAbout_));
        layout->setSizeConstraint(QLayout::SetFixedSize);
        if (settingsAction_) settings_->addAction(settingsAction_);
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void Vesk::raiseMain() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() == mainTitle || window == main_) {
            window->show();
            window->raise();
            window->activateWindow();
            return;
        }
    }
}
