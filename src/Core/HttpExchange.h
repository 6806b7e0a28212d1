#pragma once

// One streamed HTTP POST over libcurl with its own handles: no connection, cookie or cache outlives it,
// redirects are not followed (a redirect is the answer), and cancelling the task wakes the transfer at once.

#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A failure of the HTTP transport (no connection, timeout, TLS, a broken stream): the platform's own error,
// never a user-facing sentence.
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpExchange {
public:
    // Starts the request. `timeout`: how long the exchange may stay silent (connecting, awaiting the head,
    // between parts of the body). Throws TransportError.
    HttpExchange(const QUrl& url, const std::vector<std::string>& headerLines, std::string body,
                 std::chrono::milliseconds timeout);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Sends the request and waits for the head of the response; 0 when the answer is not HTTP. Throws
    // TransportError or Cancelled.
    long status();
    // The next line of the body without its terminator (LF, CRLF or CR); nullopt once the body has ended.
    // Throws TransportError or Cancelled.
    std::optional<std::string> line();

private:
    class Transfer;
    std::unique_ptr<Transfer> transfer_;
};
