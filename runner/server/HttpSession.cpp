// The HTTP client over libcurl. The transfer runs on the multi interface and is driven only
// from inside get(): libcurl's buffer goes straight to the caller's sink, so no part of the
// body waits in memory, whatever its size.

#include "server/HttpSession.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "system/AsciiCase.h"
#include "system/Files.h"

namespace tessaro {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

constexpr long kMaxRedirects = 10;

// libcurl's receive buffer: large pieces from the socket mean fewer calls into us (curl's
// own command line uses 100 KB).
constexpr long kReceiveBufferSize = 128 * 1024;

// True when url begins with scheme ("http://" in lower case), in any case.
bool HasScheme(const std::string& url, std::string_view scheme) {
    return url.size() >= scheme.size() &&
           SameIgnoringAsciiCase(std::string_view(url).substr(0, scheme.size()), scheme);
}

// The runner's URLs always name their scheme. libcurl would guess one for a URL without
// it and might then take the query for a host name; refuse such a URL at once.
bool HasHttpScheme(const std::string& url) {
    return HasScheme(url, "http://") || HasScheme(url, "https://");
}

bool IsHttpsUrl(const std::string& url) { return HasScheme(url, "https://"); }

// OpenSSL's reason for a failed TLS exchange, taken from libcurl's error text: only the fixed
// reason after "SSL routines:" ("tlsv13 alert certificate required", "unsupported protocol")
// is used, and only while it looks like one, since the rest of that text may hold the address.
std::string TlsFailureReason(const char* curlText) {
    const std::string_view text(curlText);
    constexpr std::string_view kMarker = "SSL routines:";
    const size_t at = text.find(kMarker);
    if (at == std::string_view::npos) return {};
    std::string_view reason = text.substr(at + kMarker.size());
    reason = reason.substr(0, reason.find(','));
    if (const size_t colon = reason.rfind(':'); colon != std::string_view::npos)
        reason.remove_prefix(colon + 1);
    if (reason.empty() || reason.size() > 80) return {};
    for (const char c : reason)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ' ' || c == '-' || c == '_' || c == '(' || c == ')'))
            return {};
    return " (TLS: " + std::string(reason) + ")";
}

// What repeating a request that failed with code may bring.
Repeat RepeatOf(CURLcode code) {
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
        return Repeat::Useless;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return Repeat::Unlikely;
    default:
        return Repeat::MayHelp;
    }
}

long WholeSecondsAtLeastOne(std::chrono::milliseconds timeout) {
    const long long ms = std::max<long long>(timeout.count(), 1);
    return static_cast<long>((ms + 999) / 1000);
}

}  // namespace

HttpConnections::HttpConnections(TlsSettings tls) : tls_(std::move(tls)) {
    CURLSH* share = curl_share_init();
    if (share == nullptr) return;
    // Connections, name lookups and TLS sessions; no locks, as the run makes its requests
    // from one thread.
    if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        curl_share_cleanup(share);
        return;
    }
    share_ = share;
}

