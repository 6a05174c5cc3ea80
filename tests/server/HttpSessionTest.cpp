// The HTTP session and the command download against a report server in the test process,
// with endpoints that misbehave on purpose.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Log.h"
#include "RunOptionTable.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "server/CommandDownload.h"
#include "server/HttpSession.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

// The byte at offset i of the large generated bodies.
char PatternByte(size_t i) { return static_cast<char>((i * 7 + i / 65536) & 0xFF); }

// Resident memory figures of this process in kB, from /proc/self/status.
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon is part of the match, so a field name can't hit a longer one that starts the same
    // way. stol skips the blanks after it and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    // Stands for a field that is absent or a status file that can't be read; the memory test
    // asserts a figure above 0 before it computes with it.
    return -1;
}

// A loopback port with nobody listening on it.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, which lets bind pick a free one. Since listen is not called and the
    // socket is closed again, a connection to that port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the room available and is the step that brings back the port bind
    // chose; without it the function would return 0.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Fixture of the exchange tests: a server in this process, a folder for the files and a log that
// writes to strings the tests can compare. Member order matters: dir is initialized from temp, and
// log from out and err, so each must stay below what it uses.
struct ServerExchange : ::testing::Test {
    testing::TempFolder temp{"tessaro-http"};
    const fs::path dir = temp.path();
    testing::TestHttpServer server;
    // Atomic, like the counter below, because handlers use them on the server's threads while the
    // test's own thread sets or reads them.
    std::atomic<bool> release{false};  // lets stalled handlers end
    std::atomic<int> requests{0};
    std::ostringstream out, err;
    Log log{out, err};

