// The HTTP session against a TLS report server in the test process, with certificates made
// by a small CA when the test runs; and the key file's connection parameters.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "../files/FilesTestSupport.h"
#include "Log.h"
#include "TestHttpServer.h"
#include "TlsTestServer.h"
#include "server/HttpSession.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using testing::CertificateRequest;
using testing::PemFiles;
using testing::TempFolder;
using testing::TestCertificateAuthority;
using testing::TlsTestServer;

// The opening words are the same for every refused certificate; the part in parentheses after them
// tells the cases apart.
constexpr const char* kVerifyFailed = "SSL peer certificate or SSH remote key was not OK";

// Lists the host name and the loopback address, because tests reach the server by both.
CertificateRequest ServerRequest() {
    CertificateRequest request;
    request.commonName = "localhost";
    request.hosts = {"localhost", "127.0.0.1"};
    return request;
}

// Reads the whole body of url with the TLS settings of connections (none: the defaults).
std::string Fetch(const std::string& url, const HttpConnections* connections = nullptr) {
    HttpSession session(connections);
    // Short limits turn a stalled handshake or answer into a failed fetch instead of a test that
    // hangs.
    session.setConnectTimeout(5s);
    session.setReceiveTimeout(5s);
    TextBodySink body(64 << 20);
    const Fetched fetched = session.get(url, body);
    // A failed transfer becomes an exception carrying its message, which leaves the return value
    // free for the body. FetchError turns it back into text.
    if (!fetched.transfer) throw std::runtime_error(fetched.transfer.error().message);
    return body.text();
}

// The failed transfer's message, or "" when the fetch worked.
std::string FetchError(const std::string& url, const HttpConnections* connections = nullptr) {
    // Made for tests that expect a refusal: the body is dropped and only the message is kept, so
    // the result can be compared directly.
    try {
        Fetch(url, connections);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return {};
}

// Each test gets its own folder, CA and request counter. The usual order is to issue a
// certificate, start a server with it through Serve, and fetch with settings based on TrustOurCa.
struct TlsSession : ::testing::Test {
    TempFolder folder;
    TestCertificateAuthority ca{folder.path()};
    // Atomic because the server's threads raise it while the test thread reads it. It tells a
    // refusal before the request from a failure after it.
    std::atomic<int> requests{0};

    // The caller owns the server, so it ends with the test body, before the fixture whose counter
    // the handler uses. Passing clientCa makes the server ask for a client certificate.
    std::unique_ptr<TlsTestServer> Serve(const PemFiles& identity,
                                         const std::string& clientCa = {}) {
        auto server = std::make_unique<TlsTestServer>(identity, clientCa);
        server->server().Get("/hello", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content("hello over TLS", "text/plain");
        });
        return server;
    }
    // Sets nothing but the CA file. Tests of client certificates add their own files to the
    // returned copy.
    TlsSettings TrustOurCa() const {
        TlsSettings tls;
        tls.caFile = ca.certificateFile();
        return tls;
    }
};

TEST_F(TlsSession, CertificateFromTheSitesCaIsAcceptedByNameAndAddress) {
    auto server = Serve(ca.issue("server", ServerRequest()));
    const HttpConnections tls(TrustOurCa());
    EXPECT_EQ(Fetch(server->url("/hello"), &tls), "hello over TLS");
    // The same certificate must match by address as well, which works because ServerRequest lists
    // the address among its hosts.
    EXPECT_EQ(Fetch(server->url("/hello", "127.0.0.1"), &tls), "hello over TLS");
    EXPECT_EQ(requests, 2);
}

TEST_F(TlsSession, SettingsApplyOnlyToTheRunsConnections) {
    auto server = Serve(ca.issue("server", ServerRequest()));
    {
        // The inner block ends the life of these connections before the next fetch, so any setting
        // that outlived them would show up as an unexpected success.
        const HttpConnections tls(TrustOurCa());
        EXPECT_EQ(FetchError(server->url("/hello"), &tls), "");
    }
    // Back to the system's store, which does not know the test CA.
    EXPECT_NE(FetchError(server->url("/hello")).find(kVerifyFailed), std::string::npos);
    // Only the fetch with the CA file got through; the second one failed before sending a request.
    EXPECT_EQ(requests, 1);
}

