#include "ui/ControlFakes.h"
#include "ui/UiApp.h"

#include "App/Control.h"
#include "App/Settings/SettingsModel.h"
#include "App/Settings/SettingsStore.h"
#include "Core/Vault.h"
#include "Platform/Services.h"
#include "Platform/Sim/SimKeychain.h"

#include <QFile>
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
