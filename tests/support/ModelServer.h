#pragma once

// A loopback HTTP/1.1 server that plays a chat-completions service for tests. Each request gets the next
// scripted reply (or the responder's answer when the script is empty) and is recorded with its headers and
// body. One connection at a time; every reply is sent with chunked transfer encoding and then closed.

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

class ModelServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;

        std::optional<std::string> header(const std::string& name) const;  // any case
        nlohmann::json json() const;                                       // the body, parsed
    };

    // Runs on the server's thread at its place in the body, after the pieces before it were sent.
    using Hook = std::function<void()>;
    // Bytes sent as one write (one HTTP chunk), or a hook.
    using Piece = std::variant<std::string, Hook>;

    enum class End {
        finish,  // the closing chunk, then close
        stall,   // keep the connection open, silent, until the client goes away or the server stops
        drop,    // close without the closing chunk: the body breaks off mid-stream
    };

    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;  // beyond the framing headers
        std::vector<Piece> body;
        End end = End::finish;
    };

    ModelServer();  // listening on 127.0.0.1 at an ephemeral port
    ~ModelServer();
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/v1"
    QString base() const;

    void enqueue(Reply reply);
    // Answers requests that find the script empty; without one they get a 500.
    void respond(std::function<Reply(const Request&)> responder);
    std::vector<Request> requests() const;

    // "data: <chunk>\n\n"
    static std::string event(const nlohmann::json& chunk);
    // "data: [DONE]\n\n"
    static std::string done();
    // The events of one streamed tool call: the name and the argument text in separate fragments, a
    // finish_reason of "tool_calls", a usage chunk when `totalTokens` > 0, then [DONE].
    static std::vector<std::string> callEvents(const std::string& name, const nlohmann::json& arguments,
                                               std::int64_t totalTokens = 0);
    // `text` cut into pieces of `every` bytes (so lines and UTF-8 sequences break anywhere).
    static std::vector<Piece> split(const std::string& text, std::size_t every);
    // A 200 reply streaming `events`, concatenated and cut every `every` bytes.
    static Reply stream(const std::vector<std::string>& events, std::size_t every = 0);

private:
    void serve();
    void handle(int client);
    bool waitReadable(int fd);  // false when the server stops

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::function<Reply(const Request&)> responder_;
    std::vector<Request> requests_;
    std::jthread thread_;
};
