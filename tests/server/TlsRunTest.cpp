// Whole runs against a TLS report server: every kind of request (command file, receipt,
// attachment, download, picture) meets the server with the key file's TLS settings, and a
// server that cannot be trusted gets no request and runs no command.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "../files/FilesTestSupport.h"
#include "ChildProcess.h"
#include "RecordingDevices.h"
#include "control/RunState.h"
#include "TestHttpServer.h"
#include "TlsTestServer.h"
#include "control/Main.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CertificateRequest;
using testing::CurrentFolder;
using testing::PemFiles;
using testing::TempFolder;
using testing::TestCertificateAuthority;
using testing::TlsTestServer;

// The runner test at the end searches the program's log for this text and for the passphrase
// below, and expects to find neither.
constexpr const char* kPassword = "lab&Pa55";
// The same text enciphers the client key when it is issued and goes into the key file as
// clientKeyPassword, so both sides must keep using this one constant.
constexpr const char* kPassphrase = "client key phrase";

// Every kind of request a run makes; DownloadFile writes below the current folder.
constexpr const char* kCommands =
    "openFile^R1\r\nwriteData^MSH|1\r\ncloseFile\r\n"
    "DownloadFile^{{SERVER}}/files/form.txt^forms/form.txt^0\r\n"
    "Image^{{SERVER}}/files/logo.ppm^1^1^1^1\r\n"
    "PDFReport^{{SERVER}}/files/report.pdf^0\r\n"
    "closeBatch^B1\r\n";

// The certificate is made out for the host name and the loopback address alike, so a URL written
// either way passes the host name check. Tests that want a mismatch change a copy of this request.
CertificateRequest ServerRequest() {
    CertificateRequest request;
    request.commonName = "localhost";
    request.hosts = {"localhost", "127.0.0.1"};
    return request;
}

// Each search restarts one character after the last match, so overlapping matches count too: "aa"
// is found twice in "aaa". The tests use it where a message must appear exactly once, which a
// plain find cannot show.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Serves the report server's paths; counts the requests to each.
void AddRoutes(httplib::Server& server, const std::string& base, std::mutex& mutex,
               std::map<std::string, int>& hits, const std::string& commands) {
    // Builds one handler per path. The path and body are copied into the handler because it runs
    // long after this call has returned, while the mutex and the counts are shared by reference
    // with the test that reads them.
    auto serve = [&mutex, &hits](const std::string& path, std::string body) {
        return [&mutex, &hits, path, body](const httplib::Request&, httplib::Response& res) {
            {
                // Requests are handled on the server's own threads while the test thread may read
                // the counts. The inner block releases the lock before the answer is built.
                std::lock_guard<std::mutex> lock(mutex);
                ++hits[path];
            }
            res.set_content(body, "application/octet-stream");
        };
    };
    // Works on a copy in which each placeholder becomes the server's address, known only once the
    // server is running. The 10 is the length of "{{SERVER}}", and the loop ends because the
    // inserted address does not contain the placeholder again.
    std::string answer = commands;
    for (size_t at = answer.find("{{SERVER}}"); at != std::string::npos;
         at = answer.find("{{SERVER}}"))
        answer.replace(at, 10, base);
    // A route is matched on the path without its query, so a request for /reports?site=3 is served
    // here and counted under "/reports".
    server.Get("/reports", serve("/reports", answer));
    server.Get("/receipt", serve("/receipt", "confirm"));
    server.Get("/files/form.txt", serve("/files/form.txt", "consent form"));
    // The length is given because the picture holds zero bytes: 3 + 4 + 4 bytes of header and 3
    // bytes for the single pixel make 14. Without it the string would end at the first zero and
    // lose two colour values.
    server.Get("/files/logo.ppm",
               serve("/files/logo.ppm", std::string("P6\n1 1\n255\n\xff\x00\x00", 14)));
    server.Get("/files/report.pdf",
               serve("/files/report.pdf", testing::MakeTestPdf("Attachment page")));
}

// A test calls Serve first and then Run or Describe, which take the addresses from the running
// server unless both are passed in. Counts and log text add up over several runs within one test,
// so a test that runs twice clears out itself.
struct TlsRun : ::testing::Test {
    TempFolder folder;
    TestCertificateAuthority ca{folder / "pki"};
    // A second authority, separate from the one that signs the servers, so that trust in servers
    // and trust in clients can be tested independently.
    TestCertificateAuthority clientCa{folder / "pki-clients", "Site client CA"};
    std::unique_ptr<TlsTestServer> server;
    // Guards hits, which the server's threads write and the test thread reads.
    std::mutex mutex;
    std::map<std::string, int> hits;
    // Paths handed to the PDF submission hook during Run; nothing is really printed.
    std::vector<std::string> printed;
    std::ostringstream out, err;
    // Optional because the folder has to exist before it can become the current one; the
    // constructor creates it and only then fills this in.
    std::optional<CurrentFolder> inWork;

