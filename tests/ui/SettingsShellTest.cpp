#include "ui/ControlFakes.h"
#include "ui/UiApp.h"

#include "App/Control.h"
#include "App/Emergency.h"
#include "App/HUD/HUDStyle.h"
#include "App/Settings/AboutView.h"
#include "App/Settings/OpenSourceCredit.h"
#include "App/Settings/SettingsStore.h"
#include "App/Settings/SettingsViews.h"
#include "App/SettingsShell.h"
#include "App/Vesk.h"
#include "Core/NotificationCenter.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ShellTest : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("s.ini")));
    OverlayLog overlay;
    BarLog bar;
    CardLog card;
    SpeechLog speech;
    int checks = 0;
    int aboutPages = 0;
    // The About page the shell builds; a plain label unless a test shows the real one.
    std::function<QWidget*()> makeAbout = [] { return new QLabel(QStringLiteral("about")); };
    std::unique_ptr<Vesk> app;

    void SetUp() override {
        uiApp();
        app = std::make_unique<Vesk>(
            [this] {
                ControlParts parts;
                parts.overlay = std::make_unique<FakeOverlay>(overlay);
                parts.speechOut = std::make_unique<FakeVoice>(speech);
                parts.speechIn = std::make_unique<FakeDictation>(speech);
                parts.approvalPanel = std::make_unique<FakeCard>(card);
                parts.makeCommandBar = [this](HUDActions actions, std::function<void(const QString&)>) {
                    ++bar.created;
                    bar.actions = std::move(actions);
                    return std::make_unique<FakeBar>(bar);
                };
                parts.doctor = [this] {
                    ++checks;
                    DoctorReport report;
                    report.items.push_back({QStringLiteral("ax"), QStringLiteral("辅助功能"), checks > 1, QStringLiteral("d")});
                    return report;
                };
                return parts;
            },
            store, nullptr, [this] {
                ++aboutPages;
                return makeAbout();
            });
    }
    void TearDown() override { app.reset(); }

    QPushButton* button(const QString& text) {
        for (auto* b : app->mainWindow()->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    void post(const QString& name) { NotificationCenter::defaultCenter().post(name); }
};

}  // namespace

TEST_F(ShellTest, TheMainWindowMountsTheBarWhichWithTheHotKeysOutlivesIt) {
    post(Emergency::toggleHUD);  // before the main window appeared: nothing
    EXPECT_EQ(bar.created, 0);

    app->launch();
    EXPECT_EQ(app->mainWindow()->windowTitle(), QStringLiteral("Talvorin 设置"));
    EXPECT_EQ(app->shell()->width(), 540);
    EXPECT_GE(app->shell()->height(), app->shell()->settings().height());
    EXPECT_EQ(app->shell()->settings().size(), QSize(520, 420));
    EXPECT_EQ(bar.created, 1);
    ASSERT_FALSE(bar.updates.empty());
    EXPECT_TRUE(bar.visible);
    post(Emergency::toggleHUD);
    EXPECT_FALSE(bar.visible);
    button(QStringLiteral("显示/隐藏悬浮条 (⌃空格)"))->click();
    EXPECT_TRUE(bar.visible);

    // Snapshot pushes: each change once, nothing for an equal snapshot.
    const std::size_t pushed = bar.updates.size();
    app->control().setInput(QStringLiteral("目标"));
    ASSERT_EQ(bar.updates.size(), pushed + 1);
    EXPECT_EQ(bar.updates.back().input, QStringLiteral("目标"));
    app->control().setTelemetryEnabled(true);  // not part of the snapshot
    EXPECT_EQ(bar.updates.size(), pushed + 1);

    // The emergency key stops: manual annotation ends, the status stays.
    app->control().setManualAnnotate(true);
    post(Emergency::emergencyStop);
    EXPECT_FALSE(app->control().manualAnnotate());
    EXPECT_EQ(app->control().status(), QStringLiteral("就绪"));

    // Closing the window changes nothing the bar or the keys do: each key press still acts once, and the
    // bar is still fed.
    app->mainWindow()->close();
    ASSERT_FALSE(app->mainWindow()->isVisible());
    post(Emergency::toggleHUD);
    EXPECT_FALSE(bar.visible);
    post(Emergency::toggleHUD);
    EXPECT_TRUE(bar.visible);
    app->control().setManualAnnotate(true);
    post(Emergency::emergencyStop);
    EXPECT_FALSE(app->control().manualAnnotate());
    EXPECT_FALSE(bar.updates.back().manualAnnotate);
    const std::size_t closed = bar.updates.size();
    app->control().setInput(QStringLiteral("关闭时的目标"));
    ASSERT_EQ(bar.updates.size(), closed + 1);
    EXPECT_EQ(bar.updates.back().input, QStringLiteral("关闭时的目标"));

    // The bar's settings action brings the window back; showing it again neither mounts a second bar nor
    // adds a second answer to the keys.
    bar.actions->openSettings();
    EXPECT_TRUE(app->mainWindow()->isVisible());
    EXPECT_EQ(bar.created, 1);
    EXPECT_EQ(bar.updates.size(), closed + 1);
    post(Emergency::toggleHUD);
    EXPECT_FALSE(bar.visible);
}