HttpConnections::~HttpConnections() {
    if (idleMulti_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(idleMulti_));
    if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

bool HttpSession::InitializeLibrary() {
    static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialized;
}

struct HttpSession::Settings {
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> send;
    std::optional<std::chrono::milliseconds> receive;
    std::optional<std::chrono::milliseconds> total;

    std::chrono::milliseconds connectTimeout() const {
        return connect.value_or(kDefaultStallTimeout);
    }
    // libcurl has one "no progress" limit for both directions: the longer of the two set
    // timeouts, or the default when neither is set.
    std::chrono::milliseconds stallTimeout() const {
        if (send && receive) return std::max(*send, *receive);
        if (send) return *send;
        if (receive) return *receive;
        return kDefaultStallTimeout;
    }
};

// A transfer that openUrl has begun; get() drains it into its sink.
class UrlStream {
public:
    struct Transfer;
    explicit UrlStream(std::unique_ptr<Transfer> transfer);
    UrlStream(UrlStream&&) noexcept;
    UrlStream& operator=(UrlStream&&) noexcept;
    ~UrlStream();

    // The HTTP status of the final response (after redirects); 0 when none arrived.
    long status() const;
    enum class Drained {
        Whole,    // the body arrived to its end
        Stopped,  // the sink refused a piece
        Failed,   // the transfer failed; the failure is in the Fetched given
    };
    // Lets the transfer run to its end, its body going to the sink as libcurl delivers it.
    Drained drain(Fetched& failed);
    // Body bytes received so far.
    long long bodyBytes() const;

private:
    std::unique_ptr<Transfer> transfer_;
};

struct UrlStream::Transfer {
    // Declared in this order so that the easy handle leaves the multi handle before either
    // is freed (see the destructor).
    MultiHandle multi;
    EasyHandle easy;
    HeaderList headers;
    bool attached = false;

    bool headersDone = false;  // the final response's headers have arrived
    bool finished = false;
    CURLcode result = CURLE_OK;
    long long bodyBytes = 0;
    std::chrono::milliseconds stallTimeout{0};
    std::chrono::milliseconds connectTimeout{0};
    bool secure = false;                        // the request began as https
    char tlsErrorText[CURL_ERROR_SIZE] = {};    // libcurl's own error text; never logged whole
    std::chrono::milliseconds totalTimeout{0};  // 0: none
    // The run's stop request (a stop signal); nothing: never asked.
    const std::function<bool()>* stopAsked = nullptr;
    // The run's connections, which keep the multi handle for the next transfer; nothing: it
    // goes with this transfer.
    const HttpConnections* keeper = nullptr;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        const bool removed =
            !attached || curl_multi_remove_handle(multi.get(), easy.get()) == CURLM_OK;
        // A multi handle is kept for the next transfer only after a transfer that ended on
        // its own and left it empty; one stopped halfway goes with its transfer.
        if (keeper != nullptr && keeper->idleMulti_ == nullptr && removed && finished &&
            multiFailure == CURLM_OK)
            keeper->idleMulti_ = multi.release();
    }

    // Straight from libcurl's buffer to the sink, in pieces of at most kChunkSize; the sink
    // is told the response has begun before its first piece. A refused piece, or an
    // exception (kept to be thrown again once libcurl has returned: it must not pass through
    // libcurl's frames), ends the transfer.
    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        transfer->bodyBytes += static_cast<long long>(bytes);
        transfer->headersDone = true;
        try {
            transfer->begin();
            for (size_t at = 0; at < bytes;) {
                const size_t piece = std::min(bytes - at, HttpSession::kChunkSize);
                if (!transfer->sink->take(data + at, piece)) {
                    transfer->sinkStopped = true;
                    return 0;
                }
                at += piece;
            }
        } catch (...) {
            transfer->sinkFailure = std::current_exception();
            return 0;
        }
        return bytes;
    }

    void begin() {
        if (begun) return;
        begun = true;
        sink->begin();
    }

    BodySink* sink = nullptr;
    bool begun = false;  // sink->begin() was called
    bool sinkStopped = false;
    std::exception_ptr sinkFailure;

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const size_t bytes = size * count;
        // The blank line ends a header block. A redirect or an interim answer is followed by
        // another block; any other block is the final response's.
        if (bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n')) {
            long status = 0;
            curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            if (status < 100 || status >= 400 || (status >= 200 && status < 300))
                transfer->headersDone = true;
        }
        return bytes;
    }

    // Lets libcurl work until it has something for us or the transfer has ended.
    void step() {
        // Looked at before each wait of at most a second, so a stop ends even a stalled
        // transfer within about a second.
        if (stopAsked && *stopAsked && (*stopAsked)()) {
            finish(CURLE_ABORTED_BY_CALLBACK);
            return;
        }
        int running = 0;
        CURLMcode multiCode = curl_multi_perform(multi.get(), &running);
        if (multiCode == CURLM_OK) collectResult();
        if (finished) return;
        if (multiCode != CURLM_OK) {
            finish(CURLE_OUT_OF_MEMORY);
            multiFailure = multiCode;
            return;
        }
        multiCode = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        if (multiCode != CURLM_OK) {
            finish(CURLE_OUT_OF_MEMORY);
            multiFailure = multiCode;
        }
    }

    void collectResult() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get())
                finish(message->data.result);
        }
    }

    void finish(CURLcode code) {
        if (finished) return;
        finished = true;
        result = code;
    }

    // A message naming what failed, built only from libcurl's fixed texts and numbers: the
    // URL and its query (user name, password) never appear in it.
    std::string errorMessage() const {
        if (multiFailure != CURLM_OK) return curl_multi_strerror(multiFailure);
        if (result == CURLE_ABORTED_BY_CALLBACK) return "Stopped: the run was asked to stop";
        std::string message = curl_easy_strerror(result);
        long osError = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osError);
        switch (result) {
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connectTime = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
            curl_off_t totalTime = 0;
            curl_easy_getinfo(easy.get(), CURLINFO_TOTAL_TIME_T, &totalTime);
            if (connectTime == 0)
                message +=
                    " (no connection within " + std::to_string(connectTimeout.count()) + " ms)";
            // libcurl's own clock may stop a little short of the limit it enforced.
            else if (totalTimeout.count() > 0 && totalTime / 1000 + 100 >= totalTimeout.count())
                message += " (the transfer took longer than " +
                           std::to_string(totalTimeout.count()) + " ms in all, after " +
                           std::to_string(bodyBytes) + " body bytes)";
            else
                message += " (the server sent less than " +
                           std::to_string(HttpSession::kLowSpeedBytesPerSecond) +
                           " bytes a second for " + std::to_string(stallTimeout.count()) +
                           " ms after " + std::to_string(bodyBytes) + " body bytes)";
            break;
        }
        case CURLE_PEER_FAILED_VERIFICATION: {
            // OpenSSL's fixed text for a chain it refused. libcurl checks the host name
            // itself, before it records the chain's result: a certificate refused for its
            // name leaves the result unset (or "ok").
            long verifyResult = X509_V_OK;
            curl_easy_getinfo(easy.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            if (verifyResult != X509_V_OK && verifyResult != X509_V_ERR_UNSPECIFIED)
                message += std::string(" (the server's certificate: ") +
                           X509_verify_cert_error_string(verifyResult) + ")";
            else
                message +=
                    " (the server's certificate is not made out for the host name of the address)";
            break;
        }
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (secure) message += " (a redirect from https may only lead to https)";
            break;
        case CURLE_SSL_CERTPROBLEM:
            message +=
                " (the key file's clientCertificate, clientKey or clientKeyPassword cannot be "
                "used)";
            break;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            message += " (after " + std::to_string(bodyBytes) + " body bytes)";
            break;
        default:
            break;
        }
        if (osError != 0)
            message += std::string(" (") + std::strerror(static_cast<int>(osError)) + ")";
        const bool tlsExchange = result == CURLE_SSL_CONNECT_ERROR || result == CURLE_RECV_ERROR ||
                                 result == CURLE_SEND_ERROR;
        if (secure && tlsExchange) message += TlsFailureReason(tlsErrorText);
        return message;
    }

    CURLMcode multiFailure = CURLM_OK;
};