    TlsRun() {
        fs::create_directories(folder / "work/forms");
        inWork.emplace(folder / "work");
    }

    // The server is started before the routes are added, since the command file needs its address.
    // An empty askClientsOf is used where no client certificate is wanted. A second call replaces
    // the server but keeps the counts.
    void Serve(const PemFiles& identity, const std::string& askClientsOf = {},
               const std::string& commands = kCommands) {
        server = std::make_unique<TlsTestServer>(identity, askClientsOf);
        AddRoutes(server->server(), server->url(""), mutex, hits, commands);
    }

    int Hits(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        // The count is checked first because indexing the map with an unknown path would add an
        // entry for it.
        return hits.count(path) ? hits[path] : 0;
    }
    int AllHits() {
        std::lock_guard<std::mutex> lock(mutex);
        int total = 0;
        for (const auto& [path, count] : hits) total += count;
        return total;
    }

    // Writes the key file (with the given extra lines) and the run description file; returns
    // the latter's path.
    std::string Describe(const std::vector<std::string>& extra, const std::string& baseUrl = {},
                         const std::string& receiptUrl = {}) {
        // With an empty address the running server's own is used, so Serve must have been called
        // unless the caller gives both. The extra lines follow these four and carry the TLS
        // settings under test.
        std::vector<std::string> lines = {
            "baseURL=" + (baseUrl.empty() ? server->url("/reports?site=3") : baseUrl),
            "receiptURL=" + (receiptUrl.empty() ? server->url("/receipt?site=3") : receiptUrl),
            "username=lab",
            std::string("password=") + kPassword,
        };
        lines.insert(lines.end(), extra.begin(), extra.end());
        std::string key;
        // Each line is enciphered by itself and the line end is appended afterwards, so the line
        // ends stay readable in the finished file.
        for (const std::string& line : lines)
            key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
        // The mode is narrowed right after writing, which leaves the key file, with the password
        // in it, readable by its owner only.
        testing::WriteFile(folder / "site.key", key);
        ::chmod((folder / "site.key").c_str(), 0600);
        const std::string ini = folder / "Brisal.ini";
        testing::WriteFile(ini, "spoolFileDirectory=" + (folder / "spool") +
                                    "\r\ndataDirectory=" + (folder / "data") +
                                    "\r\nkeyFile=" + (folder / "site.key") + "\r\n");
        return ini;
    }

    // Performs a whole run inside the test process and returns its exit status. The log goes to
    // out and err, where the tests look for messages.
    int Run(const std::vector<std::string>& extra, const std::string& baseUrl = {},
            const std::string& receiptUrl = {}) {
        const std::string ini = Describe(extra, baseUrl, receiptUrl);
        // The hooks below replace the printer, the PDF document, the submission of PDF files and
        // the waiting. They must be set before the call to RunTessaro, which takes the structure
        // over by move.
        RunDevices platform;
        auto printer = std::make_shared<testing::PrinterRecord>();
        auto pdf = std::make_shared<testing::PdfRecord>();
        platform.openPrinter = testing::RecordingPrinterFactory(printer);
        platform.newPdfDocument = [pdf](Log&) {
            return std::make_unique<testing::RecordingPdf>(pdf);
        };
        // Notes the path and reports success with the value 0, so the run carries on as if the
        // file had been accepted.
        platform.submitPdfFile = [this](const std::string&, const std::string& path) {
            printed.push_back(path);
            return tessaro::Result<int>(0);
        };
        // Returns at once, so any pause requested through this hook costs the test no time.
        platform.pause = [](std::chrono::milliseconds) {};
        return RunTessaro({ini}, out, err, std::move(platform));
    }

    // Existence is tested first because is_empty throws for a folder that is not there, and a
    // refused run may leave no data folder at all.
    bool Hl7Written() const {
        return fs::exists(folder / "data") && !fs::is_empty(folder / "data");
    }
};

TEST_F(TlsRun, EveryKindOfRequestUsesTheSitesCa) {
    Serve(ca.issue("server", ServerRequest()));
    // Trusting the test CA is the only extra setting. If one kind of request ignored it, that
    // request would fail verification and its path would be missing from the counts below.
    ASSERT_EQ(Run({"caFile=" + ca.certificateFile()}), kExitCompleted) << out.str();

    for (const char* path :
         {"/reports", "/receipt", "/files/form.txt", "/files/logo.ppm", "/files/report.pdf"})
        EXPECT_EQ(Hits(path), 1) << path;
    EXPECT_TRUE(Hl7Written());
    EXPECT_EQ(testing::ReadFile(folder / "work/forms/form.txt"), "consent form");
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(out.str().find("Error"), std::string::npos) << out.str();
    // All addresses are https here, so the warning about an unencrypted server must stay away.
    EXPECT_EQ(out.str().find("without encryption"), std::string::npos);
}