TEST_F(TlsSession, UntrustedCertificatesAreRefusedWithTheReason) {
    // A proper authority that is absent from the caFile, so a certificate signed by it has an
    // issuer the client cannot find.
    TestCertificateAuthority otherCa(folder / "other-ca-dir", "Another CA");
    struct Case {
        const char* name;
        std::function<PemFiles()> identity;
        const char* reason;
    };
    // Apart from the first two, the cases are signed by the trusted CA and differ from a good
    // certificate in one respect, dates or names, so each message can have only one cause.
    const std::vector<Case> cases = {
        {"self-signed",
         [&] {
             return TestCertificateAuthority::SelfSigned(folder.path(), "self", ServerRequest());
         },
         "(the server's certificate: self-signed certificate)"},
        {"another CA", [&] { return otherCa.issue("other", ServerRequest()); },
         "(the server's certificate: unable to get local issuer certificate)"},
        {"expired",
         [&] {
             CertificateRequest request = ServerRequest();
             // The window runs from 48 to 24 hours ago, so it has closed; the next case mirrors it
             // with a window that opens in 24 hours.
             request.notBefore = -48h;
             request.notAfter = -24h;
             return ca.issue("expired", request);
         },
         "(the server's certificate: certificate has expired)"},
        {"not yet valid",
         [&] {
             CertificateRequest request = ServerRequest();
             request.notBefore = 24h;
             request.notAfter = 48h;
             return ca.issue("future", request);
         },
         "(the server's certificate: certificate is not yet valid)"},
        {"wrong host name",
         [&] {
             CertificateRequest request = ServerRequest();
             request.commonName = "reports.example.org";
             request.hosts = {"reports.example.org"};
             return ca.issue("elsewhere", request);
         },
         "(the server's certificate is not made out for the host name of the address)"},
    };
    // One set of connections serves every case, so a refusal must not influence the next server's
    // check.
    const HttpConnections tls(TrustOurCa());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Serve(c.identity());
        const std::string error = FetchError(server->url("/hello"), &tls);
        // The whole message is compared, which also shows that nothing else, such as the address,
        // is added to it.
        EXPECT_EQ(error, std::string(kVerifyFailed) + " " + c.reason);
    }
    // Checked once after the loop, since the counter adds up over all five servers.
    EXPECT_EQ(requests, 0) << "no request reaches a server that was not trusted";
}

TEST_F(TlsSession, ClientCertificateWhenTheServerAsksForOne) {
    TestCertificateAuthority clientCa(folder / "clients", "Site client CA");
    auto server = Serve(ca.issue("server", ServerRequest()), clientCa.certificateFile());

    CertificateRequest site;
    site.commonName = "site 3";
    site.clientUse = true;
    // The request is reused and changed between the calls: this key is stored without a
    // passphrase, the next one with it, and the passphrase is cleared again for the third.
    const PemFiles plain = clientCa.issue("site", site);
    site.passphrase = "k3y pass";
    const PemFiles enciphered = clientCa.issue("site-enciphered", site);
    site.passphrase.clear();
    // Signed by the CA that signs the servers, not by clientCa. The client trusts that CA, but the
    // server does not accept it for clients.
    const PemFiles stranger = ca.issue("stranger", site);
    // One file with both the certificate and its key.
    const std::string combined = folder / "site-combined.pem";
    // Used in the case that leaves clientKey empty, where the key has to be found in the
    // certificate's own file.
    testing::WriteFile(combined,
                       testing::ReadFile(plain.certificate) + testing::ReadFile(plain.key));
    ::chmod(combined.c_str(), 0600);

    struct Case {
        const char* name;
        std::string certificate, key, passphrase;
        // What the message holds, "" when accepted. The server ends the exchange right after
        // the handshake: whether the client learns it while sending or while receiving
        // depends on timing.
        const char* error;
    };
    // Three of the six cases are accepted. The wrong passphrase fails on the client's side with
    // its own message, while a missing or unknown certificate is turned down by the server.
    const std::vector<Case> cases = {
        {"none", "", "", "", " the peer "},
        {"plain key", plain.certificate, plain.key, "", ""},
        {"key in the certificate's file", combined, "", "", ""},
        {"enciphered key and its passphrase", enciphered.certificate, enciphered.key, "k3y pass",
         ""},
        {"enciphered key, wrong passphrase", enciphered.certificate, enciphered.key, "wrong",
         "Problem with the local SSL certificate (the key file's clientCertificate, clientKey or "
         "clientKeyPassword cannot be used)"},
        {"certificate of a CA the server does not know", stranger.certificate, stranger.key, "",
         " the peer "},
    };
    // Follows the shared counter through the loop: it goes up for an accepted case only, and ends
    // at 3.
    int expectedRequests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsSettings settings = TrustOurCa();
        settings.clientCertificate = c.certificate;
        settings.clientKey = c.key;
        settings.clientKeyPassword = c.passphrase;
        const HttpConnections tls(settings);
        const std::string error = FetchError(server->url("/hello"), &tls);
        // An empty error text marks a case that must succeed.
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
            ++expectedRequests;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // An empty string would be found at position 0 of any message and fail the check, so a
            // control character that no message is expected to hold takes its place. Otherwise the
            // passphrase itself must not show up in the error.
            EXPECT_EQ(error.find(c.passphrase.empty() ? "\x01" : c.passphrase), std::string::npos);
            EXPECT_EQ(error.find(std::to_string(server->port())), std::string::npos)
                << "no address in " << error;
        }
        // Compared after each case, so a request that slips through is blamed on the case that let
        // it.
        EXPECT_EQ(requests, expectedRequests);
    }
}