HttpSession::HttpSession(const HttpConnections* connections)
    : settings_(std::make_unique<Settings>()), connections_(connections) {}
HttpSession::~HttpSession() = default;

void HttpSession::setConnectTimeout(std::chrono::milliseconds timeout) {
    settings_->connect = timeout;
}
void HttpSession::setSendTimeout(std::chrono::milliseconds timeout) { settings_->send = timeout; }
void HttpSession::setReceiveTimeout(std::chrono::milliseconds timeout) {
    settings_->receive = timeout;
}
void HttpSession::setTotalTimeout(std::chrono::milliseconds timeout) { settings_->total = timeout; }

std::optional<UrlStream> HttpSession::openUrl(const std::string& url, BodySink& sink,
                                              Fetched& failed) {
    const auto fail = [&failed](std::string message, Repeat repeat = Repeat::MayHelp) {
        failed.transfer = Error{std::move(message), 0};
        failed.repeat = repeat;
        return std::nullopt;
    };
    if (!HasHttpScheme(url))
        return fail(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) +
                        " (the address does not begin with http:// or https://)",
                    Repeat::Useless);
    auto transfer = std::make_unique<UrlStream::Transfer>();
    transfer->sink = &sink;
    if (connections_ != nullptr && connections_->idleMulti_ != nullptr) {
        transfer->multi.reset(static_cast<CURLM*>(connections_->idleMulti_));
        connections_->idleMulti_ = nullptr;
    } else {
        transfer->multi.reset(curl_multi_init());
    }
    transfer->keeper = connections_;
    transfer->easy.reset(curl_easy_init());
    transfer->headers.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    if (!transfer->multi || !transfer->easy || !transfer->headers)
        return fail("The HTTP client could not be started");
    transfer->connectTimeout = settings_->connectTimeout();
    transfer->stallTimeout = settings_->stallTimeout();

    CURL* easy = transfer->easy.get();
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_USERAGENT, "Vastrel"));
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers.get()));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    // The report server speaks HTTP; other schemes (file:, ftp:, ...) are refused, also when
    // a redirect names one.
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    // A redirect never leads from https to plain http.
    transfer->secure = IsHttpsUrl(url);
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         transfer->secure ? "https" : "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    // TLS 1.2 is the oldest version offered, to the server and to an https proxy alike.
    set(curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
    set(curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
    set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->tlsErrorText));
    if (connections_ != nullptr) transfer->stopAsked = &connections_->stopAsked_;
    if (connections_ != nullptr && connections_->share_ != nullptr)
        set(curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(connections_->share_)));
    if (connections_ != nullptr) {
        const TlsSettings* tls = &connections_->tls();
        // The site's own CA bundle replaces the system's store, directory included.
        if (!tls->caFile.empty()) {
            set(curl_easy_setopt(easy, CURLOPT_CAINFO, tls->caFile.c_str()));
            set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
        }
        if (!tls->clientCertificate.empty())
            set(curl_easy_setopt(easy, CURLOPT_SSLCERT, tls->clientCertificate.c_str()));
        if (!tls->clientKey.empty())
            set(curl_easy_setopt(easy, CURLOPT_SSLKEY, tls->clientKey.c_str()));
        if (!tls->clientKeyPassword.empty())
            set(curl_easy_setopt(easy, CURLOPT_KEYPASSWD, tls->clientKeyPassword.c_str()));
    }
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(transfer->connectTimeout.count())));
    // A stall: less than kLowSpeedBytesPerSecond on average over the whole period.
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         WholeSecondsAtLeastOne(transfer->stallTimeout)));
    if (settings_->total)
        transfer->totalTimeout = std::max(*settings_->total, std::chrono::milliseconds(1));
    if (settings_->total)
        set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::max<long long>(settings_->total->count(), 1))));
    set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &UrlStream::Transfer::OnBody));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &UrlStream::Transfer::OnHeader));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()));
    if (!ok) return fail("The HTTP client refused the request settings");
    if (curl_multi_add_handle(transfer->multi.get(), easy) != CURLM_OK)
        return fail("The HTTP client could not start the request");
    transfer->attached = true;

    // Like opening a URL with the system's client: return once the response has begun, so
    // that name lookup, connection and malformed URLs fail here.
    while (!transfer->finished && !transfer->headersDone) transfer->step();
    if (transfer->finished && transfer->result != CURLE_OK && transfer->bodyBytes == 0)
        return fail(transfer->errorMessage(), RepeatOf(transfer->result));
    return UrlStream(std::move(transfer));
}

