#pragma once

// A whole run of the program on gnome-calculator, decided by the loopback model server and used only as a
// person would: the goal typed into the bar, approval cards answered by a click, the program's state read
// through the accessibility bus, the calculator's display beside it.

#include "e2e/OverlayDesktop.h"
#include "support/ModelServer.h"

// X11's macros last.
#include "e2e/AppSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace e2e {

inline const QString mainTitle = QStringLiteral("Talvorin 设置");
inline const QString barTitle = QStringLiteral("Talvorin");
inline const QString allow = QStringLiteral("允许"), skip = QStringLiteral("跳过");

class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        e2e::qtApp();
        if (const QString missing = AtSpiTest::missingDesktop(ax); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    }

    // The model's next decision: one tool call with its purpose and expectation, 100 tokens.
    void decide(const std::string& tool, nlohmann::json arguments) {
        arguments["purpose"] = "按计算器按键";
        arguments["expected"] = "显示屏随之变化";
        server.enqueue(ModelServer::stream(ModelServer::callEvents(tool, arguments, 100), 9));
    }

    // Starts the program, then the calculator in front of it, as a person opens the window to work in.
    // `tracing`: with the run trace switched on.
    void startBoth(bool tracing = false) {
        e2e::useModelServer(server.base());
        if (tracing) QSettings(e2e::settingsPath(), QSettings::IniFormat).setValue(QStringLiteral("telemetry"), true);
        ASSERT_TRUE(app.start(environment));
        ASSERT_TRUE(e2e::waitFor([&] { return app.viewable(mainTitle).has_value(); }, 15000));
        ASSERT_TRUE(e2e::waitFor([&] { return app.anyViewable(barTitle); }, 5000));
        widgets.emplace(ax, app.pid(), scale);
        calculator = std::make_unique<AtSpiTest::App>(ax, QStringLiteral("gnome-calculator"), QStringList{});
        ASSERT_TRUE(calculator->ready()) << "the calculator did not come up";
        ASSERT_TRUE(e2e::waitFor([&] { return app.focusPid() == calculator->pid(); }, 10000))
            << "the calculator never held the focus";
        ASSERT_TRUE(AtSpiTest::eventually([&] { return display().has_value(); }, 10));
    }

    // Types the goal into the bar and submits it with Return.
    void submit(const QString& goal) {
        ASSERT_TRUE(e2e::enterGoal(*widgets, user, barTitle, goal)) << widgets->dump().toStdString();
        ASSERT_EQ(app.focusPid(), app.pid()) << "typing into the bar did not give it the focus";
        user.key(XK_Return);
    }

    // The calculator's display: its one editable text area.
    std::optional<QString> display() {
        for (const auto& found : AtSpiTest::walk(ax, calculator->window()))
            if (found.role == QStringLiteral("AXTextArea"))
                return AtSpiTest::text(ax, found.ref, QStringLiteral("AXValue")).value_or(QString()).trimmed();
        return std::nullopt;
    }

    // Reads the main window's status and keeps each new value, so that a wait also records what passed.
    void sample() {
        const auto now = widgets->status(mainTitle);
        if (now && (statuses.isEmpty() || statuses.back() != *now)) statuses << *now;
    }
    bool until(const std::function<bool()>& ready, double seconds) {
        return AtSpiTest::eventually([&] {
            sample();
            return ready();
        }, seconds);
    }

    // Where the bar's or the card's `button` is once it can be clicked; the status is sampled meanwhile.
    std::optional<QPointF> cardButton(const QString& button, double seconds) {
        return widgets->steadyCenter(barTitle, [&](const AtSpiTest::Found& found) {
            return found.role == QStringLiteral("AXButton") && found.title == button;
        }, seconds, [&] { sample(); });
    }

    // The frame of the program's top-level window titled "Talvorin" that holds the button `title` (the card
    // holds "允许", the running bar "停止").
    std::optional<QRectF> windowWith(const QString& title) {
        for (const auto& top : AtSpiTest::children(ax, ax.application(app.pid()))) {
            if (AtSpiTest::text(ax, top, QStringLiteral("AXTitle")).value_or(QString()) != barTitle) continue;
            for (const auto& found : AtSpiTest::walk(ax, top))
                if (found.role == QStringLiteral("AXButton") && found.title == title)
                    if (const auto box = AtSpiTest::frame(ax, top))
                        return QRectF(box->topLeft() * scale, box->size() * scale);
        }
        return std::nullopt;
    }

    QStringList logs() { return widgets->texts(barTitle); }

    // Every title, value and description in the program's windows.
    QString everyText() {
        QStringList texts;
        for (const auto& found : AtSpiTest::walk(ax, ax.application(app.pid())))
            for (const QString attribute : {QStringLiteral("AXTitle"), QStringLiteral("AXValue"), QStringLiteral("AXDescription")})
                if (const auto text = AtSpiTest::text(ax, found.ref, attribute); text && !text->isEmpty()) texts << *text;
        return texts.join(u'\n');
    }

    // The centre of the calculator's key `name`, where the agent aims.
    std::optional<QPointF> keyCentre(const QString& name) {
        for (const auto& found : AtSpiTest::walk(ax, calculator->window()))
            if (found.role == QStringLiteral("AXButton") && found.title == name)
                if (const auto box = AtSpiTest::frame(ax, found.ref)) return box->center();
        return std::nullopt;
    }
    // Near-black pixels in the box the overlay's arrow covers when its tip is at `tip` (a key's dark label
    // has none: its text is a grey).
    static int arrowPixels(const QImage& screen, QPointF tip) {
        int dark = 0;
        for (int dx = 0; dx < 16; ++dx)
            for (int dy = 0; dy < 24; ++dy) {
                const QColor c = screen.pixelColor((tip + QPointF(dx, dy)).toPoint());
                dark += std::max({c.red(), c.green(), c.blue()}) < 25;
            }
        return dark;
    }

    // Added to the program's environment when it starts, and the factor that makes Qt scale its windows by.
    std::map<QString, QString> environment;
    qreal scale = 1;
    AtSpiTest::AtSpiAccessibility ax;
    ModelServer server;
    e2e::AppSession app;
    std::optional<e2e::AppWidgets> widgets;
    e2e::UserInput user{app.x().display()};
    std::unique_ptr<AtSpiTest::App> calculator;
    QStringList statuses;
};

}  // namespace e2e