    void SetUp() override { HttpSession::InitializeLibrary(); }
    void TearDown() override {
        // Must come before stop(): handlers waiting in stall() and the endless providers look at
        // this flag to finish, and would otherwise still be busy while the server is being
        // stopped.
        release = true;
        server.stop();
    }
    // Waits until the test ends (or a few seconds have passed).
    void stall() {
        // At most 1000 naps of 10 ms, so about 10 seconds, ten times the 1 second timeouts the
        // stall test sets. A missing timeout therefore shows as a failed test and not as a hang.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The spool file open for writing, as the command download hands it on (what it held
    // before stays until the download empties it).
    UniqueFd spoolFile() const {
        // O_TRUNC is left out on purpose of the tests that start with old content: emptying the
        // file is the download's part. Each call opens a descriptor of its own, which the returned
        // UniqueFd owns and the caller passes on.
        return UniqueFd(::open(path("spool").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }

    // The command file download as a run makes it, with the default run options.
    Result<CommandFile> download(const ParameterMap& parameters, const std::string& spoolFolder) {
        // The size and time limits and the default flags in the URL all come from this one object,
        // so the expected query in the tests follows the defaults of RunOptions.
        const RunOptions options;
        CommandDownload request;
        request.url = CommandRequestUrl(parameters, options, log);
        request.spoolFolder = spoolFolder;
        request.maxCommandFileMB = options.maxCommandFileMB;
        request.commandDownloadMinutes = options.commandDownloadMinutes;
        return DownloadCommands(request, log);
    }
};

// The handler stores what arrived in locals of the test, which are read only after download() has
// returned and the answer has thus been sent.
TEST_F(ServerExchange, RequestCarriesQueryInOrderWithCredentialsUnencoded) {
    std::string target, agent, cacheControl;
    server.server().Get("/reports", [&](const httplib::Request& req, httplib::Response& res) {
        ++requests;
        target = req.target;
        agent = req.get_header_value("User-Agent");
        cacheControl = req.get_header_value("Cache-Control");
        res.set_content("openPrinter\r\nPageBreak\n", "text/plain");
    });
    // The base URL already has a query, so the further pieces join it with "&". Both credentials
    // contain "&", and the password "=" as well, which makes any encoding visible in the target.
    const Result<CommandFile> downloaded = download({{"baseURL", server.url("/reports?site=7")},
                                                     {"username", "lab&user"},
                                                     {"password", "p&ss=w0rd"}},
                                                    dir.string());
    ASSERT_TRUE(downloaded);

    // Everything below reads what the handler captured, so the test ends here if the request did
    // not arrive exactly once.
    ASSERT_EQ(requests, 1);
    const std::string prefix =
        "/reports?site=7&accountNumber=&username=lab&user&password=p&ss=w0rd"
        "&partialFlag=B&sortFlag=S&abnormalFlag=B&format=R&version=2.0&brisalMachineId=";
    ASSERT_EQ(target.substr(0, prefix.size()), prefix);
    // The machine id differs between machines, so only its form is checked: 32 lowercase hex
    // digits directly after the last "=", with nothing behind them.
    const std::string id = target.substr(prefix.size());
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(agent, "Vastrel");
    EXPECT_EQ(cacheControl, "no-cache");

    // The spool file: new, named HEM + hex + .TMP, in the spool folder, holding the body.
    const fs::path spool(downloaded->spoolFile);
    EXPECT_EQ(spool.parent_path(), dir);
    EXPECT_EQ(spool.filename().string().rfind("HEM", 0), 0u);
    EXPECT_EQ(spool.extension(), ".TMP");
    EXPECT_EQ(ReadFile(spool), "openPrinter\r\nPageBreak\n");
    EXPECT_EQ(out.str(), "") << "a good download without debug logs nothing";
}

TEST_F(ServerExchange, DebugLogShowsBaseUrlAndSpoolFileButNeverTheQuery) {
    server.server().Get("/reports", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("x\n", "text/plain");
    });
    // Has to be set before the download, since the lines looked for below are written while it
    // runs.
    log.setDebug(true);
    const std::string baseUrl = server.url("/reports?site=7");
    const Result<CommandFile> downloaded = download(
        {{"baseURL", baseUrl}, {"username", "lab"}, {"password", "Secr3t!"}}, dir.string());
    ASSERT_TRUE(downloaded);

    // The value in the base URL's own query is masked while its name stays: "site=7" is logged as
    // "site=********". Neither the password nor the start of the appended credentials may turn up
    // anywhere in the text.
    const std::string text = out.str();
    EXPECT_NE(text.find("baseURL = " + server.url("/reports?site=********") + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Spool file name = " + downloaded->spoolFile + "\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Secr3t!"), std::string::npos);
    EXPECT_EQ(text.find("&username="), std::string::npos);
}

// Calls the builder directly with a given id, so the complete URL can be compared without a
// server. With no parameters at all the result simply starts at "&accountNumber=", and missing
// values leave empty pieces behind.
TEST(RequestUrl, PiecesFollowEachOtherWithNothingBetween) {
    RunOptions options;
    EXPECT_EQ(BuildRequestUrl({}, options, "0123456789abcdef0123456789abcdef"),
              "&accountNumber=&username=&password=&partialFlag=B&sortFlag=S&abnormalFlag=B"
              "&format=R&version=2.0&brisalMachineId=0123456789abcdef0123456789abcdef");
    // Account number and credentials are treated differently: here the blank, "#" and "%" become
    // %20, %23 and %25, while the password "p=1&2" goes in unchanged.
    options.accountNumber = "A 1#%";
    options.partialFlag = "P";
    // An empty flag keeps its name in the URL as "&sortFlag=" and does not fall back to the
    // default S.
    options.sortFlag = "";
    options.abnormalFlag = "A";
    options.format = "rph";
    options.version = "3";
    // Parameter names are matched with their case: the entry "Password" has no effect beside
    // "password".
    EXPECT_EQ(
        BuildRequestUrl({{"baseURL", "https://s/r.asp?x=1"},
                         {"username", "u"},
                         {"password", "p=1&2"},
                         {"Password", "ignored"}},
                        options, "id"),
        "https://s/r.asp?x=1&accountNumber=A%201%23%25&username=u&password=p=1&2&partialFlag=P"
        "&sortFlag=&abnormalFlag=A&format=rph&version=3&brisalMachineId=id");
}

// An HTTP error status is not a failed transfer. The page is written to the file like any answer,
// nothing is logged, and the caller has to look at the status to tell the two apart.
TEST_F(ServerExchange, ErrorPageBodyIsDeliveredWithItsStatus) {
    const std::string page = "<html><body>500 Internal Server Error</body></html>\r\n";
    server.server().Get("/reports", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(page, "text/html");
    });
    const FetchResult result = FetchUrlToFile(server.url("/reports?a=1"), spoolFile(), path("spool"), log);
    EXPECT_EQ(*result.bytes, static_cast<int64_t>(page.size()));
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(ReadFile(path("spool")), page);
    EXPECT_EQ(out.str(), "");
}

TEST_F(ServerExchange, RedirectIsFollowed) {
    server.server().Get(
        "/old", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    server.server().Get("/new", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("moved here", "text/plain");
    });
    // Status and body are those of the last answer in the chain; the redirect itself leaves no
    // trace in the result. "moved here" is 10 bytes.
    const FetchResult result = FetchUrlToFile(server.url("/old"), spoolFile(), path("spool"), log);
    EXPECT_EQ(*result.bytes, 10);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(ReadFile(path("spool")), "moved here");
}

TEST_F(ServerExchange, AnswerReplacesWhatTheFileHeldBefore) {
    server.server().Get("/reports", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("Text^new\r\n", "text/plain");
    });
    // Old content of 4098 bytes against an answer of 10. Since spoolFile() doesn't truncate, a
    // download that merely wrote from the start would leave 4088 old bytes behind the new line,
    // and the comparison of the whole file would show them.
    WriteFile(path("spool"), std::string(4096, 'o') + "\r\n");
    const FetchResult result = FetchUrlToFile(server.url("/reports"), spoolFile(), path("spool"), log);
    EXPECT_EQ(*result.bytes, 10);
    EXPECT_EQ(ReadFile(path("spool")), "Text^new\r\n");
}

TEST_F(ServerExchange, RefusedConnectionIsLoggedWithoutUrlOrPassword) {
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) +
                            "/reports?site=1&username=lab&password=Hunter2Secret&partialFlag=B";
    const FetchResult result = FetchUrlToFile(url, spoolFile(), path("spool"), log);
    // A failed connection still yields a byte count, namely 0, and not an error in bytes. Status 0
    // means that no HTTP answer came at all.
    EXPECT_EQ(*result.bytes, 0);
    EXPECT_EQ(result.status, 0);
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("Error downloading data : ", 0), 0u) << text;
    // One line end in all: the failure is reported once, on a single line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    for (const char* leak : {"Hunter2Secret", "password", "/reports", "site=1"})
        EXPECT_EQ(text.find(leak), std::string::npos) << leak << " in: " << text;
    // The file was created by spoolFile() before the connection was tried, and the failure leaves
    // it in place, empty.
    EXPECT_TRUE(fs::exists(path("spool")));
    EXPECT_EQ(fs::file_size(path("spool")), 0u);
}

