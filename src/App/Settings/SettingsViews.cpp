#include "App/Settings/SettingsViews.h"

#include "App/Control.h"
#include "App/Settings/SettingsModel.h"
#include "Platform/Privacy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QLabel* secondary(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

void setText(QLineEdit* field, const QString& text) {
    if (field->text() == text) return;
    const QSignalBlocker block(field);
    field->setText(text);
}

void setChecked(QCheckBox* box, bool on) {
    const QSignalBlocker block(box);
    box->setChecked(on);
}

}  // namespace

SettingsViews::SettingsViews(Control& control, SettingsStore& store, Platform::Privacy* privacy,
                             const std::function<QWidget*()>& makeAbout, QWidget* parent)
    : QTabWidget(parent), control_(control), privacy_(privacy), model_(new SettingsModel(control, store, this)) {
    setFixedSize(520, 420);
    addTab(apiTab(), style()->standardIcon(QStyle::SP_DriveNetIcon), QStringLiteral("API 与模型"));
    addTab(permissionsTab(), style()->standardIcon(QStyle::SP_MessageBoxWarning), QStringLiteral("系统权限与体检"));
    addTab(statisticsTab(), style()->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("性能统计"));
    if (makeAbout) addTab(makeAbout(), style()->standardIcon(QStyle::SP_MessageBoxInformation), QStringLiteral("关于"));
    connect(model_, &SettingsModel::changed, this, &SettingsViews::refresh);
    connect(&control_, &Control::changed, this, &SettingsViews::refresh);
    refresh();
    refreshReport();
}

void SettingsViews::showEvent(QShowEvent* event) {
    QTabWidget::showEvent(event);
    model_->reread();
}

QWidget* SettingsViews::apiTab() {
    api_ = new QWidget;
    auto* layout = new QVBoxLayout(api_);

    auto* provider = new QGroupBox(QStringLiteral("模型提供方"));
    auto* form = new QFormLayout(provider);
    preset_ = new QComboBox;
    for (const ProviderPreset preset : allProviderPresets) preset_->addItem(rawValue(preset));
    preset_->setAccessibleName(QStringLiteral("预设"));
    form->addRow(QStringLiteral("预设"), preset_);
    base_ = new QLineEdit;
    base_->setAccessibleName(QStringLiteral("API Base URL"));
    form->addRow(QStringLiteral("API Base URL"), base_);
    modelName_ = new QLineEdit;
    modelName_->setAccessibleName(QStringLiteral("模型"));
    form->addRow(QStringLiteral("模型"), modelName_);
    key_ = new QLineEdit;
    key_->setEchoMode(QLineEdit::Password);
    key_->setPlaceholderText(QStringLiteral("仅保存在钥匙串"));
    key_->setAccessibleName(QStringLiteral("API Key"));
    form->addRow(QStringLiteral("API Key"), key_);
    auto* saveRow = new QHBoxLayout;
    save_ = new QPushButton(QStringLiteral("保存密钥"));
    feedback_ = secondary(QString());
    saveRow->addWidget(save_);
    saveRow->addWidget(feedback_, 1);
    form->addRow(saveRow);
    layout->addWidget(provider);

    auto* decisions = new QGroupBox(QStringLiteral("决策与轨迹"));
    auto* toggles = new QVBoxLayout(decisions);
    enabled_ = new QCheckBox(QStringLiteral("允许所有任务使用云端/本地模型决策"));
    vision_ = new QCheckBox(QStringLiteral("向支持视觉的模型发送压缩窗口截图（需录屏权限）"));
    telemetry_ = new QCheckBox(QStringLiteral("记录运行轨迹 (JSONL，不含截图)"));
    toggles->addWidget(enabled_);
    toggles->addWidget(vision_);
    toggles->addWidget(telemetry_);
    toggles->addWidget(
        secondary(QStringLiteral("每一步仅发送任务、应用名、部分控件摘要与近期操作记录。请勿在含敏感信息窗口启用。")));
    layout->addWidget(decisions);
    layout->addStretch();

    connect(preset_, &QComboBox::activated, this,
            [this](int index) { model_->setProvider(allProviderPresets[std::size_t(index)]); });
    connect(base_, &QLineEdit::textEdited, model_, &SettingsModel::setBase);
    connect(modelName_, &QLineEdit::textEdited, model_, &SettingsModel::setModel);
    connect(key_, &QLineEdit::textEdited, model_, &SettingsModel::setKey);
    connect(save_, &QPushButton::clicked, model_, &SettingsModel::saveKey);
    connect(enabled_, &QCheckBox::toggled, model_, &SettingsModel::setEnabled);
    connect(vision_, &QCheckBox::toggled, model_, &SettingsModel::setSendVision);
    connect(telemetry_, &QCheckBox::toggled, model_, &SettingsModel::setTelemetry);
    return api_;
}