TEST_F(ShellTest, TheHeaderFollowsTheStatusAndShowsStopOnlyWhileRunning) {
    app->launch();
    auto* status = app->mainWindow()->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), QStringLiteral("就绪"));
    EXPECT_EQ(status->font(), HUDStyle::callout());
    EXPECT_TRUE(button(QStringLiteral("停止"))->isHidden());
    app->control().setInput(QStringLiteral("打开计算器"));
    app->control().submitConfigured();
    EXPECT_EQ(status->text(), QStringLiteral("未配置"));
    EXPECT_TRUE(button(QStringLiteral("停止"))->isHidden());
}

TEST_F(ShellTest, TheAboutItemOpensOneAboutWindow) {
    app->launch();
    QAction* item = nullptr;
    for (QAction* menu : app->mainWindow()->menuBar()->actions())
        for (QAction* action : menu->menu()->actions())
            if (action->text() == QStringLiteral("关于 Talvorin")) item = action;
    ASSERT_TRUE(item);
    const int tabPages = aboutPages;  // the main window's About tab
    EXPECT_EQ(app->shell()->settings().tabText(3), QStringLiteral("关于"));
    item->trigger();
    item->trigger();
    EXPECT_EQ(aboutPages, tabPages + 1);
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("关于 Talvorin") && w->isVisible()) ++windows;
    EXPECT_EQ(windows, 1);
}

// The About tab of the window as it opens, with a build stamped: nothing reaches past its right edge.
struct ShellAboutTest : ShellTest {
    ShellAboutTest() { makeAbout = [] { return new AboutView(QStringLiteral("20bd137")); }; }
};

TEST_F(ShellAboutTest, TheAboutTabFitsTheWindowsWidth) {
    app->launch();
    app->shell()->settings().setCurrentIndex(3);
    auto* about = app->shell()->settings().currentWidget()->findChild<AboutView*>();
    if (!about) about = qobject_cast<AboutView*>(app->shell()->settings().currentWidget());
    ASSERT_TRUE(about);
    QScrollArea* scroll = about->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll && scroll->widget());
    const auto fits = [&] {
        spinFor(50);
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    };
    fits();
    // Each licence notice unfolded too.
    for (const OpenSourceCredit& credit : credits()) {
        SCOPED_TRACE(credit.id.toStdString());
        about->setUnfolded(credit.id, true);
        fits();
    }
}

TEST_F(ShellTest, TheRecheckButtonRefreshesTheReport) {
    app->launch();
    const int before = checks;
    button(QStringLiteral("重新体检"))->click();
    EXPECT_EQ(checks, before + 1);
    EXPECT_TRUE(app->control().doctorReport().items.front().ok);
}