TEST_F(TlsRun, UntrustedServerGetsNoRequestAndTheRunEndsNormally) {
    struct Case {
        const char* name;
        std::function<PemFiles()> identity;
        const char* reason;
    };
    // The identities are functions, so each certificate is made when its case comes up in the loop
    // and not while the table is built.
    const std::vector<Case> cases = {
        {"self-signed",
         [&] {
             return TestCertificateAuthority::SelfSigned(folder / "pki", "self", ServerRequest());
         },
         "(the server's certificate: self-signed certificate)"},
        {"wrong host name",
         [&] {
             // Signed by the trusted CA and within its dates, so the host name is the only thing
             // left to object to.
             CertificateRequest request = ServerRequest();
             request.commonName = "reports.example.org";
             request.hosts = {"reports.example.org"};
             return ca.issue("elsewhere", request);
         },
         "(the server's certificate is not made out for the host name of the address)"},
        {"expired",
         [&] {
             CertificateRequest request = ServerRequest();
             // Both limits are offsets from now: the certificate became valid 48 hours ago and
             // ended one hour ago.
             request.notBefore = -48h;
             request.notAfter = -1h;
             return ca.issue("expired", request);
         },
         "(the server's certificate: certificate has expired)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, log lines of the earlier cases would be counted again and the comparison
        // with 1 would fail.
        out.str("");
        Serve(c.identity());
        EXPECT_EQ(Run({"caFile=" + ca.certificateFile()}), kExitCompleted);
        const std::string log = out.str();
        // The line end is part of the searched text, so the reason must close the line, and the
        // count shows that the failure is reported once and not once per command or attempt.
        EXPECT_EQ(
            Count(log,
                  "Error downloading data : SSL peer certificate or SSH remote key was not OK " +
                      std::string(c.reason) + "\n"),
            1u)
            << log;
        EXPECT_NE(log.find("Number of HL7 Files Created : 0\n"), std::string::npos) << log;
        // The counts are never reset between cases, so zero here also covers the cases before this
        // one.
        EXPECT_EQ(AllHits(), 0);
        EXPECT_FALSE(Hl7Written());
        server->stop();
    }
}

TEST_F(TlsRun, UnusableConnectionFileMeansNoRequest) {
    // The server itself is acceptable, so the absence of requests can only come from the files
    // named in the key file.
    Serve(ca.issue("server", ServerRequest()));
    const std::string openKey = folder / "open.key";
    // The content is not a usable key, yet the expected message speaks of the file's mode: 0644
    // lets group and others read it, and that alone must be enough to refuse it.
    testing::WriteFile(openKey, "key");
    ::chmod(openKey.c_str(), 0644);
    struct Case {
        std::vector<std::string> lines;
        std::string expected;
    };
    // In the second case the CA file and the certificate can both be read, which leaves the mode
    // of clientKey as the only ground for refusal.
    const std::vector<Case> cases = {
        {{"caFile=" + (folder / "missing.pem")},
         "The key file's caFile " + (folder / "missing.pem") +
             " cannot be read (No such file or directory): nothing is requested.\n"},
        {{"caFile=" + ca.certificateFile(), "clientCertificate=" + ca.certificateFile(),
          "clientKey=" + openKey},
         "The key file's clientKey " + openKey +
             " is refused: it holds a private key and is readable by group or others (allow its "
             "owner only, "
             "chmod 600): nothing is requested.\n"},
    };
    for (const Case& c : cases) {
        out.str("");
        // A bad local file has its own exit status, whereas a server that fails verification still
        // lets the run end with kExitCompleted.
        EXPECT_EQ(Run(c.lines), kExitKeyFileUnreadable);
        EXPECT_NE(out.str().find(c.expected), std::string::npos) << out.str();
        EXPECT_EQ(AllHits(), 0);
    }
}

TEST_F(TlsRun, ServerAskingForAClientCertificate) {
    // The second argument makes the server ask for client certificates signed by clientCa, while
    // its own certificate comes from ca.
    Serve(ca.issue("server", ServerRequest()), clientCa.certificateFile());
    CertificateRequest site;
    site.commonName = "site 3";
    site.clientUse = true;
    site.passphrase = kPassphrase;
    const PemFiles client = clientCa.issue("site", site);

    // Without one the server ends the handshake: nothing is asked, no command runs.
    EXPECT_EQ(Run({"caFile=" + ca.certificateFile()}), kExitCompleted);
    // Only the start of the message is compared, as the rest depends on when the client notices
    // that the server has ended the exchange.
    EXPECT_EQ(Count(out.str(), "Error downloading data : "), 1u) << out.str();
    EXPECT_EQ(AllHits(), 0);

    // The first run logged an error on purpose; left in place, it would fail the last check of
    // this test. The request counts need no reset because that run reached no path.
    out.str("");
    EXPECT_EQ(Run({"caFile=" + ca.certificateFile(), "clientCertificate=" + client.certificate,
                   "clientKey=" + client.key, std::string("clientKeyPassword=") + kPassphrase}),
              kExitCompleted);
    for (const char* path :
         {"/reports", "/receipt", "/files/form.txt", "/files/logo.ppm", "/files/report.pdf"})
        EXPECT_EQ(Hits(path), 1) << path;
    EXPECT_EQ(out.str().find("Error"), std::string::npos) << out.str();
}

TEST_F(TlsRun, PlainHttpToAnotherHostIsReportedOnceAndTheRunGoesOn) {
    // The environment's proxy (a plain server on loopback) stands in for the remote host,
    // so nothing leaves this machine.
    testing::TestHttpServer proxy;
    std::mutex proxyMutex;
    std::vector<std::string> asked;
    // A client sends the whole address in the request line when it goes through a plain HTTP
    // proxy, so one pattern catches everything and the target shows which host was meant.
    proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(proxyMutex);
        asked.push_back(req.target);
        // The command file is told from a receipt by its path. Its two closeBatch commands lead to
        // two receipts, which gives 1 + 2 = 3 requests in all.
        res.set_content(req.target.find("/reports?") != std::string::npos
                            ? "closeBatch^B1\r\ncloseBatch^B2\r\n"
                            : "confirm",
                        "text/plain");
    });
    setenv("http_proxy", proxy.url("").c_str(), 1);
    // An exemption list in the environment could make the client bypass the proxy and try to reach
    // the named host directly.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    const int status = Run({}, "http://reports.example.org/reports?site=3",
                           "http://reports.example.org/receipt?site=3");
    // Removed before any check can end the test early, so later tests in this process do not go
    // through a proxy that no longer exists.
    unsetenv("http_proxy");
    EXPECT_EQ(status, kExitCompleted);
    EXPECT_EQ(Count(out.str(),
                    "The report server is reached without encryption: the password and results "
                    "travel in clear\n"),
              1u)
        << out.str();
    // The proxy's handler fills the list on another thread, so it is read under the same lock.
    std::lock_guard<std::mutex> lock(proxyMutex);
    ASSERT_EQ(asked.size(), 3u) << "the command file and both receipts";
    // Searching backwards from position 0 tests for a prefix. The trailing "&" shows that the run
    // appends its own parameters to the query that was already there.
    EXPECT_EQ(asked[0].rfind("http://reports.example.org/reports?site=3&", 0), 0u) << asked[0];
}

