#pragma once
// The runner's HTTP client: plain GET requests with the agent "Vastrel", the environment's
// proxy settings, "Cache-Control: no-cache", redirects followed and HTTPS verified. An error
// page's body is delivered like any other body; the caller asks for the HTTP status.
//
// Every failure of the client (malformed URL, name lookup, connection, timeout, broken
// transfer) is returned in Fetched::transfer, never thrown. Its message names what failed but
// never holds the request URL or its query, so it is safe to log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "system/Result.h"

namespace tessaro {

// What repeating a failed request may bring.
enum class Repeat {
    MayHelp,   // a timeout, a transfer that broke off, a server error: worth another try
    Unlikely,  // no such host, the connection refused: the server may come back, though not
               // within a moment
    Useless,   // a malformed or refused address, a refused certificate, an HTTP 4xx: the same
               // request fails the same way
};

// Whether an HTTP status is a success (2xx).
inline bool IsHttpSuccess(long status) { return status >= 200 && status < 300; }

// What repeating a request that was answered with a status outside 2xx may bring: a client
// error stays one, except a timeout or a request that came too early or too often.
inline Repeat RepeatOfStatus(long status) {
    if (status == 408 || status == 425 || status == 429) return Repeat::MayHelp;
    if (status >= 300 && status < 500) return Repeat::Useless;
    return Repeat::MayHelp;
}

class UrlStream;

// Where the body of HttpSession::get goes, piece by piece (pieces of at most
// HttpSession::kChunkSize bytes). A sink may hand the bytes on to another sink, as a stage of
// a pipeline does.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The response has begun (the connection stands and the server answers).
    virtual void begin() {}
    // Takes the next piece of the body; false stops the transfer, which is then dropped.
    virtual bool take(const char* data, size_t size) = 0;
    // The body ended, completely or broken off: hands on anything still gathered.
    virtual void end() {}
};

// How a get() ended.
struct Fetched {
    // The HTTP status as seen with the last piece read; 0 when none arrived.
    long status = 0;
    // The sink refused a piece and the transfer was dropped.
    bool stopped = false;
    // The transfer's own failure; what arrived before it went to the sink.
    Result<void> transfer;
    // After a failed transfer: what repeating it may bring.
    Repeat repeat = Repeat::MayHelp;
};

// The TLS side of a request. An empty name keeps the default: the system's certificate
// store, no client certificate.
struct TlsSettings {
    std::string caFile;             // PEM bundle that replaces the system's store
    std::string clientCertificate;  // PEM
    std::string clientKey;          // PEM
    std::string clientKeyPassword;  // the client key's passphrase
};

// What the requests of one run share: the TLS settings of its key file, so that each kind of
// request (command file, receipts, attachments, downloads, pictures) meets the server with
// the same settings; and the connections libcurl keeps open between requests, with their
// name lookups and TLS sessions, so that a report with a picture on every page does not
// connect anew for each picture. One thread only; it must outlive every session that uses it.
class HttpConnections {
public:
    explicit HttpConnections(TlsSettings tls = {});
    ~HttpConnections();
    HttpConnections(const HttpConnections&) = delete;
    HttpConnections& operator=(const HttpConnections&) = delete;

    const TlsSettings& tls() const { return tls_; }
    // Asked about once a second during every transfer; true ends the transfer at once (a
    // run asked to stop by a signal).
    void setStopCheck(std::function<bool()> check) { stopAsked_ = std::move(check); }

private:
    friend class HttpSession;
    friend class UrlStream;  // its transfers hand back their multi handle
    TlsSettings tls_;
    std::function<bool()> stopAsked_;
    // libcurl's share handle; nothing when libcurl could not make one (every request then
    // connects on its own, which is slower and otherwise the same).
    void* share_ = nullptr;
    // A multi handle that a finished transfer left empty, for the next one: making a multi
    // handle opens a socket pair and sets it up, a dozen system calls for every picture of a
    // report. Only ever touched from the run's one thread, between transfers.
    mutable void* idleMulti_ = nullptr;
};

