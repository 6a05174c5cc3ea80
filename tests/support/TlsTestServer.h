#pragma once
// A TLS report server inside the test process, and the small certificate authority that
// gives it its certificates. Every key and certificate is made when the test runs, in the
// test's own folder: no key material is kept with the sources.

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaro::testing {

// A certificate and its private key as PEM files. The key file is readable by its owner only.
struct PemFiles {
    std::string certificate;
    std::string key;
};

struct CertificateRequest {
    std::string commonName;
    // subjectAltName entries: host names, and IP addresses written as such ("127.0.0.1").
    std::vector<std::string> hosts;
    // Validity, from now.
    std::chrono::seconds notBefore = std::chrono::hours(-1);
    std::chrono::seconds notAfter = std::chrono::hours(24);
    bool clientUse = false;  // TLS client authentication instead of server authentication
    std::string passphrase;  // enciphers the key file when not empty
};

class TestCertificateAuthority {
public:
    // Makes the CA's key and self-signed certificate in folder.
    explicit TestCertificateAuthority(std::filesystem::path folder,
                                      std::string name = "Test Laboratory CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The CA's certificate: what a site puts in its caFile.
    const std::string& certificateFile() const { return files_.certificate; }

    // A certificate signed by this CA, written as fileStem.pem and fileStem.key.
    PemFiles issue(const std::string& fileStem, const CertificateRequest& request) const;

    // A server certificate signed by its own key, no CA involved.
    static PemFiles SelfSigned(const std::filesystem::path& folder, const std::string& fileStem,
                               const CertificateRequest& request);

private:
    std::filesystem::path folder_;
    PemFiles files_;
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

class TlsTestServer {
public:
    // Serves with certificate and key; with clientCa, a client must show a certificate
    // signed by that CA.
    TlsTestServer(const PemFiles& identity, const std::string& clientCa = {});
    // Serves with an SSL_CTX set up by setup (for protocol versions tests pick themselves).
    explicit TlsTestServer(const std::function<bool(SSL_CTX&)>& setup);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    httplib::Server& server() { return *server_; }
    int port() const { return port_; }
    // "https://HOST:PORT" followed by path.
    std::string url(const std::string& path, const std::string& host = "localhost") const;

    void stop();

private:
    void start();

    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tessaro::testing
