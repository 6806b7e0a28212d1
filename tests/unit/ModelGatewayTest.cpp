#include "Core/Failure.h"
#include "Core/ModelGateway.h"
#include "Core/PlatformProfile.h"
#include "Core/Task.h"
#include "Core/Vault.h"
#include "Platform/Sim/SimDesktop.h"
#include "Platform/Sim/SimKeychain.h"
#include "support/ModelServer.h"
#include "support/WithService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const json waitArguments = {{"ms", 200}, {"purpose", "等待加载"}, {"expected", "页面出现"}};
const Decision waitDecision{Call(Tool::wait, {{QStringLiteral("ms"), QStringLiteral("200")}}),
                            QStringLiteral("等待加载"), QStringLiteral("页面出现")};

// A loopback port bound but not listening: it refuses connections, and nobody else can take it meanwhile.
class RefusingPort {
public:
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bound_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() {
        if (socket_ >= 0) ::close(socket_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    bool bound() const { return bound_; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_); }

private:
    int socket_;
    bool bound_ = false;
    int port_ = 0;
};

class GatewayTest : public ::testing::Test {
protected:
    ModelServer server;
    Sim::SimDesktop desk;
    Sim::SimKeychain keychain;
    Platform::ScopedServices scope{withService(desk.services(), &Platform::Services::keychain, &keychain)};
    Sim::App& app = desk.addApp(10, "org.example.Mail", "Mail");
    std::shared_ptr<Sim::Element> window = desk.addWindow(app, "Inbox", QRectF(100, 50, 800, 600));
    SceneState scene{.pid = 10, .bundle = app.bundle, .name = app.name, .title = "Inbox", .window = window->ref()};
    std::stop_source stop;

    void SetUp() override {
        desk.setFrontmost(10);
        desk.displays = {{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)},
                         {QRectF(-1280.7, -200.2, 1280.9, 1024.5), QRectF(-1280.7, -200.2, 1280.9, 1024.5)}};
    }

    Config config(ProviderPreset provider = ProviderPreset::deepseek, QString base = {}) {
        return Config{base.isEmpty() ? server.base() : base, QStringLiteral("test-model"), provider, false, false};
    }

    // Runs one step as the run's task would.
    Decision next(const Config& c, Metrics& metrics, const std::vector<ResultRecord>& history = {},
                  std::chrono::milliseconds timeout = 20s) {
        TaskScope task(stop.get_token());
        return ModelGateway(c, timeout).next(QStringLiteral("打开邮件"), scene, history, metrics);
    }

    QString failure(const Config& c, Metrics& metrics) {
        try {
            next(c, metrics);
        } catch (const Failure& f) {
            return f.errorDescription();
        }
        return QStringLiteral("(no failure)");
    }

    json sentContext(size_t request = 0) {
        const json body = server.requests().at(request).json();
        return json::parse(body["messages"][1]["content"].get<std::string>());
    }
};

}  // namespace

TEST_F(GatewayTest, SendsOneStreamedRequestWithToolsPromptAndContext) {
    Vault::save(QStringLiteral("sk-test-key"), server.base());
    server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 321)));
    Metrics metrics;
    metrics.tokens = 5;
    EXPECT_EQ(next(config(), metrics), waitDecision);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ModelServer::Request& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/chat/completions");
    EXPECT_EQ(r.header("authorization"), "Bearer sk-test-key");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("cookie"), std::nullopt);

    const json body = r.json();
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["stream_options"], json({{"include_usage", true}}));
    EXPECT_EQ(body["thinking"], json({{"type", "disabled"}}));
    ASSERT_EQ(body["tools"].size(), allTools.size());
    for (size_t i = 0; i < allTools.size(); ++i) EXPECT_EQ(body["tools"][i], schema(allTools[i])) << i;
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", ModelGateway::systemPrompt().toStdString()}}));
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body.size(), 6u);

    // Screen frames are already top-left based; the values are truncated toward zero.
    EXPECT_EQ(sentContext(), json({{"goal", "打开邮件"},
                                   {"observation", scene.observation().toStdString()},
                                   {"history", json::array()},
                                   {"displays", {{0, 0, 1440, 900}, {-1280, -200, 1280, 1024}}},
                                   {"accessibility", true}}));

    EXPECT_EQ(metrics.requests, 1);
    EXPECT_EQ(metrics.tokens, 5 + 321);
    EXPECT_TRUE(metrics.firstMS.has_value());
    EXPECT_TRUE(metrics.responseMS.has_value());
}