TEST_F(ServerExchange, UnusableUrlsAreInternetErrorsThatDoNotRepeatTheUrl) {
    // Without baseURL the URL begins with the query; other schemes are not the report server's.
    const std::string urls[] = {
        "&accountNumber=&username=lab&password=Hunter2Secret&partialFlag=B",
        "file:///etc/hostname?password=Hunter2Secret",
        "ftp://127.0.0.1/x?password=Hunter2Secret",
        "http://exa mple.invalid/?password=Hunter2Secret",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        HttpSession session;
        TextBodySink body(100);
        const Fetched fetched = session.get(url, body);
        // The message exists only for a failed transfer, so the test must not go on to error()
        // when the session accepted the URL.
        ASSERT_FALSE(fetched.transfer) << "no Internet error";
        const std::string& message = fetched.transfer.error().message;
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find("Hunter2Secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("password"), std::string::npos) << message;
    }
}

// Two kinds of stall: "/silent" sends no answer at all, "/halfway" announces 5000 bytes, sends
// 1000 and then falls quiet. The second shows that the timeout also holds once data has begun to
// flow.
TEST_F(ServerExchange, StalledServerFailsAfterTheSetTimeout) {
    server.server().Get("/silent", [&](const httplib::Request&, httplib::Response&) { stall(); });
    server.server().Get("/halfway", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(5000, "text/plain",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The provider is called again for the rest: the first call,
                                     // at offset 0, sends 1000 bytes, the next one finds offset
                                     // 1000 and waits. Returning false after the wait gives up the
                                     // answer.
                                     if (offset == 0)
                                         return sink.write(std::string(1000, 'a').data(), 1000);
                                     stall();
                                     return false;
                                 });
    });
    for (const char* where : {"/silent", "/halfway"}) {
        SCOPED_TRACE(where);
        const auto start = std::chrono::steady_clock::now();
        HttpSession session;
        session.setConnectTimeout(2000ms);
        session.setSendTimeout(1000ms);
        session.setReceiveTimeout(1000ms);
        TextBodySink body(1 << 20);
        const Fetched fetched = session.get(server.url(where), body);
        ASSERT_FALSE(fetched.transfer) << "the stall was not noticed";
        EXPECT_NE(fetched.transfer.error().message.find("Timeout"), std::string::npos)
            << fetched.transfer.error().message;
        // What arrived before the stall has already been handed to the sink and stays there: 1000
        // bytes for "/halfway", none for "/silent".
        EXPECT_EQ(body.text().size(), std::string(where) == "/halfway" ? 1000u : 0u);
        // Far below the default of a minute: the session's own timeout was used.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
}

