#include "ModelServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

std::optional<std::string> ModelServer::Request::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

nlohmann::json ModelServer::Request::json() const { return nlohmann::json::parse(body); }

ModelServer::ModelServer() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("bind");
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this] { serve(); });
}

ModelServer::~ModelServer() {
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

QString ModelServer::base() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_); }

void ModelServer::enqueue(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void ModelServer::respond(std::function<Reply(const Request&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<ModelServer::Request> ModelServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string ModelServer::event(const nlohmann::json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

std::string ModelServer::done() { return "data: [DONE]\n\n"; }

std::vector<std::string> ModelServer::callEvents(const std::string& name, const nlohmann::json& arguments,
                                                 std::int64_t totalTokens) {
    using nlohmann::json;
    const auto fragment = [](json function) {
        return json{{"choices", json::array({{{"index", 0},
                                              {"delta",
                                               {{"tool_calls", json::array({{{"index", 0},
                                                                             {"type", "function"},
                                                                             {"function", function}}})}}}}})}};
    };
    const std::string text = arguments.dump();
    // Cut between characters: each fragment is a JSON string of its own and must stay valid UTF-8.
    size_t half = text.size() / 2;
    while (half > 0 && (static_cast<unsigned char>(text[half]) & 0xC0) == 0x80) --half;
    std::vector<std::string> events = {
        event(fragment({{"name", name}, {"arguments", ""}})),
        event(fragment({{"arguments", text.substr(0, half)}})),
        event(fragment({{"arguments", text.substr(half)}})),
        event({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}}),
    };
    if (totalTokens > 0)
        events.push_back(event({{"choices", json::array()},
                                {"usage", {{"prompt_tokens", totalTokens - 1}, {"completion_tokens", 1},
                                           {"total_tokens", totalTokens}}}}));
    events.push_back(done());
    return events;
}

std::vector<ModelServer::Piece> ModelServer::split(const std::string& text, std::size_t every) {
    std::vector<Piece> pieces;
    if (every == 0) every = text.size();
    for (size_t at = 0; at < text.size(); at += every) pieces.emplace_back(text.substr(at, every));
    return pieces;
}

ModelServer::Reply ModelServer::stream(const std::vector<std::string>& events, std::size_t every) {
    std::string all;
    for (const std::string& e : events) all += e;
    Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.body = split(all, every);
    return reply;
}

bool ModelServer::waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return false;
        if (fds[0].revents) return true;
    }
}

void ModelServer::serve() {
    while (waitReadable(listener_)) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        handle(client);
        ::close(client);
    }
}

void ModelServer::handle(int client) {
    std::string data;
    const auto readMore = [&] {
        if (!waitReadable(client)) return false;
        char buffer[16384];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
        return true;
    };

    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) return;

    Request request;
    const std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    const size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        request.headers[lower(line.substr(0, colon))] = value;
    }

    if (lower(request.header("expect").value_or("")) == "100-continue" &&
        !sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n"))
        return;
    const size_t length = std::stoul(request.header("content-length").value_or("0"));
    data.erase(0, headEnd + 4);
    while (data.size() < length)
        if (!readMore()) return;
    request.body = data.substr(0, length);

    Reply reply;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        } else if (responder_) {
            reply = responder_(request);
        } else {
            reply.status = 500;
        }
    }

    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
    response += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (!sendAll(client, response)) return;
    for (const Piece& piece : reply.body) {
        if (const Hook* hook = std::get_if<Hook>(&piece)) {
            (*hook)();
        } else if (const std::string& bytes = std::get<std::string>(piece); !bytes.empty()) {
            if (!sendAll(client, chunk(bytes))) return;
        }
    }
    switch (reply.end) {
    case End::finish:
        sendAll(client, "0\r\n\r\n");
        ::shutdown(client, SHUT_WR);
        // Let the client close first so it never sees a reset.
        while (readMore()) data.clear();
        break;
    case End::stall:
        while (readMore()) data.clear();
        break;
    case End::drop:
        break;
    }
}