TEST_F(GatewayTest, ThinkingSwitchIsSentToDeepSeekAlone) {
    for (ProviderPreset provider : allProviderPresets) {
        Vault::save(QStringLiteral("sk"), server.base());
        server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 3)));
        Metrics metrics;
        next(config(provider), metrics);
        EXPECT_EQ(server.requests().back().json().contains("thinking"), provider == ProviderPreset::deepseek)
            << rawValue(provider).toStdString();
    }
}

TEST_F(GatewayTest, HistoryKeepsTheLastTwelveWithRunStepNumbers) {
    desk.trust = false;
    std::vector<ResultRecord> history;
    for (int i = 1; i <= 20; ++i)
        history.push_back({Tool::click_element, i % 2 == 0, QStringLiteral("已点击 %1").arg(i), 40, false});
    history[13] = {Tool::capture_screen, true, QStringLiteral("本机 OCR · 1 行 · 账户余额 3000"), 900, false};
    history[19].message = QString(200, u'长');
    Vault::save(QStringLiteral("sk"), server.base());
    server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 3)));
    Metrics metrics;
    next(config(), metrics, history);

    const json context = sentContext();
    EXPECT_EQ(context["accessibility"], false);
    const json& sent = context["history"];
    ASSERT_EQ(sent.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        const int step = 9 + i;
        const json& entry = sent[i];
        EXPECT_EQ(entry["step"], step);
        EXPECT_EQ(entry.size(), 4u);  // neither duration nor the simulated flag
        EXPECT_EQ(entry["ok"], history[step - 1].ok);
        if (step == 14) {
            EXPECT_EQ(entry["action"], "capture_screen");
            EXPECT_EQ(entry["result"], "Local only");
        } else if (step == 20) {
            EXPECT_EQ(entry["result"], QString(160, u'长').toStdString());
        } else {
            EXPECT_EQ(entry["action"], "click_element");
            EXPECT_EQ(entry["result"], QStringLiteral("已点击 %1").arg(step).toStdString());
        }
    }
}

TEST_F(GatewayTest, KeyRule) {
    // Ollama on this machine goes without a key, and without an Authorization header.
    const int port = server.port();
    for (const QString& base :
         {QStringLiteral("http://127.0.0.1:%1/v1").arg(port), QStringLiteral("http://localhost:%1/v1").arg(port)}) {
        server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 3)));
        Metrics metrics;
        EXPECT_EQ(next(config(ProviderPreset::ollama, base), metrics), waitDecision) << base.toStdString();
        EXPECT_EQ(server.requests().back().header("authorization"), std::nullopt);
    }
    // A stored key is still sent.
    Vault::save(QStringLiteral("sk-local"), server.base());
    server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 3)));
    Metrics metrics;
    next(config(ProviderPreset::ollama), metrics);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-local");
    const size_t sent = server.requests().size();

    // Everyone else needs one: the failure comes before any request and changes no metrics.
    const std::pair<ProviderPreset, QString> keyless[] = {
        {ProviderPreset::ollama, QStringLiteral("https://ollama.example.com/v1")},
        // Only the loopback names exactly as written go without a key.
        {ProviderPreset::ollama, QStringLiteral("https://LOCALHOST:%1/v1").arg(port)},
        {ProviderPreset::ollama, QStringLiteral("https://\uFF11\uFF12\uFF17.0.0.1:%1/v1").arg(port)},
        {ProviderPreset::deepseek, QStringLiteral("http://127.0.0.1:%1/other").arg(port)},
        {ProviderPreset::custom, QStringLiteral("http://127.0.0.1:%1/other").arg(port)},
    };
    for (const auto& [provider, base] : keyless) {
        Metrics untouched;
        EXPECT_EQ(failure(config(provider, base), untouched), QStringLiteral("请先在 API 配置中保存此地址的密钥"));
        EXPECT_EQ(untouched, Metrics());
    }
    Metrics untouched;
    EXPECT_EQ(failure(config(ProviderPreset::custom, QStringLiteral("http://example.com/v1")), untouched),
              QStringLiteral("请检查 HTTPS 地址（或本机 HTTP）和模型名称"));
    EXPECT_EQ(untouched, Metrics());
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(GatewayTest, HttpStatusesBecomeSentences) {
    Vault::save(QStringLiteral("sk"), server.base());
    const std::pair<int, const char*> rows[] = {
        {400, "请求参数不兼容，请检查模型名称与协议"},
        {401, "密钥无效或无权限，请检查 API Key"},
        {403, "密钥无效或无权限，请检查 API Key"},
        {402, "账户额度不足"},
        {404, "接口地址不存在，请检查 Base URL"},
        {429, "请求过于频繁或触发限流"},
        {500, "模型服务端异常，请稍后重试"},
        {599, "模型服务端异常，请稍后重试"},
        {302, "请检查配置、额度或网络"},
        {201, "请检查配置、额度或网络"},
        {418, "请检查配置、额度或网络"},
    };
    for (const auto& [status, text] : rows) {
        ModelServer::Reply reply = ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 3));
        reply.status = status;
        if (status == 302) reply.headers.push_back({"Location", server.base().toStdString() + "/chat/completions"});
        server.enqueue(reply);
        const size_t before = server.requests().size();
        Metrics metrics;
        EXPECT_EQ(failure(config(), metrics),
                  QStringLiteral("模型服务返回 HTTP %1：").arg(status) + QString::fromUtf8(text));
        EXPECT_EQ(metrics.requests, 1);
        EXPECT_EQ(metrics.tokens, 0);
        EXPECT_TRUE(metrics.responseMS.has_value()) << status;
        EXPECT_EQ(server.requests().size(), before + 1) << "a redirect was followed";
    }
}

