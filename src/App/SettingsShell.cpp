#include "App/SettingsShell.h"

#include "App/Control.h"
#include "App/HUD/HUDStyle.h"
#include "App/Settings/SettingsViews.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

SettingsShell::SettingsShell(Control& control, SettingsStore& store, Platform::Privacy* privacy,
                             std::function<void()> raise, const std::function<QWidget*()>& makeAbout, QWidget* parent)
    : QWidget(parent), control_(control), raise_(std::move(raise)) {
    // 540 wide; as tall as the header and the 420-high tabs need, which the header's font decides here.
    setFixedWidth(540);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->setContentsMargins(16, 10, 16, 10);
    symbol_ = new QLabel;
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("status"));
    for (QLabel* label : {symbol_, status_}) label->setFont(HUDStyle::callout());
    header->addWidget(symbol_);
    header->addWidget(status_);
    header->addStretch(1);
    auto* toggle = new QPushButton(QStringLiteral("显示/隐藏悬浮条 (⌃空格)"));
    header->addWidget(toggle);
    stop_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), QStringLiteral("停止"));
    stop_->setStyleSheet(QStringLiteral("color: #d70015"));
    header->addWidget(stop_);
    layout->addLayout(header);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    settings_ = new SettingsViews(control, store, privacy, makeAbout);
    layout->addWidget(settings_, 0, Qt::AlignHCenter);

    connect(toggle, &QPushButton::clicked, this, [this] {
        if (control_.hud()) control_.hud()->toggle();
    });
    connect(stop_, &QPushButton::clicked, &control_, &Control::stop);
    connect(&control_, &Control::changed, this, &SettingsShell::refresh);
    refresh();
}

void SettingsShell::refresh() {
    const bool running = control_.running();
    status_->setText(control_.status());
    symbol_->setText(running ? QStringLiteral("◷") : QStringLiteral("●"));
    const QPalette::ColorRole role = running ? QPalette::Highlight : QPalette::PlaceholderText;
    for (QLabel* label : {symbol_, status_}) label->setForegroundRole(role);
    stop_->setVisible(running);
}

void SettingsShell::observe(bool on) {
    disconnect(activation_);
    if (!on) return;
    activation_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) control_.permissions();
    });
}

void SettingsShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    control_.mountHUD(raise_);
    observe(true);
}

void SettingsShell::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising hides the window spontaneously; only closing it ends what the shown window does.
    if (!event->spontaneous()) observe(false);
}
