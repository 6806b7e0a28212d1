#include "Core/HttpExchange.h"

#include "Core/Failure.h"
#include "Core/Task.h"

#include <curl/curl.h>

#include <mutex>
#include <stop_token>
#include <string_view>
#include <utility>

using SteadyClock = std::chrono::steady_clock;

// The libcurl handles of one exchange and what its callbacks have received.
class HttpExchange::Transfer {
public:
    Transfer(const QUrl& url, const std::vector<std::string>& headerLines, std::string body,
             std::chrono::milliseconds timeout)
        : body_(std::move(body)), timeout_(timeout) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi_.reset(curl_multi_init());
        easy_.reset(curl_easy_init());
        if (!multi_ || !easy_) throw TransportError("cannot create an HTTP transfer");
        for (const std::string& line : headerLines) {
            curl_slist* grown = curl_slist_append(headers_.get(), line.c_str());
            if (!grown) throw TransportError("cannot create an HTTP transfer");
            (void)headers_.release();
            headers_.reset(grown);
        }
        url_ = url.toString(QUrl::FullyEncoded).toStdString();
        CURL* e = easy_.get();
        curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost");
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
        if (curl_multi_add_handle(multi_.get(), e) != CURLM_OK) throw TransportError("cannot start an HTTP transfer");
        added_ = true;
        wake_.emplace(currentStopToken(), Wake{multi_.get()});
    }

    ~Transfer() {
        wake_.reset();
        if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Sends the request and waits for the head of the response; 0 when the answer is not HTTP.
    long status() {
        while (!headed_ && !finished_) pump();
        if (!headed_) {
            failIfBroken();
            long code = 0;
            curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            return code;
        }
        return status_;
    }

    // The next line of the body without its terminator (LF, CRLF or CR); nullopt once the body has ended.
    std::optional<std::string> line() {
        while (true) {
            const size_t end = buffer_.find_first_of("\r\n", scanned_);
            // A CR at the end of what has arrived may be the first half of a CRLF.
            const bool undecided =
                end != std::string::npos && buffer_[end] == '\r' && end + 1 == buffer_.size() && !finished_;
            if (end != std::string::npos && !undecided) {
                std::string text = buffer_.substr(0, end);
                const bool crlf = buffer_[end] == '\r' && end + 1 < buffer_.size() && buffer_[end + 1] == '\n';
                buffer_.erase(0, end + (crlf ? 2 : 1));
                scanned_ = 0;
                return text;
            }
            scanned_ = end == std::string::npos ? buffer_.size() : end;
            if (finished_) {
                failIfBroken();
                scanned_ = 0;
                if (buffer_.empty()) return std::nullopt;
                return std::exchange(buffer_, {});
            }
            pump();
        }
    }

private:
    struct Wake {
        CURLM* multi;
        void operator()() const { curl_multi_wakeup(multi); }
    };

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* x = static_cast<Transfer*>(self);
        const size_t n = size * count;
        x->activity_ = SteadyClock::now();
        ++x->received_;
        const std::string_view text(data, n);
        if (text == "\r\n" || text == "\n") {
            long code = 0;
            curl_easy_getinfo(x->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {  // an interim 1xx head is followed by the real one
                x->status_ = code;
                x->headed_ = true;
            }
        }
        return n;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* x = static_cast<Transfer*>(self);
        x->activity_ = SteadyClock::now();
        ++x->received_;
        x->buffer_.append(data, size * count);
        return size * count;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        auto* x = static_cast<Transfer*>(self);
        if (uploaded != x->uploaded_) {
            x->uploaded_ = uploaded;
            x->activity_ = SteadyClock::now();
        }
        return isCancelled() ? 1 : 0;
    }

    void failIfBroken() {
        if (result_ == CURLE_OK) return;
        if (result_ == CURLE_ABORTED_BY_CALLBACK && isCancelled()) throw Cancelled();
        throw TransportError(error_[0] ? error_ : curl_easy_strerror(result_));
    }

    // One round of the transfer: runs it, then waits for the network, the idle deadline or a cancellation.
    void pump() {
        checkCancellation();
        const std::uint64_t received = received_;
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi_.get(), &running); code != CURLM_OK)
            throw TransportError(curl_multi_strerror(code));
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            finished_ = true;
            result_ = message->data.result;
        }
        checkCancellation();
        if (finished_ || received != received_) return;  // the caller looks at what arrived
        const auto silent = SteadyClock::now() - activity_;
        if (silent >= timeout_) throw TransportError(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(timeout_ - silent);
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    // What the easy handle points at is declared before it, so it outlives the handle.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_{nullptr, curl_multi_cleanup};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr, curl_slist_free_all};
    std::string url_;
    std::string body_;
    std::chrono::milliseconds timeout_;
    char error_[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{nullptr, curl_easy_cleanup};
    std::optional<std::stop_callback<Wake>> wake_;
    bool added_ = false;
    bool headed_ = false;
    bool finished_ = false;
    long status_ = 0;
    CURLcode result_ = CURLE_OK;
    std::string buffer_;
    size_t scanned_ = 0;          // the buffer holds no line end before this
    std::uint64_t received_ = 0;  // header and body deliveries so far
    curl_off_t uploaded_ = 0;
    SteadyClock::time_point activity_ = SteadyClock::now();
};

HttpExchange::HttpExchange(const QUrl& url, const std::vector<std::string>& headerLines, std::string body,
                           std::chrono::milliseconds timeout)
    : transfer_(std::make_unique<Transfer>(url, headerLines, std::move(body), timeout)) {}

HttpExchange::~HttpExchange() = default;

long HttpExchange::status() { return transfer_->status(); }

std::optional<std::string> HttpExchange::line() { return transfer_->line(); }