TEST_F(GatewayTest, StreamCutAnywhereStillDecodes) {
    Vault::save(QStringLiteral("sk"), server.base());
    std::vector<std::string> crlf;
    for (std::string e : ModelServer::callEvents("wait", waitArguments, 8)) {
        for (size_t at = e.find('\n'); at != std::string::npos; at = e.find('\n', at + 2)) e.replace(at, 1, "\r\n");
        crlf.push_back(e);
    }
    const std::vector<std::string> cr = {"data: " + json({{"choices", json::array()}}).dump() + "\r\r",
                                         ModelServer::callEvents("wait", waitArguments, 8)[0]};
    for (size_t every : {1u, 2u, 7u, 64u}) {
        server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 8), every));
        server.enqueue(ModelServer::stream(crlf, every));
        for (int i = 0; i < 2; ++i) {
            Metrics metrics;
            EXPECT_EQ(next(config(), metrics), waitDecision) << every;
            EXPECT_EQ(metrics.tokens, 8);
        }
    }
}

TEST_F(GatewayTest, StopsReadingOnceTheCallAndUsageOrDoneArrived) {
    Vault::save(QStringLiteral("sk"), server.base());
    // The service keeps the connection open afterwards; the step must not wait for it.
    std::vector<std::string> withUsage = ModelServer::callEvents("wait", waitArguments, 12);
    withUsage.pop_back();  // no [DONE]
    ModelServer::Reply first = ModelServer::stream(withUsage);
    first.end = ModelServer::End::stall;
    server.enqueue(first);
    ModelServer::Reply second = ModelServer::stream(ModelServer::callEvents("wait", waitArguments));  // no usage
    second.end = ModelServer::End::stall;
    server.enqueue(second);

    Metrics metrics;
    EXPECT_EQ(next(config(), metrics), waitDecision);
    EXPECT_EQ(metrics.tokens, 12);
    EXPECT_EQ(next(config(), metrics), waitDecision);
    EXPECT_EQ(metrics.tokens, 12);
    EXPECT_EQ(metrics.requests, 2);
}

