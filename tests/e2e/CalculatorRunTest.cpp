// The core on a real calculator through the Linux backend: lookups and presses through the executor, the
// safe click through XTest, capture and recognition, the fast path's open_app, and one whole run decided by
// a streamed model over the real gateway. Every step is checked on the calculator's display.

#include "CoreDesktop.h"
#include "support/ModelServer.h"

#include "Core/ActionEngine.h"
#include "Core/AgentCore.h"
#include "Core/Attribute.h"
#include "Core/InputArbiter.h"
#include "Core/ModelGateway.h"
#include "Core/PerceptionEngine.h"
#include "Core/Provider.h"
#include "Core/Task.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Screens.h"
#include "Platform/Services.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <iostream>

using nlohmann::json;


namespace {

const QString calculatorId = QStringLiteral("org.gnome.Calculator");

class CalculatorRun : public e2e::CoreDesktop {
protected:
    // Starts an application by its entry id and waits until a snapshot of it shows `ready`.
    void launch(const QString& id, std::optional<e2e::Started>& started,
                const std::function<bool(const SceneState&)>& ready) {
        auto& workspace = *Platform::services().workspace;
        const auto location = workspace.urlForApplication(id);
        ASSERT_TRUE(location) << id.toStdString() << " is not installed";
        const Platform::RunningApplication app = workspace.openApplication(*location);
        started.emplace(app.pid, SIGKILL);
        ASSERT_TRUE(e2e::waitFor([&] {
            const SceneState s = perception.snapshot(true);
            return s.pid == app.pid && ready(s);
        }, 10000)) << id.toStdString() << " did not come up";
    }

    void launchCalculator() {
        launch(calculatorId, calculator, [](const SceneState& s) { return display(s).has_value(); });
    }

    // The calculator's display: its one editable text area.
    static std::optional<Node> display(const SceneState& s) { return textArea(s); }

    QString shown() {
        const std::optional<Node> area = display(perception.snapshot(true));
        return area ? Attribute::text(area->ref, QStringLiteral("AXValue")).trimmed() : QStringLiteral("<no display>");
    }

    // Waits for the display to read `text` (a press lands a little after the call returns).
    bool shows(const QString& text) {
        return e2e::waitFor([&] { return shown() == text; }, 3000);
    }

    static Call press(const QString& target) { return Call(Tool::click_element, {{QStringLiteral("target"), target}}); }

    // Presses keypad buttons through accessibility alone, each after the one before has reached the display.
    void pressDirectly(std::initializer_list<QString> keys) {
        for (const QString& key : keys) {
            const QString before = shown();
            const SceneState scene = perception.snapshot(true);
            ASSERT_EQ(Platform::services().accessibility->perform(scene.locate(key, false, true).ref, QStringLiteral("AXPress")),
                      Platform::ActionOutcome::done)
                << key.toStdString();
            ASSERT_TRUE(e2e::waitFor([&] { return shown() != before; }, 3000)) << key.toStdString();
        }
    }

