#include "support/AgentHarness.h"
#include "support/ModelServer.h"

#include "Core/ModelGateway.h"
#include "Core/Provider.h"
#include "Core/Vault.h"
#include "Platform/Sim/SimKeychain.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using nlohmann::json;

// A whole run against a real streamed chat-completions peer on the loopback interface.
struct GatewayRun : AgentHarness {
    ModelServer server;
    Sim::SimKeychain keychain;
    std::optional<Platform::ScopedServices> withKeychain;

    void SetUp() override {
        AgentHarness::SetUp();
        withKeychain.emplace(withService(Platform::services(), &Platform::Services::keychain, &keychain));
    }
    void TearDown() override { withKeychain.reset(); }

    std::optional<QString> runThroughGateway(const QString& goal) {
        Config config;
        config.base = server.base();
        config.model = QStringLiteral("test-model");
        config.provider = ProviderPreset::ollama;  // a local server needs no key
        auto gateway = std::make_shared<ModelGateway>(config);
        AgentCore core(gateway, callbacks(), {.instantRouting = true}, telemetry);
        return failureOf([&] { core.run(goal); });
    }
};

}  // namespace

TEST_F(GatewayRun, TheModelReadsTheWindowThenFinishesCitingThatStep) {
    server.enqueue(ModelServer::stream(
        ModelServer::callEvents("get_active_window", {{"purpose", "读取当前窗口"}, {"expected", "看到窗口标题"}}, 120), 7));
    server.enqueue(ModelServer::stream(
        ModelServer::callEvents("finish_task",
                                {{"purpose", "结束任务"}, {"expected", "任务完成"}, {"step", 1}, {"evidence", "窗口标题是笔记"}},
                                80)));

    // Not a fast-path command, so the model decides although routing is on.
    EXPECT_EQ(runThroughGateway(QStringLiteral("告诉我当前窗口的标题")), std::nullopt);

    const QString name = rawValue(ProviderPreset::ollama) + QStringLiteral(" · test-model");
    EXPECT_EQ(logs.front(), QStringLiteral("第 1 步 · ") + name + QStringLiteral(" 正在决策"));
    EXPECT_EQ(logs.back(), name + QStringLiteral(" 判断完成 · 窗口标题是笔记（记录 1）"));
    EXPECT_EQ(events.back(), VisualEvent::status(name + QStringLiteral(" · 已完成"), QStringLiteral("窗口标题是笔记")));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().requests, 2);
    EXPECT_EQ(reports.back().tokens, 200);

    // The second request carries the first step's outcome as history step 1.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const json context = json::parse(requests[1].json()["messages"][1]["content"].get<std::string>());
    EXPECT_EQ(context["goal"], "告诉我当前窗口的标题");
    ASSERT_EQ(context["history"].size(), 1u);
    EXPECT_EQ(context["history"][0]["step"], 1);
    EXPECT_EQ(context["history"][0]["action"], "get_active_window");
    EXPECT_EQ(context["history"][0]["ok"], true);
}

TEST_F(GatewayRun, AnIncompleteReplyIsAskedAgainAndAThirdEndsTheRun) {
    for (int i = 0; i < 3; ++i) server.enqueue(ModelServer::stream({ModelServer::done()}));
    EXPECT_EQ(runThroughGateway(QStringLiteral("告诉我当前窗口的标题")), QStringLiteral("未收到完整工具调用"));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(logs.filter(QStringLiteral("，请模型重新决策")).size(), 2);
}

// The service echoes the key stored for its address, and a key of a known vendor's format, wherever a reply
// can carry text: a call's purpose and expectation, the finish's evidence, a call's arguments shown for
// approval or drawn as a mark, the reason of a report, an error object (whole, and cut inside the key), and
// a data line that is no JSON. Neither key is in any log line, banner, mark, approval, error or trace line;
// "[已脱敏]" stands where they were.
TEST_F(GatewayRun, NoKeyTheServiceEchoesIsLoggedShownRaisedOrTraced) {
    const std::string key = "tvk-Q7x2Wm9rLp4Zh8";  // no pattern of the gate's matches it
    const std::string vendor = "sk-live0123456789abcdef";
    Vault::save(QString::fromStdString(key), server.base());
    const std::string both = key + " " + vendor;
    const auto call = [](const std::string& tool, json arguments) {
        arguments["purpose"] = arguments.value("purpose", "读取");
        arguments["expected"] = arguments.value("expected", "看到");
        return ModelServer::stream(ModelServer::callEvents(tool, arguments, 10));
    };
    const auto serviceError = [](const std::string& message) {
        return ModelServer::stream({ModelServer::event({{"error", {{"message", message}}}})});
    };
    ModelServer::Reply unreadable;
    unreadable.body = {"data: \"" + key + "\n\n"};
    const struct {
        const char* name;
        std::vector<ModelServer::Reply> replies;
    } cases[] = {
        {"purpose, expectation and evidence",
         {call("get_active_window", {{"purpose", "读取 " + both}, {"expected", "看到 " + both}}),
          call("finish_task", {{"step", 1}, {"evidence", "标题旁是 " + key}})}},
        {"an approval, then a report",
         {call("type_text", {{"target", "正文"}, {"text", "写入 " + key}}),
          call("report_blocked", {{"problem", "无法写入 " + key}})}},
        {"a mark",
         {call("mark_screen", {{"x", 10}, {"y", 10}, {"width", 80}, {"height", 30}, {"style", "label"},
                               {"color", "#FF0000"}, {"label", "密" + key}, {"stroke", 2}, {"seconds", 5}}),
          call("report_blocked", {{"problem", "标记完成"}})}},
        {"an error object", {serviceError("bad key " + both)}},
        {"an error cut inside the key", {serviceError(std::string(112, 'x') + key)}},
        {"a data line that is no JSON", {unreadable}},
    };
    const QString goal = QStringLiteral("读出 ") + QString::fromStdString(key) + QStringLiteral(" 所在窗口的标题");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        events.clear();
        approvals.clear();
        for (const auto& reply : c.replies) server.enqueue(reply);
        QTemporaryDir home;
        telemetry = RunTelemetry::make(true, QStringLiteral("RUN"), home.path());
        const QString trace = telemetry->path();

        QStringList seen;
        try {
            if (const auto failure = runThroughGateway(goal)) seen << *failure;
        } catch (const std::exception& error) {
            seen << QString::fromUtf8(error.what());
        }
        telemetry.reset();  // waits for the appends
        QFile file(trace);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        seen << QString::fromUtf8(file.readAll()) << logs << approvals;
        for (const VisualEvent& event : events) {
            if (const auto* status = std::get_if<VisualEvent::Status>(&event.value)) seen << status->heading << status->detail;
            if (const auto* mark = std::get_if<VisualEvent::Mark>(&event.value)) seen << mark->call[QStringLiteral("label")];
        }

        const QString all = seen.join(u'\n');
        EXPECT_FALSE(all.contains(QString::fromStdString(key).left(6))) << all.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral("sk-live"))) << all.toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("[已脱敏]"))) << all.toStdString();
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + key);  // the key echoed is the one configured
}