TEST_F(ServerExchange, BodyCutOffKeepsItsWholeLinesAndDropsTheUnterminatedLast) {
    // Content-Length announces more than is sent; the connection drops inside a line.
    struct Case {
        const char* name;
        std::string sent;
        std::string kept;
    };
    // Puts the last line end far from the end of the data. In the last case 30002 bytes are sent
    // and the only line end is at byte 10001, so the 20001 bytes behind it must go, not just the
    // tail of the latest piece.
    const std::string block(10000, 'a');
    const Case cases[] = {
        {"cut inside a line", "openPrinter\r\nPageBreak\ncloseBatch^B12",
         "openPrinter\r\nPageBreak\n"},
        {"cut right after a line end", "openPrinter\nPageBreak\n", "openPrinter\nPageBreak\n"},
        {"no line end at all", "closeBatch^B12", ""},
        {"line end in an earlier chunk", block + "\n" + block + block + "x", block + "\n"},
    };
    // One handler serves all the cases and reads its text through this pointer. It is set before
    // each request, so the handler doesn't meet it while it is null.
    const Case* current = nullptr;
    server.server().Get("/reports", [&](const httplib::Request&, httplib::Response& res) {
        // The announced 100000 bytes exceed the longest text sent, 30002, so each case ends as an
        // incomplete body.
        res.set_content_provider(100000, "text/plain",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // the connection drops here
                                     return sink.write(current->sent.data(), current->sent.size());
                                 });
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        // Empties the log between cases, because the check below wants the message at the very
        // start of the text.
        out.str("");
        const FetchResult result =
            FetchUrlToFile(server.url("/reports?password=Hunter2Secret"), spoolFile(), path("spool"), log);
        EXPECT_EQ(*result.bytes, static_cast<int64_t>(c.kept.size()));
        EXPECT_EQ(ReadFile(path("spool")), c.kept);
        const std::string text = out.str();
        EXPECT_EQ(text.rfind("Error downloading data : ", 0), 0u) << text;
        // The dropped line is mentioned exactly when something was dropped. After a cut right
        // behind a line end the failure is still logged, but all the bytes stay and the remark is
        // absent.
        EXPECT_EQ(text.find("unterminated last line") != std::string::npos, c.kept != c.sent)
            << text;
        EXPECT_EQ(text.find("Hunter2Secret"), std::string::npos);
    }
}

// Counterpart of the cut-off bodies: here too the last line has no line end, but the announced
// length was reached, so nothing is removed. The 29 bytes are 12 for the first line with its end
// and 17 for the second.
TEST_F(ServerExchange, CompleteAnswerRunsItsLastLineWithoutLineEnd) {
    server.server().Get("/reports", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("openPrinter\ncloseBatch^B12345", "text/plain");
    });
    EXPECT_EQ(*FetchUrlToFile(server.url("/reports"), spoolFile(), path("spool"), log).bytes, 29);
    EXPECT_EQ(ReadFile(path("spool")), "openPrinter\ncloseBatch^B12345");
    EXPECT_EQ(out.str(), "");
}

TEST_F(ServerExchange, EndlessBodyIsAbortedAtTheCap) {
    server.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            static const std::string line = std::string(999, 'x') + "\n";
            // Goes on until the client hangs up, which makes write fail, or until TearDown sets
            // release. If the cap didn't work, the body would have no end of its own.
            return !release && sink.write(line.data(), line.size());
        });
    });
    // 3 * 1048576 = 3145728, the number expected in the message below. Both have to change
    // together.
    const uint64_t cap = 3u << 20;
    const FetchResult result = FetchUrlToFile(server.url("/endless"), spoolFile(), path("spool"), log, cap);
    EXPECT_TRUE(result.tooLong);
    // The cap is an upper bound: neither the reported count nor the file may pass it, though both
    // may end below it.
    EXPECT_LE(static_cast<uint64_t>(*result.bytes), cap);
    EXPECT_LE(fs::file_size(path("spool")), cap);
    EXPECT_NE(
        out.str().find("The answer passed the limit of 3145728 bytes: the transfer is aborted."),
        std::string::npos)
        << out.str();
}

