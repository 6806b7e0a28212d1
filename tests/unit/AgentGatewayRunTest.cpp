#include "support/AgentHarness.h"
#include "support/ModelServer.h"

#include "Core/ModelGateway.h"
#include "Core/Provider.h"
#include "Platform/Sim/SimKeychain.h"

#include <gtest/gtest.h>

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
        AgentCore core(gateway, callbacks(), {.instantRouting = true});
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
