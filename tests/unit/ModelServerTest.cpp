#include "support/ModelServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct Answer {
    long status = 0;
    std::string body;
    CURLcode code = CURLE_OK;
};

Answer post(const QString& url, const std::string& body) {
    Answer answer;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    const std::string target = url.toStdString();
    curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                     +[](char* data, size_t, size_t n, void* out) {
                         static_cast<std::string*>(out)->append(data, n);
                         return n;
                     });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    answer.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

}  // namespace

TEST(ModelServer, ServesTheScriptInOrderAndRecordsEachRequest) {
    ModelServer server;
    server.enqueue(ModelServer::stream(ModelServer::callEvents("wait", {{"ms", "100"}}, 7), 5));
    server.enqueue({401, {}, {std::string("no")}, ModelServer::End::finish});

    const Answer first = post(server.base() + "/chat/completions", R"({"n":1})");
    EXPECT_EQ(first.code, CURLE_OK);
    EXPECT_EQ(first.status, 200);
    std::string expected;
    for (const std::string& e : ModelServer::callEvents("wait", {{"ms", "100"}}, 7)) expected += e;
    EXPECT_EQ(first.body, expected);

    const Answer second = post(server.base(), R"({"n":2})");
    EXPECT_EQ(second.status, 401);
    EXPECT_EQ(second.body, "no");
    EXPECT_EQ(post(server.base(), "{}").status, 500);  // the script ran out

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(requests[0].json()["n"], 1);
    EXPECT_EQ(requests[1].json()["n"], 2);
}

TEST(ModelServer, DroppedReplyBreaksOffTheBody) {
    ModelServer server;
    ModelServer::Reply reply = ModelServer::stream({ModelServer::event({{"choices", nlohmann::json::array()}})});
    reply.end = ModelServer::End::drop;
    server.enqueue(reply);
    EXPECT_EQ(post(server.base(), "{}").code, CURLE_PARTIAL_FILE);
}

TEST(ModelServer, ResponderAnswersWhenTheScriptIsEmpty) {
    ModelServer server;
    server.respond([](const ModelServer::Request& r) {
        return ModelServer::Reply{r.json()["status"].get<int>(), {}, {}, ModelServer::End::finish};
    });
    EXPECT_EQ(post(server.base(), R"({"status":429})").status, 429);
    EXPECT_EQ(post(server.base(), R"({"status":404})").status, 404);
}