// The requests of a run (a picture on every page) go over the connection the previous one
// left open; sessions of their own connect anew.
TEST_F(ServerExchange, RequestsOfARunShareTheirConnection) {
    // Holds the client's port for each request. A connection keeps its port for life, so equal
    // ports mean a reused connection and a different one means a new connection. The mutex is
    // needed because the handler runs on the server's threads.
    std::vector<int> ports;
    std::mutex portsMutex;
    server.server().Get("/picture", [&](const httplib::Request& req, httplib::Response& res) {
        const std::lock_guard<std::mutex> lock(portsMutex);
        ports.push_back(req.remote_port);
        res.set_content(std::string(12000, 'p'), "image/jpeg");
    });
    // Makes a new session for each call, so any reuse can come only from the HttpConnections
    // passed in; with nullptr the session has nothing to share.
    auto fetch = [&](const HttpConnections* connections) {
        HttpSession session(connections);
        TextBodySink body(1 << 20);
        const Fetched fetched = session.get(server.url("/picture"), body);
        EXPECT_TRUE(fetched.transfer.ok());
        EXPECT_EQ(body.text().size(), 12000u);
    };
    {
        // The inner block ends the run before the two separate requests start. It must also
        // outlive the sessions that point to it, which end inside fetch.
        const HttpConnections run;
        for (int i = 0; i < 3; ++i) fetch(&run);
    }
    fetch(nullptr);
    fetch(nullptr);
    const std::lock_guard<std::mutex> lock(portsMutex);
    // Three requests of the run and two separate ones; the indexing below relies on all five
    // having arrived.
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);
    EXPECT_NE(ports[3], ports[0]);
    EXPECT_NE(ports[4], ports[3]);
}

// A run's requests go one after another through what the run keeps between them: whatever
// the one before did (stopped by its sink halfway, answered with an error page), the next
// gets its own whole answer and status.
TEST_F(ServerExchange, EachRequestOfARunGetsItsOwnAnswerWhateverTheOneBeforeDid) {
    server.server().Get("/picture", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(12000, 'p'), "image/jpeg");
    });
    server.server().Get("/large", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4 << 20, 'l'), "application/octet-stream");
    });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such picture", "text/plain");
    });
    // One request and what must come of it. The rows put a plain picture after each kind of
    // disturbance, so a limit, status or leftover body carried over from the row before would show
    // up.
    struct Case {
        const char* path;
        size_t limit;  // the sink stops the transfer beyond this
        long status;
        std::string body;
        bool stopped;
    };
    const std::vector<Case> cases{
        {"/picture", 1 << 20, 200, std::string(12000, 'p'), false},
        {"/large", 1000, 200, std::string(1000, 'l'), true},
        {"/picture", 1 << 20, 200, std::string(12000, 'p'), false},
        {"/missing", 1 << 20, 404, "no such picture", false},
        {"/picture", 1 << 20, 200, std::string(12000, 'p'), false},
    };
    // Shared by the sessions of the loop and declared outside it, since each session holds on to
    // it only by the pointer it is given.
    const HttpConnections run;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(i) + " " + c.path);
        HttpSession session(&run);
        // For "/large" the sink takes exactly 1000 of the 4194304 bytes and then stops the
        // transfer. The limit of 1 MiB in the other rows is well above their bodies.
        TextBodySink body(c.limit);
        const Fetched fetched = session.get(server.url(c.path), body);
        // Holds for each row: neither a stop by the sink nor a 404 counts as a failed transfer.
        // They show in stopped and status instead.
        EXPECT_TRUE(fetched.transfer.ok());
        EXPECT_EQ(fetched.stopped, c.stopped);
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(body.text(), c.body);
    }
}