// The real runner as its own process, with a client certificate whose key is enciphered.
TEST_F(TlsRun, RunnerProgramWithTheSitesCaAndClientCertificate) {
    // The picture and the PDF report are left out because the recording devices set up in Run
    // cannot be handed to another process.
    Serve(ca.issue("server", ServerRequest()), clientCa.certificateFile(),
          "openFile^R1\r\nwriteData^MSH|1\r\ncloseFile\r\n"
          "DownloadFile^{{SERVER}}/files/form.txt^forms/form.txt^0\r\n"
          "closeBatch^B1\r\n");
    CertificateRequest site;
    site.commonName = "site 3";
    site.clientUse = true;
    site.passphrase = kPassphrase;
    const PemFiles client = clientCa.issue("site", site);
    // Only the files are written here; the program reads them itself instead of being called
    // through Run.
    const std::string ini =
        Describe({"caFile=" + ca.certificateFile(), "clientCertificate=" + client.certificate,
                  "clientKey=" + client.key, std::string("clientKeyPassword=") + kPassphrase});
    const std::string program = VASTREL_BINARY_DIR "/runner/Tessaro";
    const std::string output = folder / "output.log";

    testing::ChildProcess runner;
    ASSERT_TRUE(runner.start({program, ini}, testing::ChildOptions().outputInto(output)))
        << program;
    const testing::ChildEnd end = runner.wait();
    const std::string log = testing::ReadFile(output);
    // The exit code means something only when the process ended by itself, so a crash stops the
    // test here and shows the log.
    ASSERT_TRUE(end.exited()) << log;
    EXPECT_EQ(end.code, kExitCompleted) << log;

    for (const char* path : {"/reports", "/receipt", "/files/form.txt"})
        EXPECT_EQ(Hits(path), 1) << path;
    EXPECT_TRUE(Hl7Written());
    // The download target is relative, so this also shows that the child process worked in the
    // folder the fixture made current.
    EXPECT_EQ(testing::ReadFile(folder / "work/forms/form.txt"), "consent form");
    EXPECT_NE(log.find("Number of HL7 Files Created : 1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassphrase), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace tessaro
