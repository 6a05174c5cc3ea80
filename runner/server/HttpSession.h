#pragma once
// The runner's HTTP client: plain GET requests with the agent "Vastrel", the environment's
// proxy settings, "Cache-Control: no-cache", redirects followed and HTTPS verified. An error
// page's body is delivered like any other body; the caller asks for the HTTP status.
//
// Every failure of the client (malformed URL, name lookup, connection, timeout, broken
// transfer) is raised as InternetError. Its message names what failed but never holds the
// request URL or its query, so it is safe to log.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessaro {

enum class TransferKind { Text, Binary };

struct InternetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class UrlStream;

// The TLS side of a request. An empty name keeps the default: the system's certificate
// store, no client certificate.
struct TlsSettings {
    std::string caFile;             // PEM bundle that replaces the system's store
    std::string clientCertificate;  // PEM
    std::string clientKey;          // PEM
    std::string clientKeyPassword;  // the client key's passphrase
};

// Every session opened while this lives uses settings. A run installs its key file's
// settings once, so that each kind of request it makes (command file, receipts,
// attachments, downloads, pictures) meets the server with the same TLS settings. The
// settings installed before come back when it ends.
class ScopedTlsSettings {
public:
    explicit ScopedTlsSettings(TlsSettings settings);
    ~ScopedTlsSettings();
    ScopedTlsSettings(const ScopedTlsSettings&) = delete;
    ScopedTlsSettings& operator=(const ScopedTlsSettings&) = delete;

private:
    TlsSettings settings_;
    const TlsSettings* previous_;
};

class HttpSession {
public:
    // The largest piece a read hands back.
    static constexpr size_t kChunkSize = 19999;
    // Used for a timeout that is not set: a transfer that makes no progress for this long
    // fails, so a stalled server never hangs a run.
    static constexpr std::chrono::milliseconds kDefaultStallTimeout{60000};
    // A transfer slower than this over a whole stall timeout counts as stalled, so that a
    // server dripping a few bytes a second cannot hold a run for ever.
    static constexpr long kLowSpeedBytesPerSecond = 100;

    // Prepares the HTTP library for the whole process; false when it cannot start.
    static bool InitializeLibrary();

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setSendTimeout(std::chrono::milliseconds timeout);
    void setReceiveTimeout(std::chrono::milliseconds timeout);
    // The longest a whole transfer may take, however steadily the body arrives; unbounded
    // unless set.
    void setTotalTimeout(std::chrono::milliseconds timeout);

    // Starts a GET of url. Throws InternetError.
    UrlStream openUrl(const std::string& url, TransferKind kind);

private:
    friend class UrlStream;
    struct Settings;
    std::unique_ptr<Settings> settings_;
};

class UrlStream {
public:
    UrlStream(UrlStream&&) noexcept;
    UrlStream& operator=(UrlStream&&) noexcept;
    ~UrlStream();

    // Reads up to size bytes (at most HttpSession::kChunkSize) of the body into buffer;
    // returns 0 at the end of the body. Throws InternetError.
    size_t read(char* buffer, size_t size);

    // The HTTP status of the final response (after redirects); 0 when none arrived.
    long status() const;

private:
    friend class HttpSession;
    struct Transfer;
    explicit UrlStream(std::unique_ptr<Transfer> transfer);
    std::unique_ptr<Transfer> transfer_;
};

}  // namespace tessaro