QWidget* SettingsViews::permissionsTab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* doctor = new QGroupBox(QStringLiteral("Doctor 启动前体检"));
    reportRows_ = new QVBoxLayout(doctor);
    layout->addWidget(doctor);

    auto* grants = new QGroupBox(QStringLiteral("快捷授权"));
    auto* buttons = new QHBoxLayout(grants);
    auto* accessibility = new QPushButton(QStringLiteral("打开辅助功能设置"));
    auto* screen = new QPushButton(QStringLiteral("打开屏幕录制设置"));
    auto* recheck = new QPushButton(QStringLiteral("重新体检"));
    buttons->addWidget(accessibility);
    buttons->addWidget(screen);
    buttons->addWidget(recheck);
    layout->addWidget(grants);
    layout->addStretch();

    connect(accessibility, &QPushButton::clicked, this, [this] {
        if (!privacy_) return;
        privacy_->requestAccessibility();
        privacy_->openAccessibilitySettings();
    });
    connect(screen, &QPushButton::clicked, this, [this] {
        if (!privacy_) return;
        if (!control_.screen()) privacy_->requestScreenCapture();
        privacy_->openScreenCaptureSettings();
    });
    connect(recheck, &QPushButton::clicked, &control_, &Control::permissions);
    return tab;
}

QWidget* SettingsViews::statisticsTab() {
    auto* tab = new QWidget;
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The row's label is the value's buddy, so assistive tools relate the two; an accessible name on the
    // value would stand in for its number.
    auto row = [&](QFormLayout* form, const QString& name, QLabel*& value) {
        value = new QLabel;
        value->setFont(digits);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->addRow(name, value);
    };
    auto* layout = new QVBoxLayout(tab);
    auto* last = new QGroupBox(QStringLiteral("最近一次任务"));
    auto* lastForm = new QFormLayout(last);
    noRun_ = secondary(QStringLiteral("尚未执行任务"));
    lastForm->addRow(noRun_);
    row(lastForm, QStringLiteral("总耗时"), total_);
    row(lastForm, QStringLiteral("工具累计耗时"), tool_);
    layout->addWidget(last);

    auto* requests = new QGroupBox(QStringLiteral("模型请求"));
    auto* requestForm = new QFormLayout(requests);
    row(requestForm, QStringLiteral("请求次数"), requests_);
    row(requestForm, QStringLiteral("总 Token"), tokens_);
    row(requestForm, QStringLiteral("最近首 Token 延迟"), first_);
    row(requestForm, QStringLiteral("最近完整响应"), response_);
    layout->addWidget(requests);
    layout->addStretch();
    return tab;
}

void SettingsViews::refresh() {
    api_->setEnabled(!control_.running());
    const int index = preset_->findText(rawValue(model_->provider()));
    if (preset_->currentIndex() != index) {
        const QSignalBlocker block(preset_);
        preset_->setCurrentIndex(index);
    }
    setText(base_, model_->base());
    setText(modelName_, model_->model());
    setText(key_, model_->key());
    save_->setEnabled(!model_->key().isEmpty());
    feedback_->setText(model_->feedback());
    feedback_->setVisible(!model_->feedback().isEmpty());
    setChecked(enabled_, model_->enabled());
    setChecked(vision_, model_->sendVision());
    setChecked(telemetry_, model_->telemetry());

    const Metrics& metrics = control_.metrics();
    noRun_->setVisible(SettingsModel::showsNoRun(control_));
    total_->setText(SettingsModel::totalText(metrics));
    tool_->setText(SettingsModel::toolText(metrics));
    requests_->setText(SettingsModel::countText(metrics.requests));
    tokens_->setText(SettingsModel::countText(metrics.tokens));
    first_->setText(SettingsModel::latencyText(metrics.firstMS));
    response_->setText(SettingsModel::latencyText(metrics.responseMS));

    if (reportShown_ != control_.doctorReport()) refreshReport();
}

void SettingsViews::refreshReport() {
    reportShown_ = control_.doctorReport();
    while (QLayoutItem* item = reportRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const DoctorReport::CheckItem& item : reportShown_.items) {
        auto* row = new QWidget;
        row->setObjectName(item.id);
        auto* layout = new QHBoxLayout(row);
        layout->setSpacing(10);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* mark = new QLabel(item.ok ? QStringLiteral("✔") : QStringLiteral("⚠"));
        mark->setStyleSheet(item.ok ? QStringLiteral("color: green") : QStringLiteral("color: orange"));
        mark->setAlignment(Qt::AlignTop);
        layout->addWidget(mark, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* title = new QLabel(item.title);
        QFont medium = title->font();
        medium.setWeight(QFont::Medium);
        title->setFont(medium);
        auto* detail = secondary(item.detail);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->addWidget(title);
        text->addWidget(detail);
        layout->addLayout(text, 1);
        reportRows_->addWidget(row);
    }
}