long UrlStream::status() const {
    if (!transfer_) return 0;
    long status = 0;
    curl_easy_getinfo(transfer_->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

UrlStream::UrlStream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
UrlStream::UrlStream(UrlStream&&) noexcept = default;
UrlStream& UrlStream::operator=(UrlStream&&) noexcept = default;
UrlStream::~UrlStream() = default;

UrlStream::Drained UrlStream::drain(Fetched& failed) {
    if (!transfer_) return Drained::Whole;
    Transfer& t = *transfer_;
    t.begin();
    for (;;) {
        if (t.sinkFailure) std::rethrow_exception(t.sinkFailure);
        if (t.sinkStopped) return Drained::Stopped;
        if (t.finished) break;
        t.step();
    }
    if (t.result != CURLE_OK) {
        failed.transfer = Error{t.errorMessage(), 0};
        failed.repeat = RepeatOf(t.result);
        return Drained::Failed;
    }
    return Drained::Whole;
}

long long UrlStream::bodyBytes() const { return transfer_ ? transfer_->bodyBytes : 0; }

Fetched HttpSession::get(const std::string& url, BodySink& sink) {
    Fetched fetched;
    std::optional<UrlStream> stream = openUrl(url, sink, fetched);
    if (!stream) return fetched;
    switch (stream->drain(fetched)) {
    case UrlStream::Drained::Whole:
        fetched.status = stream->status();
        sink.end();
        break;
    case UrlStream::Drained::Stopped:
        fetched.status = stream->status();
        fetched.stopped = true;  // leaving drops the stream, which aborts the transfer
        break;
    case UrlStream::Drained::Failed:
        if (stream->bodyBytes() > 0) fetched.status = stream->status();
        // What arrived before the transfer broke off still goes on.
        sink.end();
        break;
    }
    return fetched;
}

Fetched Fetch(const std::string& url, BodySink& sink, const FetchSetup& setup) {
    HttpSession session(setup.connections);
    if (setup.connect) session.setConnectTimeout(*setup.connect);
    if (setup.send) session.setSendTimeout(*setup.send);
    if (setup.receive) session.setReceiveTimeout(*setup.receive);
    if (setup.total) session.setTotalTimeout(*setup.total);
    return session.get(url, sink);
}

std::string TransferFailureText(const Fetched& fetched, size_t maxLength) {
    if (fetched.transfer) return {};
    return fetched.transfer.error().message.substr(0, maxLength);
}

uint32_t UpdateCrc32(uint32_t crc, const char* data, size_t size) {
    return static_cast<uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

bool Crc32Stage::take(const char* data, size_t size) {
    crc_ = UpdateCrc32(crc_, data, size);
    return next_.take(data, size);
}

FileBodySink::FileBodySink(int fd, size_t blockSize)
    : fd_(fd), blockSize_(std::max<size_t>(blockSize, 1)) {
    block_.reserve(blockSize_);
}

bool FileBodySink::take(const char* data, size_t size) {
    if (!error_) return false;
    bytes_ += size;
    block_.append(data, size);
    // Written once the next piece might not fit any more.
    return block_.size() + HttpSession::kChunkSize <= blockSize_ || flush();
}

bool FileBodySink::flush() {
    if (!error_) return false;
    if (block_.empty()) return true;
    error_ = WriteAll(fd_, block_.data(), block_.size());
    block_.clear();
    return static_cast<bool>(error_);
}

bool TextBodySink::take(const char* data, size_t size) {
    if (size > maxBytes_ - text_.size()) {
        text_.append(data, maxBytes_ - text_.size());
        cut_ = true;
        return false;
    }
    text_.append(data, size);
    return true;
}

}  // namespace tessaro