    std::optional<e2e::Started> calculator;
};

// GTK 4 names a keypad button after its label twice ("2 2").
TEST_F(CalculatorRun, ButtonsAreFoundAndPressedThroughTheExecutor) {
    launchCalculator();
    EXPECT_EQ(perform(Call(Tool::find_element, {{QStringLiteral("target"), QStringLiteral("2 2")}})), QStringLiteral("AXButton 2 2"));
    // "2" alone is the label inside the button, or, among buttons, both "2 2" and "Square [Ctrl+2]".
    EXPECT_EQ(perform(Call(Tool::find_element, {{QStringLiteral("target"), QStringLiteral("2")}})), QStringLiteral("AXStaticText 2"));
    EXPECT_EQ(perform(press(QStringLiteral("2"))), QStringLiteral("Failure: 多个同名控件，请用 AXDOMIdentifier、AXIdentifier 或 AX角色:名称 指定目标"));

    // A key changes nothing but the display's text value, which the executor's check compares (the
    // observation still leaves it out): every press is seen.
    for (const auto& [key, display] : {std::pair{QStringLiteral("7 7"), QStringLiteral("7")}, {QStringLiteral("× ×"), QStringLiteral("7×")}, {QStringLiteral("6 6"), QStringLiteral("7×6")}}) {
        EXPECT_EQ(perform(press(key)), QStringLiteral("点击后观察到界面变化")) << key.toStdString();
        EXPECT_TRUE(shows(display)) << key.toStdString() << ": " << shown().toStdString();
    }
    EXPECT_EQ(perform(press(QStringLiteral("= ="))), QStringLiteral("点击后观察到界面变化"));
    EXPECT_TRUE(shows(QStringLiteral("42"))) << shown().toStdString();
}

TEST_F(CalculatorRun, ACoordinateClickAtAButtonCentreIsPostedAndLands) {
    launchCalculator();
    pressDirectly({QStringLiteral("2 2"), QStringLiteral("+ +"), QStringLiteral("3 3")});
    ASSERT_TRUE(shows(QStringLiteral("2+3"))) << shown().toStdString();
    const SceneState scene = perception.snapshot(true);
    const Node& equals = scene.locate(QStringLiteral("= ="), false, true);
    ASSERT_TRUE(equals.rect);
    const QPoint centre = equals.rect->center().toPoint();
    const auto at = [](QPoint p) {
        return Call(Tool::click_coordinate, {{QStringLiteral("x"), QString::number(p.x())}, {QStringLiteral("y"), QString::number(p.y())}});
    };
    // Outside the calculator's window nothing is posted.
    const QPoint outside = (Attribute::frame(*scene.window)->bottomRight() + QPointF(20, 20)).toPoint();
    EXPECT_EQ(perform(at(outside)), QStringLiteral("Failure: 坐标未对应安全按钮"));
    EXPECT_EQ(shown(), QStringLiteral("2+3"));

    EXPECT_EQ(perform(at(centre)), QStringLiteral("坐标点击后界面已变化"));
    EXPECT_TRUE(shows(QStringLiteral("5"))) << shown().toStdString();
    // The click went through the pointer, not through the button's action.
    EXPECT_EQ(Platform::services().screens->pointer(), QPointF(centre));
}

TEST_F(CalculatorRun, CaptureScreenReadsTheDisplaysDigits) {
    launchCalculator();
    pressDirectly({QStringLiteral("8 8"), QStringLiteral("0 0"), QStringLiteral("8 8"), QStringLiteral("5 5")});
    ASSERT_TRUE(shows(QStringLiteral("8085"))) << shown().toStdString();
    e2e::waitFor([] { return false; }, 200);  // let the display repaint before the capture
    const QString read = perform(Call(Tool::capture_screen, {}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^本机 OCR · [1-9]\\d* 行 · ")).match(read).hasMatch()) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("8085"))) << read.toStdString();
}

// Collects what a run hands to its callbacks.
struct RunRecord {
    QStringList logs;
    std::vector<VisualEvent> events;
    std::vector<Metrics> reports;
    QStringList approvals;
    std::mutex mutex;

    std::unique_ptr<AgentCore> agent(std::shared_ptr<Planner> planner, bool instantRouting) {
        AgentCore::Callbacks callbacks{
            .log = [this](const QString& line) { std::lock_guard l(mutex); logs << line; },
            .report = [this](const Metrics& m) { std::lock_guard l(mutex); reports.push_back(m); },
            .approve =
                [this](const QString& detail) {
                    std::lock_guard l(mutex);
                    approvals << detail;
                    return true;
                },
            .visual = [this](const VisualEvent& e) { std::lock_guard l(mutex); events.push_back(e); },
        };
        return std::make_unique<AgentCore>(std::move(planner), std::move(callbacks),
                                           AgentCore::Options{.instantRouting = instantRouting});
    }

    static std::optional<QString> run(AgentCore& core, const QString& goal) {
        return failureOf([&] { core.run(goal); });
    }
};

std::shared_ptr<ModelGateway> gatewayTo(const ModelServer& server, bool vision) {
    Config config;
    config.base = server.base();
    config.model = QStringLiteral("test-model");
    config.provider = ProviderPreset::ollama;  // a local server needs no key
    config.enableVision = vision;
    return std::make_shared<ModelGateway>(config);
}

TEST_F(CalculatorRun, TheFastPathOpensTheCalculatorByItsChineseName) {
    // Another application is in front, and the calculator is not running.
    std::optional<e2e::Started> editor;
    launch(QStringLiteral("org.xfce.mousepad"), editor, [](const SceneState& s) { return !s.nodes.empty(); });
    ASSERT_NE(Platform::services().workspace->frontmost()->bundle, calculatorId);

    ModelServer server;  // any request would be answered with an error
    RunRecord record;
    const auto core = record.agent(gatewayTo(server, false), true);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RunRecord::run(*core, QStringLiteral("打开计算器")), std::nullopt);
    std::cout << "[measure] fast-path open_app of the calculator: " << timer.elapsed() << " ms\n";

    const auto front = Platform::services().workspace->frontmost();
    ASSERT_TRUE(front);
    calculator.emplace(front->pid, SIGKILL);
    EXPECT_EQ(front->bundle, calculatorId);
    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(record.logs.size(), 2);
    EXPECT_EQ(record.logs[0], QStringLiteral("快路径 · open_app（零模型请求）"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^✓ 已切换至 计算器 · \\d+ ms$")).match(record.logs[1]).hasMatch())
        << record.logs[1].toStdString();
    ASSERT_FALSE(record.events.empty());
    EXPECT_EQ(record.events.back(), VisualEvent::status(QStringLiteral("快路径 · 已完成"), QStringLiteral("零模型请求直达完成")));
    // Its window is the one in front and its keypad is there to be used.
    EXPECT_TRUE(e2e::waitFor([&] { return display(perception.snapshot(true)).has_value(); }));
}

// The model types the sum into the display, presses "=", reads the window, and finishes citing that reading.
TEST_F(CalculatorRun, AWholeRunDecidedByAStreamedModelAddsTwoAndThree) {
    launchCalculator();
    ModelServer server;
    const auto step = [&](const std::string& tool, json arguments, const std::string& purpose) {
        arguments["purpose"] = purpose;
        arguments["expected"] = "显示屏随之变化";
        server.enqueue(ModelServer::stream(ModelServer::callEvents(tool, arguments, 150), 9));
    };
    step("type_text", {{"target", "正文"}, {"text", "2+3"}}, "输入算式");
    step("click_element", {{"target", "= ="}}, "求值");
    step("capture_screen", json::object(), "读取结果");
    step("finish_task", {{"step", 3}, {"evidence", "显示屏显示 5"}}, "结束任务");

    RunRecord record;
    const auto core = record.agent(gatewayTo(server, true), true);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RunRecord::run(*core, QStringLiteral("用计算器算 2 加 3")), std::nullopt) << record.logs.join(QStringLiteral("\n")).toStdString();
    const qint64 total = timer.elapsed();
    EXPECT_TRUE(shows(QStringLiteral("5"))) << shown().toStdString();

    // One request per decision, each carrying the history so far and the window's picture.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    const json last = requests.back().json()["messages"][1]["content"];
    ASSERT_TRUE(last.is_array()) << "no picture of the window went with the request";
    EXPECT_TRUE(last[1]["image_url"]["url"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    const json context = json::parse(last[0]["text"].get<std::string>());
    ASSERT_EQ(context["history"].size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(context["history"][i]["ok"], true) << i;
    EXPECT_EQ(context["history"][2]["action"], "capture_screen");

    // The log: each step decided, executed and checked; then the accepted finish.
    const QString name = rawValue(ProviderPreset::ollama) + QStringLiteral(" · test-model");
    QStringList done, times;
    for (const QString& line : record.logs)
        if (line.startsWith(QStringLiteral("✓ "))) done << line;
    ASSERT_EQ(done.size(), 3) << record.logs.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(done[0].startsWith(QStringLiteral("✓ 已回读验证 · 新增 3 字 · "))) << done[0].toStdString();
    EXPECT_TRUE(done[1].startsWith(QStringLiteral("✓ 点击后观察到界面变化 · "))) << done[1].toStdString();
    EXPECT_TRUE(done[2].startsWith(QStringLiteral("✓ 本机 OCR · "))) << done[2].toStdString();
    const QRegularExpression tail(QStringLiteral(" · (\\d+) ms$"));
    for (const QString& line : done) times << tail.match(line).captured(1);
    EXPECT_EQ(record.logs.count(QStringLiteral("第 4 步 · ") + name + QStringLiteral(" 正在决策")), 1);
    EXPECT_EQ(record.logs.back(), name + QStringLiteral(" 判断完成 · 显示屏显示 5（记录 3）")) << record.logs.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(record.events.back(), VisualEvent::status(name + QStringLiteral(" · 已完成"), QStringLiteral("显示屏显示 5")));
    EXPECT_EQ(record.approvals.size(), 3);  // typing, pressing and capturing each ask first
    ASSERT_FALSE(record.reports.empty());
    EXPECT_EQ(record.reports.back().requests, 4);
    EXPECT_EQ(record.reports.back().tokens, 600);
    std::cout << "[measure] whole run: " << total << " ms, total " << record.reports.back().totalMS
              << " ms, tools " << record.reports.back().toolMS << " ms, step times (ms) "
              << times.join(QStringLiteral(", ")).toStdString() << "\n";
}

// The whole run by pressing the keys one by one, each press verified, then reading the window.
TEST_F(CalculatorRun, AWholeRunByClickingTheKeysMultipliesSevenBySix) {
    launchCalculator();
    ModelServer server;
    const auto step = [&](const std::string& tool, json arguments, const std::string& purpose) {
        arguments["purpose"] = purpose;
        arguments["expected"] = "显示屏随之变化";
        server.enqueue(ModelServer::stream(ModelServer::callEvents(tool, arguments, 100), 9));
    };
    for (const char* key : {"7 7", "× ×", "6 6", "= ="}) step("click_element", {{"target", key}}, "按键");
    step("capture_screen", json::object(), "读取结果");
    step("finish_task", {{"step", 5}, {"evidence", "显示屏显示 42"}}, "结束任务");

    RunRecord record;
    const auto core = record.agent(gatewayTo(server, false), true);
    EXPECT_EQ(RunRecord::run(*core, QStringLiteral("用计算器算 7 乘 6")), std::nullopt) << record.logs.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(shows(QStringLiteral("42"))) << shown().toStdString();
    QStringList done;
    for (const QString& line : record.logs)
        if (line.startsWith(QStringLiteral("✓ "))) done << line;
    ASSERT_EQ(done.size(), 5) << record.logs.join(QStringLiteral("\n")).toStdString();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(done[i].startsWith(QStringLiteral("✓ 点击后观察到界面变化 · "))) << done[i].toStdString();
    EXPECT_TRUE(done[4].contains(QStringLiteral("42"))) << done[4].toStdString();
    const QString name = rawValue(ProviderPreset::ollama) + QStringLiteral(" · test-model");
    EXPECT_EQ(record.logs.back(), name + QStringLiteral(" 判断完成 · 显示屏显示 42（记录 5）"));
    EXPECT_EQ(server.requests().size(), 6u);
}

}  // namespace