TEST_F(GatewayTest, TokenTotalsBeyondThirtyTwoBitsAddUp) {
    Vault::save(QStringLiteral("sk"), server.base());
    server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 2'000'000'000)));
    server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 2'100'000'000)));
    Metrics metrics;
    next(config(), metrics);
    next(config(), metrics);
    EXPECT_EQ(metrics.tokens, 4'100'000'000);
}

TEST_F(GatewayTest, StreamEndingWithoutUsageOrDoneStillDecides) {
    Vault::save(QStringLiteral("sk"), server.base());
    std::vector<std::string> events = ModelServer::callEvents("wait", waitArguments);
    events.pop_back();
    server.enqueue(ModelServer::stream(events));
    Metrics metrics;
    metrics.tokens = 30;
    EXPECT_EQ(next(config(), metrics), waitDecision);
    EXPECT_EQ(metrics.tokens, 30);
    EXPECT_TRUE(metrics.responseMS.has_value());
}

TEST_F(GatewayTest, IncompleteCallStillCountsItsUsage) {
    Vault::save(QStringLiteral("sk"), server.base());
    std::vector<std::string> events = ModelServer::callEvents("wait", waitArguments, 9);
    events.erase(events.begin() + 3);  // no finish_reason
    events.pop_back();                 // no [DONE]
    server.enqueue(ModelServer::stream(events));
    Metrics metrics;
    EXPECT_EQ(failure(config(), metrics), QStringLiteral("未收到完整工具调用"));
    EXPECT_EQ(metrics.tokens, 9);
    EXPECT_TRUE(metrics.responseMS.has_value());
}

TEST_F(GatewayTest, StreamContentFailuresPassThroughWithoutTokens) {
    Vault::save(QStringLiteral("sk"), server.base());
    const std::string usage = ModelServer::event({{"usage", {{"total_tokens", 50}}}});
    const std::vector<std::string> call = ModelServer::callEvents("wait", waitArguments);
    const std::pair<std::vector<std::string>, QString> rows[] = {
        {{usage, ModelServer::event({{"error", {{"message", "quota exceeded"}}}})},
         QStringLiteral("模型返回错误：quota exceeded")},
        {{usage, ModelServer::event(json::array())}, QStringLiteral("模型流异常")},
        // A second call after the first was finished (no usage yet, so the reading goes on).
        {{call[0], call[1], call[2], call[3], call[0], usage}, QStringLiteral("每轮仅允许单个工具")},
    };
    for (const auto& [events, message] : rows) {
        server.enqueue(ModelServer::stream(events));
        Metrics metrics;
        EXPECT_EQ(failure(config(), metrics), message);
        EXPECT_EQ(metrics.tokens, 0);
        EXPECT_TRUE(metrics.responseMS.has_value());
    }
    server.enqueue(ModelServer::stream({"data: {not json\n"}));
    Metrics metrics;
    EXPECT_THROW(next(config(), metrics), json::parse_error);
}

TEST_F(GatewayTest, FirstTokenLatencyIsTakenAtTheFirstOutput) {
    Vault::save(QStringLiteral("sk"), server.base());
    const std::vector<std::string> call = ModelServer::callEvents("wait", waitArguments, 4);
    ModelServer::Reply reply;
    reply.body = {
        ModelServer::Hook([&] { desk.sleep(50, {}); }),
        std::string(": keep-alive\n\n"),
        ModelServer::event({{"choices", json::array({{{"delta", {{"role", "assistant"}, {"content", ""}}}}})}}),
        ModelServer::Hook([&] { desk.sleep(70, {}); }),
    };
    for (const std::string& e : call) reply.body.emplace_back(e);
    server.enqueue(reply);
    Metrics metrics;
    metrics.firstMS = 999;
    EXPECT_EQ(next(config(), metrics), waitDecision);
    EXPECT_EQ(metrics.firstMS, 120);
    EXPECT_EQ(metrics.responseMS, 120);
}

TEST_F(GatewayTest, FirstTokenLatencyGoesBackToNoneWhenARequestStreamsNothing) {
    Vault::save(QStringLiteral("sk"), server.base());
    RefusingPort refusing;
    ASSERT_TRUE(refusing.bound());
    const QString closed = refusing.base();
    Vault::save(QStringLiteral("sk"), closed);

    const auto answer = [](int status, std::vector<ModelServer::Piece> body, ModelServer::End end) {
        ModelServer::Reply r;
        r.status = status;
        r.body = std::move(body);
        r.end = end;
        return r;
    };
    const std::string emptyDelta =
        ModelServer::event({{"choices", json::array({{{"delta", {{"role", "assistant"}, {"content", ""}}}}})}});
    const std::string usage = ModelServer::event({{"usage", {{"total_tokens", 6}}}});
    const QString transport = QStringLiteral("transport error");
    using End = ModelServer::End;
    const struct {
        const char* what;
        std::optional<ModelServer::Reply> reply;  // none: nothing answers
        QString base;                             // empty: the server
        std::chrono::milliseconds timeout;
        QString outcome;
    } rows[] = {
        {"an HTTP error", answer(500, {ModelServer::callEvents("wait", waitArguments, 3)[0]}, End::finish), {}, 20s,
         QStringLiteral("模型服务返回 HTTP 500：模型服务端异常，请稍后重试")},
        {"dropped right after the headers", answer(200, {}, End::drop), {}, 20s, transport},
        {"a keep-alive comment, then dropped", answer(200, {std::string(": keep-alive\n\n")}, End::drop), {}, 20s,
         transport},
        {"silent past the time limit", answer(200, {}, End::stall), {}, 150ms, transport},
        {"an empty delta and usage only", answer(200, {emptyDelta, usage, ModelServer::done()}, End::finish), {}, 20s,
         QStringLiteral("未收到完整工具调用")},
        {"no connection", std::nullopt, closed, 20s, transport},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // An earlier step of the same run streamed its call after 30 ms.
        ModelServer::Reply earlier;
        earlier.body.emplace_back(ModelServer::Hook([&] { desk.sleep(30, {}); }));
        for (const std::string& e : ModelServer::callEvents("wait", waitArguments, 4)) earlier.body.emplace_back(e);
        server.enqueue(earlier);
        Metrics metrics;
        ASSERT_EQ(next(config(), metrics), waitDecision);
        ASSERT_EQ(metrics.firstMS, 30);

        if (row.reply) server.enqueue(*row.reply);
        QString outcome = QStringLiteral("a decision");
        try {
            next(config(ProviderPreset::deepseek, row.base), metrics, {}, row.timeout);
        } catch (const Failure& f) {
            outcome = f.errorDescription();
        } catch (const TransportError&) {
            outcome = transport;
        }
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(metrics.firstMS, std::nullopt);
        EXPECT_EQ(metrics.requests, 2);
        EXPECT_TRUE(metrics.responseMS.has_value());
    }
}

TEST_F(GatewayTest, CancellationMidStreamStopsAtTheNextLine) {
    Vault::save(QStringLiteral("sk"), server.base());
    const std::vector<std::string> call = ModelServer::callEvents("wait", waitArguments, 4);
    ModelServer::Reply reply;
    reply.body = {call[0], ModelServer::Hook([&] { stop.request_stop(); }),
                  std::string("data: {a line read after the stop would be a parse error}\n"), call[1]};
    reply.end = ModelServer::End::stall;
    server.enqueue(reply);
    Metrics metrics;
    EXPECT_THROW(next(config(), metrics), Cancelled);
    EXPECT_EQ(metrics.requests, 1);
    EXPECT_EQ(metrics.tokens, 0);
    EXPECT_TRUE(metrics.responseMS.has_value());
}

TEST_F(GatewayTest, CancellationWhileTheServiceIsSilent) {
    Vault::save(QStringLiteral("sk"), server.base());
    ModelServer::Reply reply;
    reply.body = {ModelServer::Hook([&] { stop.request_stop(); })};
    reply.end = ModelServer::End::stall;
    server.enqueue(reply);
    Metrics metrics;
    EXPECT_THROW(next(config(), metrics), Cancelled);  // the 20-second limit is not waited out
    EXPECT_TRUE(metrics.responseMS.has_value());
}

TEST_F(GatewayTest, CancelledBeforeSendingChangesNothing) {
    Vault::save(QStringLiteral("sk"), server.base());
    stop.request_stop();
    Metrics metrics;
    EXPECT_THROW(next(config(), metrics), Cancelled);
    EXPECT_EQ(metrics, Metrics());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GatewayTest, TransportFailuresPassThroughWithResponseTime) {
    Vault::save(QStringLiteral("sk"), server.base());

    ModelServer::Reply silent;
    silent.end = ModelServer::End::stall;
    server.enqueue(silent);
    Metrics timedOut;
    EXPECT_THROW(next(config(), timedOut, {}, 150ms), TransportError);
    EXPECT_EQ(timedOut.requests, 1);
    EXPECT_TRUE(timedOut.responseMS.has_value());

    ModelServer::Reply dropped = ModelServer::stream({ModelServer::event({{"usage", {{"total_tokens", 7}}}})});
    dropped.end = ModelServer::End::drop;
    server.enqueue(dropped);
    Metrics broken;
    EXPECT_THROW(next(config(), broken), TransportError);
    EXPECT_EQ(broken.tokens, 0);
    EXPECT_TRUE(broken.responseMS.has_value());

    RefusingPort refusing;
    ASSERT_TRUE(refusing.bound());
    const QString closed = refusing.base();
    Vault::save(QStringLiteral("sk"), closed);
    Metrics refused;
    EXPECT_THROW(next(config(ProviderPreset::deepseek, closed), refused), TransportError);
    EXPECT_EQ(refused.requests, 1);
    EXPECT_TRUE(refused.responseMS.has_value());
}

TEST_F(GatewayTest, WindowImageOnlyWithVisionAndAnInsensitiveScene) {
    Vault::save(QStringLiteral("sk"), server.base());
    Config c = config();
    c.enableVision = true;
    struct Row {
        const char* what;
        std::function<void()> arrange;
        bool image;
    } rows[] = {
        {"captured", [] {}, true},
        {"sensitive", [&] { scene.sensitive = true; }, false},
        {"capture fails", [&] { desk.captureError = QStringLiteral("no capture"); }, false},
    };
    for (const Row& row : rows) {
        row.arrange();
        server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", waitArguments, 3)));
        Metrics metrics;
        EXPECT_EQ(next(c, metrics), waitDecision) << row.what;
        const json content = server.requests().back().json()["messages"][1]["content"];
        if (row.image) {
            ASSERT_TRUE(content.is_array()) << row.what;
            EXPECT_EQ(json::parse(content[0]["text"].get<std::string>())["goal"], "打开邮件");
            EXPECT_TRUE(content[1]["image_url"]["url"].get<std::string>().starts_with("data:image/jpeg;base64,"));
        } else {
            EXPECT_TRUE(content.is_string()) << row.what;
        }
    }
}

TEST(ModelGateway, UserContentForms) {
    EXPECT_EQ(ModelGateway::buildUserContent(QStringLiteral("{\"goal\":\"x\"}"), std::nullopt),
              json("{\"goal\":\"x\"}"));
    EXPECT_EQ(ModelGateway::buildUserContent(QStringLiteral("{}"), QString()), json("{}"));
    EXPECT_EQ(ModelGateway::buildUserContent(QStringLiteral("{}"), QStringLiteral("data:image/jpeg;base64,AAAA")),
              json::parse(R"([{"type": "text", "text": "{}"},
                              {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,AAAA",
                                                                  "detail": "auto"}}])"));
}