// Counts what it takes and stops the transfer once giveUpAt has passed, so that a test of
// a limit that does not work ends anyway.
class GiveUpSink final : public BodySink {
public:
    explicit GiveUpSink(std::chrono::steady_clock::time_point giveUpAt) : giveUpAt_(giveUpAt) {}
    bool take(const char*, size_t size) override {
        // Counted before the time is checked, so a piece that is then refused is included.
        received += size;
        return std::chrono::steady_clock::now() < giveUpAt_;
    }
    size_t received = 0;

private:
    std::chrono::steady_clock::time_point giveUpAt_;
};

TEST_F(ServerExchange, DripBelowTheLowSpeedLimitCountsAsAStall) {
    // 40 bytes a second: more than libcurl's "no progress", far less than a report needs.
    server.server().Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(100ms);
            return !release && sink.write("abcd", 4);
        });
    });
    const auto start = std::chrono::steady_clock::now();
    HttpSession session;
    // Sets how long the transfer may stay slow. The drip sends a piece every 100 ms and is never
    // silent for a full second, so only a check of the rate can end it.
    session.setReceiveTimeout(1000ms);
    session.setSendTimeout(1000ms);
    // If the limit didn't act, the sink would end the transfer after 15 seconds. That counts as
    // stopped and not as failed, so the assertion below would catch it.
    GiveUpSink body(start + 15s);
    const Fetched fetched = session.get(server.url("/drip"), body);
    ASSERT_FALSE(fetched.transfer) << "the drip was not taken for a stall";
    EXPECT_NE(fetched.transfer.error().message.find("less than 100 bytes a second"),
              std::string::npos)
        << fetched.transfer.error().message;
    // Data did come in, which sets this case apart from a server that says nothing.
    EXPECT_GT(body.received, 0u);
}

TEST_F(ServerExchange, TotalTimeoutEndsASteadyTransfer) {
    server.server().Get("/steady", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            // 1000 bytes every 20 ms make up to 50000 bytes a second, far above the low speed
            // limit of 100, so only the total time can end this transfer.
            std::this_thread::sleep_for(20ms);
            static const std::string piece(1000, 'x');
            return !release && sink.write(piece.data(), piece.size());
        });
    });
    HttpSession session;
    // The same figure appears in the message checked below, in milliseconds.
    session.setTotalTimeout(700ms);
    const auto start = std::chrono::steady_clock::now();
    GiveUpSink body(start + 15s);
    const Fetched fetched = session.get(server.url("/steady"), body);
    ASSERT_FALSE(fetched.transfer) << "the transfer was not ended";
    EXPECT_NE(fetched.transfer.error().message.find("took longer than 700 ms in all"),
              std::string::npos)
        << fetched.transfer.error().message;
}

// A sink that keeps what it takes, refuses the piece after `refuseAfter` bytes or throws
// there, as a sink that cannot write or runs out of memory does.
class ProbeSink final : public BodySink {
public:
    enum class Then { Keep, Refuse, Throw };
    ProbeSink(Then then, size_t after) : then_(then), after_(after) {}
    bool take(const char* data, size_t size) override {
        // Noted before the decision, so the size of a refused piece counts too.
        largest = std::max(largest, size);
        // Looks at what was kept before this piece. With a limit of 300000 the piece that crosses
        // it is still kept whole, and the next one is refused or throws.
        if (then_ != Then::Keep && received.size() >= after_) {
            if (then_ == Then::Throw) throw std::runtime_error("sink failure");
            return false;
        }
        received.append(data, size);
        return true;
    }
    // Records whether the session announced the end of the body: it must after a complete one and
    // must not after a refusal.
    void end() override { ended = true; }
    std::string received;
    size_t largest = 0;
    bool ended = false;

private:
    Then then_;
    size_t after_;
};

