#include "ui/ControlFakes.h"
#include "ui/UiApp.h"

#include "App/Control.h"
#include "App/Settings/SettingsModel.h"
#include "App/Settings/SettingsStore.h"
#include "App/Settings/SettingsViews.h"
#include "Core/Failure.h"
#include "Core/Vault.h"
#include "Platform/Services.h"
#include "Platform/Sim/SimKeychain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct SettingsModelTest : ::testing::Test {
    Sim::SimKeychain keychain;
    std::optional<Platform::ScopedServices> services;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("settings.ini"));
    std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(path);
    OverlayLog overlay;
    CardLog card;
    SpeechLog speech;
    std::unique_ptr<Control> control;

    void SetUp() override {
        uiApp();
        Platform::Services next;
        next.keychain = &keychain;
        services.emplace(next);
        ControlParts parts;
        parts.overlay = std::make_unique<FakeOverlay>(overlay);
        parts.speechOut = std::make_unique<FakeVoice>(speech);
        parts.speechIn = std::make_unique<FakeDictation>(speech);
        parts.approvalPanel = std::make_unique<FakeCard>(card);
        parts.settings = store;
        control = std::make_unique<Control>(std::move(parts));
    }
    void TearDown() override {
        control.reset();
        services.reset();
    }
    QString storedFile() {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
};

}  // namespace

TEST_F(SettingsModelTest, AbsentKeysShowTheFirstPresetAndNothingIsWrittenUntilChanged) {
    SettingsModel model(*control, *store);
    EXPECT_EQ(model.providerRaw(), rawValue(ProviderPreset::deepseek));
    EXPECT_EQ(model.base(), defaultBase(ProviderPreset::deepseek));
    EXPECT_EQ(model.model(), defaultModel(ProviderPreset::deepseek));
    EXPECT_FALSE(model.enabled());
    EXPECT_FALSE(model.telemetry());
    EXPECT_FALSE(model.sendVision());
    EXPECT_TRUE(model.key().isEmpty());
    EXPECT_TRUE(model.feedback().isEmpty());
    for (const QString& key : {SettingsStore::providerKey, SettingsStore::enabledKey, SettingsStore::endpointKey,
                               SettingsStore::modelKey, SettingsStore::telemetryKey, SettingsStore::visionKey})
        EXPECT_FALSE(store->text(key)) << key.toStdString();
}