TEST_F(TlsSession, RedirectNeverLeavesHttps) {
    // Counts its own requests, separately from the TLS server, to show whether the client
    // contacted it after the redirect.
    testing::TestHttpServer plain;
    std::atomic<int> plainRequests{0};
    plain.server().Get("/hello", [&](const httplib::Request&, httplib::Response& res) {
        ++plainRequests;
        res.set_content("hello in clear", "text/plain");
    });
    auto server = Serve(ca.issue("server", ServerRequest()));
    server->server().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
        // The first exchange is properly encrypted and trusted; only the address it points to is
        // plain.
        res.set_redirect(plain.url("/hello"));
    });
    server->server().Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server->url("/hello"));
    });
    const HttpConnections tls(TrustOurCa());

    EXPECT_EQ(FetchError(server->url("/to-http"), &tls),
              "Unsupported protocol (a redirect from https may only lead to https)");
    // The message alone could also follow a request already sent. A count of zero shows that the
    // redirect was dropped before the plain server was contacted.
    EXPECT_EQ(plainRequests, 0);
    EXPECT_EQ(Fetch(server->url("/to-https"), &tls), "hello over TLS");
    // A plain request may still be sent on to https.
    plain.server().Get("/up", [&](const httplib::Request&, httplib::Response& res) {
        // The rule works in one direction: moving from plain http up to https loses no protection,
        // so this redirect is followed, and the CA settings apply to the new connection.
        res.set_redirect(server->url("/hello"));
    });
    EXPECT_EQ(Fetch(plain.url("/up"), &tls), "hello over TLS");
}

// Whether a client that allows TLS 1.1 completes a handshake with the server on port: shows
// that the server under test really offers TLS 1.1 and nothing newer.
bool Tls11HandshakeWorks(int port) {
    // This context verifies no certificate, which is OpenSSL's default for clients, so the result
    // depends on the protocol and not on trust.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) return false;
    // Recent OpenSSL releases rule out TLS 1.1 at their default security level; level 0 admits it.
    SSL_CTX_set_security_level(context, 0);
    // Equal lower and upper limits pin the client to exactly one protocol version.
    SSL_CTX_set_min_proto_version(context, TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
    bool ok = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        // SSL_connect returns 1 only for a completed handshake; the version is then read back to
        // confirm what was agreed.
        ok = SSL_connect(ssl) == 1 && SSL_version(ssl) == TLS1_1_VERSION;
        // A closing message makes sense only on a session that was established, so it is skipped
        // after a failed handshake.
        if (ok) SSL_shutdown(ssl);
        // Freeing the session does not close the socket, because SSL_set_fd leaves the descriptor
        // with the caller; it is closed separately afterwards.
        SSL_free(ssl);
    }
    ::close(fd);
    SSL_CTX_free(context);
    // A failed handshake leaves entries in this thread's OpenSSL error queue, where a later call
    // could mistake them for its own.
    ERR_clear_error();
    return ok;
}