TEST(ModelGateway, DisplayNameNamesProviderAndModel) {
    const ModelGateway gateway(Config{defaultBase(ProviderPreset::gemini), QStringLiteral("gemini-2.5-flash"),
                                      ProviderPreset::gemini, false, false});
    EXPECT_EQ(gateway.displayName(), QStringLiteral("Gemini (OpenAI 兼容) · gemini-2.5-flash"));
}

TEST(ModelGateway, SystemPromptPerPlatform) {
    const PlatformProfile& mac = platformProfile(Platform::ProfileKind::macOS);
    const QString prompt = ModelGateway::systemPrompt(mac.promptPlatform, mac.promptApps);
    EXPECT_EQ(prompt.toUtf8().size(), 2050);
    const QStringList lines = prompt.split(u'\n');
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], QStringLiteral(
                            "You are the sole decision maker for a macOS computer task, even for one simple command."));
    EXPECT_EQ(lines[5],
              QStringLiteral(
                  "App names: installed macOS apps (e.g. Firefox, Chrome, Safari, 文本编辑, 访达, 计算器, 备忘录). "
                  "open_app also activates. For TextEdit use cmd+n for a new document, type_text "
                  "target 正文. Use 搜索框 or exact AX label for empty fields, or "
                  "AXDOMIdentifier:/AXIdentifier:/AXRole:name when disambiguating."));
    EXPECT_EQ(lines[8], QStringLiteral("Displays and controls use global macOS points [x,y,width,height] from primary "
                                       "top-left, y downward. Use mark_screen for annotations without changing apps. "
                                       "Choose your own bounds, style, stroke, label, seconds, and color as #RRGGBB. "
                                       "Arrow goes top-left to bottom-right. clear_marks removes marks. Do not "
                                       "impersonate system prompts."));

    // The Linux wording differs in the platform's name and its example applications only.
    const PlatformProfile& linux_ = platformProfile(Platform::ProfileKind::Linux);
    QString linuxPrompt = ModelGateway::systemPrompt(linux_.promptPlatform, linux_.promptApps);
    EXPECT_TRUE(
        linuxPrompt.startsWith(QStringLiteral("You are the sole decision maker for a Linux desktop computer task")));
    EXPECT_FALSE(linuxPrompt.contains(QStringLiteral("macOS")));
    linuxPrompt.replace(linux_.promptApps, mac.promptApps).replace(linux_.promptPlatform, mac.promptPlatform);
    EXPECT_EQ(linuxPrompt, prompt);
}