TEST_F(ServerExchange, GetHandsTheBodyToItsSinkInChunksUntilTheSinkStops) {
    const size_t size = 1000000;
    server.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
        std::string body(size, '\0');
        // i * 7 alone repeats every 256 bytes; adding i / 65536 shifts each 64 KiB block by one.
        // Byte 0 is 0 and byte 65536 is 1, so blocks that are swapped or repeated are noticed as
        // well.
        for (size_t i = 0; i < size; ++i) body[i] = PatternByte(i);
        res.set_content(body, "application/octet-stream");
    });
    // The same session serves all three requests, so the later ones also show that it can be used
    // again after a complete transfer and after a stopped one.
    HttpSession session;
    {
        ProbeSink sink(ProbeSink::Then::Keep, 0);
        const Fetched fetched = session.get(server.url("/body"), sink);
        EXPECT_TRUE(fetched.transfer);
        EXPECT_FALSE(fetched.stopped);
        EXPECT_EQ(fetched.status, 200);
        EXPECT_TRUE(sink.ended);
        EXPECT_LE(sink.largest, HttpSession::kChunkSize);
        ASSERT_EQ(sink.received.size(), size);
        for (size_t i = 0; i < size; ++i)
            if (sink.received[i] != PatternByte(i)) FAIL() << "byte " << i << " differs";
    }
    {
        // Well below the 1000000 bytes of the body, so the refusal comes while data is still
        // outstanding.
        ProbeSink sink(ProbeSink::Then::Refuse, 300000);
        const Fetched fetched = session.get(server.url("/body"), sink);
        EXPECT_TRUE(fetched.stopped);
        EXPECT_TRUE(fetched.transfer);
        EXPECT_FALSE(sink.ended);
        EXPECT_LT(sink.received.size(), size);
    }
    {
        // The exception leaves get() as it was thrown, with the transfer dropped.
        ProbeSink sink(ProbeSink::Then::Throw, 300000);
        EXPECT_THROW(session.get(server.url("/body"), sink), std::runtime_error);
    }
}

TEST_F(ServerExchange, LargeResponseStreamsToTheFileWithSmallMemory) {
    const size_t size = 50u * 1024 * 1024;
    server.server().Get("/reports", [&](const httplib::Request&, httplib::Response& res) {
        // The body is generated piece by piece and not built as a string: the server lives in the
        // same process, and 50 MB held on its side would spoil the measurement.
        res.set_content_provider(size, "text/plain",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // One buffer for each server thread, kept between calls, so
                                     // the server doesn't allocate anew for every piece.
                                     static thread_local std::vector<char> piece(65536);
                                     // length is what remains of the body, so this keeps the last
                                     // piece from running past its end.
                                     const size_t count = std::min(length, piece.size());
                                     for (size_t i = 0; i < count; ++i)
                                         piece[i] = PatternByte(offset + i);
                                     return sink.write(piece.data(), count);
                                 });
    });
    // Start the peak-memory mark afresh so that only this download counts.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Taken after the mark was reset and before the request, as the base from which the growth of
    // the peak is counted.
    const long before = StatusKb("VmRSS");
    ASSERT_GT(before, 0);

    EXPECT_EQ(*FetchUrlToFile(server.url("/reports?x=1"), spoolFile(), path("spool"), log).bytes,
              static_cast<int64_t>(size));

    // VmHWM is the highest resident size since the reset. The bound of 16384 kB leaves room for
    // buffers and the server, but not for a body of 51200 kB held in memory.
    const long growthKb = StatusKb("VmHWM") - before;
    EXPECT_LT(growthKb, 16 * 1024) << "peak memory grew by " << growthKb << " kB for a 50 MB body";
    EXPECT_EQ(out.str(), "");
    std::ifstream file(path("spool"), std::ios::binary);
    std::vector<char> buffer(1 << 20);
    size_t offset = 0;
    // read() reports failure when it gets less than a full buffer, though those bytes are valid;
    // the test of gcount keeps such a last piece in the comparison, and a count of 0 ends the
    // loop.
    while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           file.gcount() > 0) {
        const auto count = static_cast<size_t>(file.gcount());
        for (size_t i = 0; i < count; ++i)
            if (buffer[i] != PatternByte(offset + i)) FAIL() << "byte " << offset + i << " differs";
        offset += count;
    }
    // Needed besides the byte comparison, which a file that is correct but too short would pass.
    EXPECT_EQ(offset, size);
}

// The spool file is created before the server is contacted, so a folder that doesn't exist ends
// the download without the password being sent.
TEST_F(ServerExchange, NoSpoolFileMeansNoRequest) {
    server.server().Get("/reports", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("x", "text/plain");
    });
    const Result<CommandFile> downloaded =
        download({{"baseURL", server.url("/reports?a=1")}, {"password", "Hunter2Secret"}},
                 path("missing/folder"));
    EXPECT_FALSE(downloaded);
    // The handler would have counted a request; 0 shows that the failure came first.
    EXPECT_EQ(requests, 0);
    EXPECT_NE(out.str().find("Cannot create a spool file in " + path("missing/folder")),
              std::string::npos)
        << out.str();
}

}  // namespace
}  // namespace tessaro