TEST_F(TlsSession, ServerOfferingOnlyTls11IsRefused) {
    const PemFiles identity = ca.issue("server", ServerRequest());
    // Declared outside the try block so that the server stays alive for the fetch after it.
    std::unique_ptr<TlsTestServer> server;
    try {
        // The callback prepares the server's context by hand. Each call must report 1, and the
        // chain stops at the first that does not, so an unsupported setting makes the whole setup
        // fail.
        server = std::make_unique<TlsTestServer>([&](SSL_CTX& context) {
            SSL_CTX_set_security_level(&context, 0);
            return SSL_CTX_set_min_proto_version(&context, TLS1_1_VERSION) == 1 &&
                   SSL_CTX_set_max_proto_version(&context, TLS1_1_VERSION) == 1 &&
                   SSL_CTX_set_cipher_list(&context, "DEFAULT:@SECLEVEL=0") == 1 &&
                   SSL_CTX_use_certificate_chain_file(&context, identity.certificate.c_str()) ==
                       1 &&
                   SSL_CTX_use_PrivateKey_file(&context, identity.key.c_str(), SSL_FILETYPE_PEM) ==
                       1;
        });
    } catch (const std::exception&) {
        // A library without TLS 1.1 is no fault of the session, so the test is skipped rather than
        // failed.
        GTEST_SKIP() << "this OpenSSL cannot serve TLS 1.1";
    }
    server->server().Get("/hello", [this](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("hello over TLS 1.1", "text/plain");
    });
    // Starting the server does not prove that it can complete a TLS 1.1 handshake. Without this
    // probe, the refusal below could come from a server that is unable to talk to anyone.
    if (!Tls11HandshakeWorks(server->port())) GTEST_SKIP() << "this OpenSSL cannot speak TLS 1.1";

    const HttpConnections tls(TrustOurCa());
    const std::string error = FetchError(server->url("/hello"), &tls);
    // The alert comes from the server, which finds no version in the client's offer that it can
    // use.
    EXPECT_EQ(error, "SSL connect error (TLS: tlsv1 alert protocol version)");
    EXPECT_EQ(requests, 0);
}

// The key file's connection parameters.
struct ConnectionParameters : ::testing::Test {
    TempFolder folder;
    std::ostringstream out;
    // Both of the log's streams lead to the same buffer, so a line is seen whichever of them it is
    // written to.
    Log log{out, out};

    // All files get the same first line of a certificate, even those used as keys, so the cases
    // differ by path and mode and not by content.
    std::string File(const std::string& name, mode_t mode) {
        const std::string path = folder / name;
        testing::WriteFile(path, "-----BEGIN CERTIFICATE-----\n");
        ::chmod(path.c_str(), mode);
        return path;
    }
};

TEST_F(ConnectionParameters, NamedFilesMustBeUsable) {
    const std::string ca = File("ca.pem", 0644);
    const std::string certificate = File("site.pem", 0644);
    const std::string key = File("site.key", 0600);
    // Mode 0640 adds read access for the group only and 0604 for others only, so each of the two
    // bits is shown to be enough for a refusal.
    const std::string openKey = File("open.key", 0640);
    const std::string worldKey = File("world.key", 0604);
    std::filesystem::create_directory(folder / "folder.pem");
    struct Case {
        const char* name;
        ParameterMap parameters;
        const char* line;  // "" when the parameters are usable
    };
    // A certificate may be readable by everyone when the key has its own file, as in the case
    // "all". With no clientKey named, the certificate's file is taken to hold the key too, and the
    // same file with mode 0644 is refused.
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"CA only", {{"caFile", ca}}, ""},
        {"all", {{"caFile", ca}, {"clientCertificate", certificate}, {"clientKey", key}}, ""},
        {"missing CA file",
         {{"caFile", folder / "missing.pem"}},
         "The key file's caFile {F}/missing.pem cannot be read (No such file or directory): "
         "nothing is requested."},
        {"CA file is a folder",
         {{"caFile", folder / "folder.pem"}},
         "The key file's caFile {F}/folder.pem cannot be read (it is not a regular file): nothing "
         "is requested."},
        {"missing certificate",
         {{"clientCertificate", folder / "gone.pem"}, {"clientKey", key}},
         "The key file's clientCertificate {F}/gone.pem cannot be read (No such file or "
         "directory): nothing is "
         "requested."},
        {"key readable by group",
         {{"clientCertificate", certificate}, {"clientKey", openKey}},
         "The key file's clientKey {F}/open.key is refused: it holds a private key and is readable "
         "by group or "
         "others (allow its owner only, chmod 600): nothing is requested."},
        {"key readable by others",
         {{"clientCertificate", certificate}, {"clientKey", worldKey}},
         "The key file's clientKey {F}/world.key is refused: it holds a private key and is "
         "readable by group or "
         "others (allow its owner only, chmod 600): nothing is requested."},
        {"certificate holding the key, readable by others",
         {{"clientCertificate", certificate}},
         "The key file's clientCertificate {F}/site.pem is refused: it holds a private key and is "
         "readable by "
         "group or others (allow its owner only, chmod 600): nothing is requested."},
        {"certificate holding the key, owner only", {{"clientCertificate", key}}, ""},
        {"key without certificate",
         {{"clientKey", key}},
         "The key file names a clientKey but no clientCertificate: nothing is requested."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.str("");
        TlsSettings tls;
        const bool usable = ReadTransportSettings(c.parameters, log, tls);
        std::string expected = c.line;
        // The table cannot know the temporary folder, so {F} stands for its path. One replacement
        // is enough, as no line holds the mark twice.
        if (const size_t at = expected.find("{F}"); at != std::string::npos)
            expected.replace(at, 3, folder.path());
        // Usable and silent belong together: success must write nothing, and a refusal must write
        // exactly one line.
        EXPECT_EQ(usable, expected.empty());
        EXPECT_EQ(out.str(), expected.empty() ? "" : expected + "\n");
        if (usable) {
            // The paths must arrive unchanged, and a parameter that was not given must leave its
            // setting empty.
            EXPECT_EQ(tls.caFile, c.parameters.count("caFile") ? c.parameters.at("caFile") : "");
            EXPECT_EQ(tls.clientKey,
                      c.parameters.count("clientKey") ? c.parameters.at("clientKey") : "");
        }
    }
}