TEST_F(SettingsModelTest, APresetChangeKeepsEnabledOnlyWhenTheBaseURLStaysTheSame) {
    struct Case {
        const char* name;
        ProviderPreset from;
        ProviderPreset to;
        bool keepsEnabled;
    };
    const Case cases[] = {
        {"deepseek to custom: the same base URL", ProviderPreset::deepseek, ProviderPreset::custom, true},
        {"deepseek to openai", ProviderPreset::deepseek, ProviderPreset::openai, false},
        {"ollama to deepseek", ProviderPreset::ollama, ProviderPreset::deepseek, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsModel model(*control, *store);
        model.setProvider(c.from);
        model.setModel(QStringLiteral("my-own-model"));
        model.setEnabled(true);
        model.setKey(QStringLiteral("sk-typed"));

        model.setProvider(c.to);
        EXPECT_EQ(*store->text(SettingsStore::providerKey), rawValue(c.to));
        EXPECT_EQ(*store->text(SettingsStore::endpointKey), defaultBase(c.to));
        EXPECT_EQ(*store->text(SettingsStore::modelKey), defaultModel(c.to));  // custom values are discarded
        EXPECT_EQ(*store->flag(SettingsStore::enabledKey), c.keepsEnabled);
        EXPECT_EQ(model.key().isEmpty(), !c.keepsEnabled);
        EXPECT_EQ(control->provider(), c.to);
    }
}

TEST_F(SettingsModelTest, EditingTheBaseURLSwitchesDecisionsOffAndDropsTheTypedKey) {
    SettingsModel model(*control, *store);
    model.setEnabled(true);
    model.setKey(QStringLiteral("sk-typed"));
    model.setBase(QStringLiteral("https://api.deepseek.co"));
    EXPECT_FALSE(*store->flag(SettingsStore::enabledKey));
    EXPECT_TRUE(model.key().isEmpty());
    EXPECT_EQ(*store->text(SettingsStore::endpointKey), QStringLiteral("https://api.deepseek.co"));
}

TEST_F(SettingsModelTest, SavingTheKeyValidatesTheEndpointAndKeepsTheKeyOutOfTheStore) {
    struct Case {
        const char* name;
        QString base;
        QString model;
        bool saved;
    };
    const Case cases[] = {
        {"https", QStringLiteral("https://models.example.com/v1"), QStringLiteral("m"), true},
        {"http to this machine", QStringLiteral("http://127.0.0.1:8080/v1"), QStringLiteral("m"), true},
        {"http elsewhere", QStringLiteral("http://models.example.com/v1"), QStringLiteral("m"), false},
        {"no model", QStringLiteral("https://other.example.com/v1"), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsModel model(*control, *store);
        model.setProvider(ProviderPreset::custom);
        model.setBase(c.base);
        model.setModel(c.model);
        const QString key = QStringLiteral("sk-secret-") + QString::fromUtf8(c.name);
        model.setKey(key);
        model.saveKey();

        QString expectedError;
        try {
            Config{c.base, c.model, ProviderPreset::custom, false, false}.endpoint();
        } catch (const Failure& failure) {
            expectedError = failure.errorDescription();
        }
        if (c.saved) {
            EXPECT_EQ(model.feedback(), SettingsModel::savedFeedback);
            EXPECT_TRUE(model.key().isEmpty());
            EXPECT_EQ(Vault::load(c.base), key);
        } else {
            EXPECT_FALSE(expectedError.isEmpty());
            EXPECT_EQ(model.feedback(), expectedError);
            EXPECT_EQ(model.key(), key);  // kept in the field
            EXPECT_THROW(Vault::load(c.base), Failure);
        }
        EXPECT_FALSE(*store->flag(SettingsStore::enabledKey));  // saving does not switch decisions on
        EXPECT_FALSE(storedFile().contains(key));
    }
}

TEST_F(SettingsModelTest, AKeychainFailureIsShownAndKeepsTheKey) {
    services.reset();  // no keychain at all
    SettingsModel model(*control, *store);
    model.setKey(QStringLiteral("sk-1"));
    model.saveKey();
    EXPECT_EQ(model.feedback(), QStringLiteral("钥匙串写入失败"));
    EXPECT_EQ(model.key(), QStringLiteral("sk-1"));
}

TEST_F(SettingsModelTest, TheTraceToggleReachesTheControllerAtOnce) {
    SettingsModel model(*control, *store);
    model.setTelemetry(true);
    EXPECT_TRUE(control->telemetryEnabled());
    EXPECT_TRUE(*store->flag(SettingsStore::telemetryKey));
    model.setTelemetry(false);
    EXPECT_FALSE(control->telemetryEnabled());
}

TEST_F(SettingsModelTest, StatisticsTexts) {
    Metrics none;
    EXPECT_EQ(SettingsModel::totalText(none), QStringLiteral("—"));
    EXPECT_EQ(SettingsModel::toolText(none), QStringLiteral("0 ms"));
    EXPECT_EQ(SettingsModel::latencyText(none.firstMS), QStringLiteral("—"));
    Metrics some;
    some.totalMS = 12345;
    some.toolMS = 1;
    some.firstMS = 0;
    some.responseMS = 1200;
    EXPECT_EQ(SettingsModel::totalText(some), QStringLiteral("12345 ms"));  // no grouping
    EXPECT_EQ(SettingsModel::toolText(some), QStringLiteral("1 ms"));
    EXPECT_EQ(SettingsModel::latencyText(some.firstMS), QStringLiteral("0 ms"));
    EXPECT_EQ(SettingsModel::latencyText(some.responseMS), QStringLiteral("1200 ms"));
    EXPECT_EQ(SettingsModel::countText(10000), QStringLiteral("10000"));
}

TEST_F(SettingsModelTest, NoRunYetShowsUntilACommandGetsPastTheEmptyGoal) {
    EXPECT_TRUE(SettingsModel::showsNoRun(*control));
    control->setInput(QStringLiteral("   "));
    control->submitConfigured();
    EXPECT_TRUE(SettingsModel::showsNoRun(*control));
    control->setInput(QStringLiteral("打开计算器"));
    control->submitConfigured();  // refused with "未配置": one log line
    EXPECT_FALSE(SettingsModel::showsNoRun(*control));
}

namespace {

template <class Widget>
Widget* named(QWidget& root, const QString& name) {
    for (Widget* widget : root.findChildren<Widget*>())
        if (widget->accessibleName() == name || widget->property("text").toString() == name) return widget;
    ADD_FAILURE() << "no " << name.toStdString();
    return nullptr;
}

}  // namespace

// The main window's settings and the separate settings window over the one store: each shows what the other
// changed, at once, and what another program wrote when it is shown again; the key goes under the base URL
// commands then use.
TEST_F(SettingsModelTest, TwoViewsOverOneStoreShowEachOthersChangesAndSaveTheKeyUnderTheBaseInUse) {
    SettingsViews main(*control, *store, nullptr);
    SettingsViews window(*control, *store, nullptr);
    window.model().setKey(QStringLiteral("sk-typed-for-deepseek"));

    main.model().setProvider(ProviderPreset::openai);
    EXPECT_EQ(named<QComboBox>(window, QStringLiteral("预设"))->currentText(), rawValue(ProviderPreset::openai));
    EXPECT_EQ(named<QLineEdit>(window, QStringLiteral("API Base URL"))->text(), defaultBase(ProviderPreset::openai));
    EXPECT_EQ(named<QLineEdit>(window, QStringLiteral("模型"))->text(), defaultModel(ProviderPreset::openai));
    // Typed for the old base URL, it is never saved under the new one.
    EXPECT_TRUE(window.model().key().isEmpty());
    EXPECT_TRUE(named<QLineEdit>(window, QStringLiteral("API Key"))->text().isEmpty());

    window.model().setKey(QStringLiteral("sk-openai"));
    window.model().saveKey();
    EXPECT_EQ(window.model().feedback(), SettingsModel::savedFeedback);
    named<QCheckBox>(main, QStringLiteral("允许所有任务使用云端/本地模型决策"))->click();
    EXPECT_TRUE(named<QCheckBox>(window, QStringLiteral("允许所有任务使用云端/本地模型决策"))->isChecked());
    const std::optional<Config> config = store->config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->base, defaultBase(ProviderPreset::openai));
    EXPECT_EQ(Vault::load(config->base), QStringLiteral("sk-openai"));
    EXPECT_THROW(Vault::load(defaultBase(ProviderPreset::deepseek)), Failure);

    // Another program writes the file while the window is hidden: shown, it shows what is stored.
    SettingsStore(path).setText(SettingsStore::modelKey, QStringLiteral("gpt-other"));
    window.show();
    EXPECT_EQ(named<QLineEdit>(window, QStringLiteral("模型"))->text(), QStringLiteral("gpt-other"));
}

// Where "endpoint" is absent, the settings show and save the key under the base URL a command runs with: the
// stored preset's default.
TEST_F(SettingsModelTest, AKeyIsSavedUnderTheBaseURLCommandsUse) {
    struct Case {
        const char* name;
        std::optional<ProviderPreset> storedPreset;  // written alone, without "endpoint"
        QString base;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, defaultBase(ProviderPreset::deepseek)},
        {"a preset without its address", ProviderPreset::openai, defaultBase(ProviderPreset::openai)},
        {"a local preset without its address", ProviderPreset::ollama, defaultBase(ProviderPreset::ollama)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore local(dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".ini")));
        if (c.storedPreset) local.setText(SettingsStore::providerKey, rawValue(*c.storedPreset));
        SettingsModel model(*control, local);
        EXPECT_EQ(model.base(), c.base);
        const QString key = QStringLiteral("sk-") + QString::fromUtf8(c.name);
        model.setKey(key);
        model.saveKey();
        EXPECT_EQ(model.feedback(), SettingsModel::savedFeedback);
        local.setFlag(SettingsStore::enabledKey, true);
        ASSERT_TRUE(local.config());
        EXPECT_EQ(local.config()->base, c.base);
        EXPECT_EQ(Vault::load(c.base), key);
    }
}