class HttpSession {
public:
    // The largest piece a sink is handed at once.
    static constexpr size_t kChunkSize = 19999;
    // Used for a timeout that is not set: a transfer that makes no progress for this long
    // fails, so a stalled server never hangs a run.
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{60000};
    // A transfer slower than this over a whole stall timeout counts as stalled, so that a
    // server dripping a few bytes a second cannot hold a run for ever.
    static constexpr long kLowSpeedBytesPerSecond = 100;

    // Prepares the HTTP library for the whole process; false when it cannot start.
    static bool InitializeLibrary();

    // A session of its own (default TLS settings, a connection of its own), or one of the
    // run's, which uses the run's TLS settings and connections.
    explicit HttpSession(const HttpConnections* connections = nullptr);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setSendTimeout(std::chrono::milliseconds timeout);
    void setReceiveTimeout(std::chrono::milliseconds timeout);
    // The longest a whole transfer may take, however steadily the body arrives; unbounded
    // unless set.
    void setTotalTimeout(std::chrono::milliseconds timeout);

    // GETs url and hands its body to sink. A failure of the transfer is returned, never
    // thrown.
    Fetched get(const std::string& url, BodySink& sink);

private:
    // Starts a GET of url whose body goes to sink, and returns once the response has begun;
    // nothing, with the failure in failed, when it fails before any of the body arrived.
    std::optional<UrlStream> openUrl(const std::string& url, BodySink& sink, Fetched& failed);

    struct Settings;
    std::unique_ptr<Settings> settings_;
    const HttpConnections* connections_;
};

// How a request meets the server: the run's connections (nothing: a connection of its own
// with default TLS settings) and the session's timeouts (unset: the session's defaults).
struct FetchSetup {
    const HttpConnections* connections = nullptr;
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> send;
    std::optional<std::chrono::milliseconds> receive;
    std::optional<std::chrono::milliseconds> total;
};

// One GET of url into sink with a session set up as setup says: the way every request of a
// run is made. Each caller says in its own words what came of it.
Fetched Fetch(const std::string& url, BodySink& sink, const FetchSetup& setup);

// What a failed transfer says, cut to maxLength characters for the log.
std::string TransferFailureText(const Fetched& fetched, size_t maxLength);

// CRC-32 (zlib's) of crc's bytes followed by size more bytes at data.
uint32_t UpdateCrc32(uint32_t crc, const char* data, size_t size);

// The body bytes pass through a stage on their way to the next sink while it computes their
// CRC-32 (zlib's).
class Crc32Stage final : public BodySink {
public:
    explicit Crc32Stage(BodySink& next) : next_(next) {}
    void begin() override { next_.begin(); }
    bool take(const char* data, size_t size) override;
    void end() override { next_.end(); }
    uint32_t crc() const { return crc_; }

private:
    BodySink& next_;
    uint32_t crc_ = 0;
};

// The body into an open file, gathered into blocks of blockSize bytes (one write call for
// many pieces). A failed write stops the transfer; error() says why.
class FileBodySink final : public BodySink {
public:
    FileBodySink(int fd, size_t blockSize);
    bool take(const char* data, size_t size) override;
    void end() override { flush(); }
    // Body bytes taken (written or still gathered).
    uint64_t bytes() const { return bytes_; }
    const Result<void>& error() const { return error_; }

private:
    bool flush();
    int fd_;
    std::string block_;
    size_t blockSize_;
    uint64_t bytes_ = 0;
    Result<void> error_;
};

// The body as text, at most maxBytes of it: a longer body is cut there and its transfer
// dropped.
class TextBodySink final : public BodySink {
public:
    explicit TextBodySink(size_t maxBytes) : maxBytes_(maxBytes) {}
    bool take(const char* data, size_t size) override;
    std::string& text() { return text_; }
    bool cut() const { return cut_; }

private:
    size_t maxBytes_;
    std::string text_;
    bool cut_ = false;
};

}  // namespace tessaro