TEST_F(ConnectionParameters, KeyPassphraseIsMaskedInEveryLine) {
    // A passphrase without a key or certificate is accepted, unlike a clientKey without a
    // clientCertificate.
    const ParameterMap parameters = {{"clientKeyPassword", "s3cret phrase"}};
    TlsSettings tls;
    // Reading the settings is also what makes the passphrase known to the log, so this has to come
    // before the masking below.
    ASSERT_TRUE(ReadTransportSettings(parameters, log, tls));
    EXPECT_EQ(tls.clientKeyPassword, "s3cret phrase");
    // Text from outside that echoes the passphrase is masked like the password.
    log.line(log.maskSecrets("a library said: bad passphrase s3cret phrase"));
    // The 13 characters of the phrase become 8 asterisks, so the mask does not give away the
    // length.
    EXPECT_EQ(out.str(), "a library said: bad passphrase ********\n");
}

TEST_F(ConnectionParameters, PlainHttpToAnotherHostIsReportedOncePerRun) {
    const std::string line =
        "The report server is reached without encryption: the password and results travel in "
        "clear\n";
    struct Case {
        const char* baseUrl;
        const char* receiptUrl;
        bool reported;
    };
    // In the first case both addresses are plain, yet one line is expected. In the second the
    // receipt address alone is enough to cause it, and loopback or missing addresses cause none.
    const std::vector<Case> cases = {
        {"http://reports.example.org/get?site=3", "http://reports.example.org/receipt?x", true},
        {"https://reports.example.org/get?site=3", "http://reports.example.org/receipt?x", true},
        {"https://reports.example.org/get?site=3", "https://reports.example.org/receipt?x", false},
        {"http://127.0.0.1:8080/get?site=3", "http://localhost/receipt", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseUrl);
        out.str("");
        TlsSettings tls;
        // The result is true in every case: an unencrypted server is reported but does not stop
        // the run.
        EXPECT_TRUE(ReadTransportSettings({{"baseURL", c.baseUrl}, {"receiptURL", c.receiptUrl}},
                                          log, tls));
        // Comparing the entire output, rather than searching it, also catches a line that is
        // written twice.
        EXPECT_EQ(out.str(), c.reported ? line : "");
    }
}

TEST(UnencryptedRemoteUrl, LoopbackAndHttpsAreExempt) {
    // The scheme and host are compared without regard to case, and the host must match as a whole:
    // an address starting with 128 lies just outside the loopback range, and a longer name that
    // merely begins with localhost is remote. Loopback text in the user part or the query does not
    // count. Text without a scheme gives false.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"http://reports.example.org/get?site=3", true},
        {"HTTP://Reports.Example.org", true},
        {"http://10.1.2.3:8080/get", true},
        {"http://128.0.0.1/", true},
        {"http://[2001:db8::1]:8080/", true},
        {"http://localhost.example.org/", true},
        {"http://127.0.0.1@reports.example.org/get", true},  // the host is after the "@"
        {"http://reports.example.org/get?next=http://127.0.0.1/", true},
        {"http://127.0.0.1:8080/get?site=3", false},
        {"http://127.8.9.10/", false},
        {"http://localhost/get", false},
        {"http://LOCALHOST:80", false},
        {"http://[::1]:8080/get", false},
        {"http://user:pw@127.0.0.1/get", false},
        {"https://reports.example.org/get", false},
        {"", false},
        {"reports.example.org/get", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(IsUnencryptedRemoteUrl(url), expected) << url;
}

}  // namespace
}  // namespace tessaro
