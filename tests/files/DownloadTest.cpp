// The verified binary download against an in-process HTTP server that misbehaves on
// purpose (cut bodies, a stall, wrong bytes), and the CRC-32 of files across block
// boundaries.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "FilesTestSupport.h"
#include "Log.h"
#include "RunTool.h"
#include "TestHttpServer.h"
#include "fields/Numbers.h"
#include "files/BinaryDownload.h"
#include "server/HttpSession.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using testing::CountOccurrences;
using testing::Crc32Of;
using testing::Exists;
using testing::ListFolder;
using testing::PatternBytes;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The sizes surround one block and reach two blocks and a little more, where a loop that reads by
// blocks could drop or repeat bytes. Size 0 has to give 0, the CRC-32 of no bytes. The size is
// also the seed, so the contents differ along with the lengths.
TEST(FileCrc32, EqualsTheCrcOfTheWholeBufferAtBlockBoundaries) {
    TempFolder folder;
    for (size_t size : {size_t{0}, size_t{1}, kCrcBlockSize - 1, kCrcBlockSize, kCrcBlockSize + 1,
                        2 * kCrcBlockSize, 2 * kCrcBlockSize + 7}) {
        const std::string bytes = PatternBytes(size, static_cast<uint32_t>(size));
        WriteFile(folder / "f", bytes);
        EXPECT_EQ(FileCrc32(folder / "f"), Crc32Of(bytes)) << size;
    }
}

TEST(FileCrc32, KnownValuesAndAMissingFile) {
    TempFolder folder;
    WriteFile(folder / "check", "123456789");
    // This is the published check value of the common CRC-32 for these nine digits. It ties
    // FileCrc32 to the standard, not just to the zlib call behind Crc32Of.
    EXPECT_EQ(FileCrc32(folder / "check"), 0xCBF43926u);
    // A missing file gives 0, which is also the CRC of an empty file, so the result alone does not
    // tell the two apart.
    EXPECT_EQ(FileCrc32(folder / "missing"), 0u);
}

// What one request of a scripted endpoint does.
enum class Answer { Body, Cut, Stall };
// An aggregate whose status may be left out: {Answer::Body, page} answers 200 and {Answer::Body,
// page, 404} answers 404.
struct Step {
    Answer answer;
    std::string body;
    int status = 200;
};

// Fixture that pairs a scripted /file endpoint with a log kept in memory and a pause that is
// recorded instead of slept. Handlers run on the server's threads while the test thread downloads,
// so the script is guarded by the mutex and the counters and flags are atomic.
class DownloadTest : public ::testing::Test {
protected:
    DownloadTest() : log(out, out) {
        http.server().Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            // Counting comes first because NextStep derives its index from requests. A test that
            // runs several cases sets requests back to 0 to start its new script at the first
            // step.
            ++requests;
            const Step step = NextStep();
            respond(step, res);
        });
    }
    ~DownloadTest() override {
        // The flag is set before the server is stopped, so a stalled answer leaves its loop at the
        // next 10 ms check instead of running on for up to 10 s. Stopping here, in the destructor
        // body, comes before the members that the handlers use are destroyed.
        released = true;
        http.stop();
    }

    // Request n of /file answers with steps[n]; the last step repeats.
    void Script(std::vector<Step> steps) {
        std::lock_guard lock(mutex);
        script = std::move(steps);
    }

    // The accepted byte count; 0 when nothing usable was downloaded.
    uint64_t Download(const std::string& path, uint32_t crc, ContentDigest* accepted = nullptr) {
        // A crc of 0 asks for no check. The result folds failure into 0, so callers that must tell
        // a failure from an accepted length of 0 call DownloadBinaryFile themselves.
        const Result<uint64_t> downloaded = DownloadBinaryFile(
            http.url("/file"), path, crc, log, pause, timeouts, DownloadDurability::Synced,
            accepted);
        return downloaded ? *downloaded : 0;
    }
    std::string Output() const { return out.str(); }

    Step NextStep() {
        std::lock_guard lock(mutex);
        // Turns the count into an index and holds it at the last step. With two steps, requests 1,
        // 2 and 3 get steps 0, 1 and 1. The script must hold at least one step.
        const size_t n = static_cast<size_t>(requests.load()) - 1;
        return script.at(std::min(n, script.size() - 1));
    }

    void respond(const Step& step, httplib::Response& res) {
        // The content providers below run after the handler has returned and its Step is gone, so
        // they share ownership of a copy of the body.
        auto body = std::make_shared<std::string>(step.body);
        res.status = step.status;
        switch (step.answer) {
        case Answer::Body:
            res.set_content(*body, "application/octet-stream");
            break;
        case Answer::Cut:
            // Announces the whole length, sends half and drops the connection.
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [body](size_t, size_t, httplib::DataSink& sink) {
                                         // For a body of 100000 bytes the client is promised
                                         // 100000 and receives 50000. Returning false then ends
                                         // the answer short of the announced length, which the
                                         // client can detect without a CRC.
                                         sink.write(body->data(), body->size() / 2);
                                         return false;
                                     });
            break;
        case Answer::Stall:
            // Sends one byte, then nothing until the test ends. (More bytes would keep the
            // client's average speed above its floor for a few seconds longer.)
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [this, body](size_t, size_t, httplib::DataSink& sink) {
                                         sink.write(body->data(), 1);
                                         // At most 1000 waits of 10 ms, about 10 s, well beyond
                                         // the 1 s receive timeout in ShortTimeouts. The client
                                         // therefore gives up first, and the loop still ends if
                                         // released is not set.
                                         for (int i = 0; i < 1000 && !released; ++i)
                                             std::this_thread::sleep_for(10ms);
                                         return false;
                                     });
            break;
        }
    }

    testing::TestHttpServer http;
    std::mutex mutex;
    // The default script answers with one byte, so tests that expect no request at all need not
    // set one.
    std::vector<Step> script{{Answer::Body, "x"}};
    std::atomic<int> requests{0};
    std::atomic<bool> released{false};
    TempFolder folder;
    // Declared before log, which is constructed with this stream and so needs it to exist already.
    std::ostringstream out;
    Log log;
    std::vector<std::chrono::milliseconds> pauses;
    // Records the wait and returns at once, so retries that would pause for minutes cost no time
    // and their exact lengths can be compared.
    Pause pause = [this](std::chrono::milliseconds wait) { pauses.push_back(wait); };
    DownloadTimeouts timeouts = ShortTimeouts();

    // Short limits keep the stall test quick. The receive limit has to stay below the time a
    // stalled answer lasts, or that test would no longer end by timeout.
    static DownloadTimeouts ShortTimeouts() {
        DownloadTimeouts t;
        t.connect = 2000ms;
        t.send = 1000ms;
        t.receive = 1000ms;
        return t;
    }
};

TEST_F(DownloadTest, WithoutCrcOneAttemptIsAccepted) {
    const std::string body = PatternBytes(50000);  // three chunks
    Script({{Answer::Body, body}});
    EXPECT_EQ(Download(folder / "a.bin", 0), body.size());
    EXPECT_EQ(ReadFile(folder / "a.bin"), body);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(CountOccurrences(Output(), "Downloading link: " + http.url("/file") + "\n"), 1);
    // The success line belongs to downloads checked against a CRC; without one, just the link is
    // logged.
    EXPECT_EQ(Output().find("Downloaded the PDF file successfully..."), std::string::npos);
    // The exact listing also shows that no temporary file is left beside the target.
    EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"a.bin"});
}

TEST_F(DownloadTest, BothFormsOfTheLargestCrcVerifyTheSameFile) {
    // WithCrc appends four bytes, so the body is 3004 bytes long and its CRC is the largest 32-bit
    // value.
    const std::string body = testing::WithCrc(PatternBytes(3000), 0xFFFFFFFFu);
    ASSERT_EQ(Crc32Of(body), 0xFFFFFFFFu);
    Script({{Answer::Body, body}});
    // As an unsigned 32-bit number, -1 is 4294967295, so both texts must parse to the same CRC.
    // The single step repeats for the second download, which replaces the file left by the first.
    for (const char* text : {"4294967295", "-1"}) {
        EXPECT_EQ(Download(folder / "c.bin", ParseCrc32(text)), body.size()) << text;
        EXPECT_EQ(ReadFile(folder / "c.bin"), body);
    }
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(CountOccurrences(Output(), "Downloaded the PDF file successfully...\n"), 2);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(DownloadTest, WrongCrcThenRightPausesOnceAndTakesTheSecondBody) {
    // The rejected body is the longer one, so bytes left over from it would show up as a tail of
    // 10000 after the right body.
    const std::string wrong = PatternBytes(70000, 1);
    const std::string right = PatternBytes(60000, 2);
    Script({{Answer::Body, wrong}, {Answer::Body, right}});
    EXPECT_EQ(Download(folder / "r.pdf", Crc32Of(right)), right.size());
    EXPECT_EQ(ReadFile(folder / "r.pdf"), right);
    // With a CRC the first repeat already waits a full minute, unlike the one second that starts
    // the growing pauses without a CRC.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{60000ms});
    const std::string link = "Downloading link: " + http.url("/file");
    EXPECT_EQ(testing::Lines(Output()),
              (std::vector<std::string>{link, "Trying to download the file again...tries = 1",
                                        "Local Calculated CRC = " + std::to_string(Crc32Of(wrong)),
                                        link, "Downloaded the PDF file successfully..."}));
    EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"r.pdf"});
}

// The digest handed back is the accepted attempt's, computed on the way in: it equals what
// sha256sum reads from the file, whatever failed attempts came before it.
TEST_F(DownloadTest, DigestIsTheAcceptedAttemptsBytes) {
    const std::string wrong = PatternBytes(70000, 1);
    // 41 whole chunks and 5 bytes more, so the digest has to take in many chunks and a short last
    // one.
    const std::string right = PatternBytes(HttpSession::kChunkSize * 41 + 5, 2);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t crc;
        std::string accepted;  // empty: nothing is accepted
    };
    // In the second case 35000 bytes arrive before the cut. A digest that was not restarted for
    // the next attempt would cover those bytes as well as the accepted body.
    const std::vector<Case> cases{
        {"wrong CRC, then right", {{Answer::Body, wrong}, {Answer::Body, right}}, Crc32Of(right),
         right},
        {"cut off, then whole", {{Answer::Cut, wrong}, {Answer::Body, right}}, 0, right},
        {"error page", {{Answer::Body, wrong, 404}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests = 0;
        Script(c.steps);
        ContentDigest digest;
        // Stale content from the caller must not survive a failure: after the error page known()
        // has to be false, although the field was filled beforehand.
        digest.sha256 = "left over";
        // The path is shared by the cases, so the file of the previous case is removed first and
        // cannot pass for this one's.
        const std::string path = folder / "d.bin";
        ::unlink(path.c_str());
        EXPECT_EQ(Download(path, c.crc, &digest), c.accepted.size());
        // Nothing was stored in this case, so there is no file for sha256sum to read.
        if (c.accepted.empty()) {
            EXPECT_FALSE(digest.known());
            continue;
        }
        ASSERT_EQ(ReadFile(path), c.accepted);
        // The output starts with the hash as 64 hexadecimal digits, followed by the file name,
        // which is cut away.
        const std::string sum =
            testing::RunTool("sha256sum -b " + testing::Quote(path), testing::ToolErrors::Discarded)
                .output.substr(0, 64);
        EXPECT_EQ(digest.sha256, sum);
        EXPECT_EQ(digest.size, static_cast<int64_t>(c.accepted.size()));
        EXPECT_EQ(digest.crc32, Crc32Of(c.accepted));
    }
}

// A download into the caller's own temporary file (a picture's) writes every attempt into
// that file: it ends holding the accepted body alone, never the tail of a longer attempt that
// failed, and empty (still there, for its owner to remove) when nothing was accepted. No
// other file is made beside it.
TEST_F(DownloadTest, OwnFileHoldsTheAcceptedBodyOrNothing) {
    const std::string longer = PatternBytes(90000, 1);
    const std::string shorter = PatternBytes(20000, 2);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string stored;  // what the file holds afterwards
        int requests;
    };
    // In the second case the cut attempt writes 45000 bytes and the next body has 20000. Unless
    // the file is emptied between attempts, 25000 old bytes would remain behind the new ones. The
    // third case needs the same emptying when the repeat brings an error page.
    const std::vector<Case> cases{
        {"whole at once", {{Answer::Body, shorter}}, shorter, 1},
        {"longer cut off, then shorter whole", {{Answer::Cut, longer}, {Answer::Body, shorter}},
         shorter, 2},
        {"cut off, then an error page", {{Answer::Cut, longer}, {Answer::Body, longer, 404}}, "",
         2},
        {"error page", {{Answer::Body, shorter, 404}}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests = 0;
        Script(c.steps);
        const std::string path = folder / "HEM0001.TMP";
        WriteFile(path, "");
        // Opened without O_CREAT or O_TRUNC, because the file was made just above. The descriptor
        // is then moved into the call, which takes over its ownership.
        UniqueFd own(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(own);
        const Result<uint64_t> downloaded =
            DownloadIntoOwnFile(http.url("/file"), std::move(own), path, log, pause, timeouts);
        // A failure counts as 0 here, which matches the empty file expected when nothing is
        // accepted.
        EXPECT_EQ(downloaded ? *downloaded : 0, c.stored.size());
        EXPECT_EQ(ReadFile(path), c.stored);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"HEM0001.TMP"});
    }
}

// The file must be open already: without it none is made, and nothing is requested.
TEST_F(DownloadTest, OwnFileThatIsNotOpenFailsWithoutARequest) {
    // A default UniqueFd holds no open file. The path is passed along, but it must serve for the
    // message and not as a reason to create the file.
    EXPECT_FALSE(DownloadIntoOwnFile(http.url("/file"), UniqueFd(), folder / "gone.TMP", log,
                                     pause, timeouts));
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(Exists(folder / "gone.TMP"));
    EXPECT_NE(Output().find("Cannot open the file " + (folder / "gone.TMP") +
                            " : nothing is downloaded..."),
              std::string::npos);
}

TEST_F(DownloadTest, BodyCutOffIsRepeatedAfterAPauseWithoutCrc) {
    const std::string body = PatternBytes(100000);
    Script({{Answer::Cut, body}, {Answer::Body, body}});
    EXPECT_EQ(Download(folder / "cut.bin", 0), body.size());
    EXPECT_EQ(ReadFile(folder / "cut.bin"), body);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{kFirstRetryPause});
    EXPECT_EQ(CountOccurrences(Output(), "Error downloading binary file = "), 1);
    // The link must be logged without a query, since the one requested has none.
    EXPECT_EQ(Output().find(http.url("/file") + "?"), std::string::npos);
}

TEST_F(DownloadTest, StalledServerTripsTheReceiveTimeout) {
    const std::string body = PatternBytes(40000);
    // The first answer stops after one byte, so the attempt ends after about a second of silence,
    // and the repeat gets the whole body.
    Script({{Answer::Stall, body}, {Answer::Body, body}});
    EXPECT_EQ(Download(folder / "stall.bin", Crc32Of(body)), body.size());
    EXPECT_EQ(ReadFile(folder / "stall.bin"), body);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(CountOccurrences(Output(), "Error downloading binary file = "), 1);
    // With a CRC the broken attempt is judged like any other: it did not match.
    EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(DownloadTest, FailedAttemptsNeverDamageAFileAlreadyAtTheTarget) {
    struct Case {
        const char* name;
        Step step;
        bool withCrc;
        size_t pauses;
    };
    const std::string body = PatternBytes(30000);
    // The pause counts differ by one: without a CRC there is no pause after the last attempt,
    // while with a CRC there is one after each attempt, the last included.
    const Case cases[] = {
        {"always cut, no CRC", {Answer::Cut, body}, false, kMaxDownloadAttempts - 1},
        {"always wrong CRC", {Answer::Body, body}, true, kMaxDownloadAttempts},
        {"always cut, with CRC", {Answer::Cut, body}, true, kMaxDownloadAttempts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = folder / "kept.pdf";
        WriteFile(target, "the file from yesterday");
        Script({c.step});
        requests = 0;
        pauses.clear();
        // Flipping the lowest bit gives a CRC that the complete body cannot match, so a whole and
        // undamaged body is still refused on all attempts.
        EXPECT_EQ(Download(target, c.withCrc ? Crc32Of(body) ^ 1u : 0u), 0u);
        EXPECT_EQ(ReadFile(target), "the file from yesterday");
        EXPECT_EQ(requests, kMaxDownloadAttempts);
        EXPECT_EQ(pauses.size(), c.pauses);
        EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"kept.pdf"});
    }
}

TEST_F(DownloadTest, ErrorPageNeverReplacesTheFileAtTheTarget) {
    struct Case {
        int status;
        bool withCrc;  // the CRC asked for is the error page's own
    };
    const std::string page = "<html>Not what was asked for</html>";
    // The cases mix a status that is given up at once (404) with ones that are repeated (500 and
    // 503), so the target is shown to survive both paths.
    const Case cases[] = {{404, false}, {500, false}, {503, false}, {404, true}, {503, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.withCrc ? " with CRC" : " without CRC"));
        const std::string target = folder / "kept.bin";
        WriteFile(target, "the file from yesterday");
        Script({{Answer::Body, page, c.status}});
        requests = 0;
        // The log is emptied for each case; otherwise a message from an earlier case could satisfy
        // the search below.
        out.str("");
        // Asking for the page's own CRC makes the checksum match, so the HTTP status alone must
        // cause the refusal.
        EXPECT_EQ(Download(target, c.withCrc ? Crc32Of(page) : 0u), 0u);
        EXPECT_EQ(ReadFile(target), "the file from yesterday");
        EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"kept.bin"});
        EXPECT_NE(Output().find("The server answered " + http.url("/file") + " with HTTP status " +
                                std::to_string(c.status) + ": nothing is stored as " + target),
                  std::string::npos)
            << Output();
        EXPECT_EQ(Output().find("Downloaded the PDF file successfully"), std::string::npos);
    }
}

TEST_F(DownloadTest, DeadlineEndsTheAttemptsAsAfterTheLast) {
    // A clock the test moves: each request costs a minute, each pause its length.
    std::chrono::steady_clock::time_point clock{};
    std::mutex clockMutex;
    // The download reads this clock in place of the real one. It is moved by the server's thread
    // during a request and by the test thread during a pause, hence the lock.
    timeouts.now = [&] {
        std::lock_guard lock(clockMutex);
        return clock;
    };
    http.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        {
            std::lock_guard lock(clockMutex);
            clock += 1min;
        }
        respond(NextStep(), res);
    });
    // Replaces the fixture's pause: it still records the wait but also moves the clock, so pauses
    // use up the deadline as real ones would.
    pause = [&](std::chrono::milliseconds wait) {
        pauses.push_back(wait);
        std::lock_guard lock(clockMutex);
        clock += wait;
    };
    struct Case {
        const char* name;
        Step step;
        bool withCrc;
        int requests;  // 2 minutes each with a CRC (request and pause), else 1 and the pause
        size_t pauses;
    };
    const std::string body = PatternBytes(30000);
    // Without a CRC, ten requests take 10 minutes and the nine pauses 63 s plus three times 60 s,
    // so the last request ends at 14 min 3 s. With a CRC, eight requests and seven pauses of a
    // minute end at 15 min. In both cases the attempts stop without another pause.
    const Case cases[] = {
        // 1 s, 2 s, ... 32 s, 60 s, 60 s between the requests.
        {"always cut, no CRC", {Answer::Cut, body}, false, 10, 9},
        {"always wrong CRC", {Answer::Body, body}, true, 8, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = folder / "late.pdf";
        WriteFile(target, "the file from yesterday");
        Script({c.step});
        requests = 0;
        pauses.clear();
        out.str("");
        // The query carries a password, so that the search at the end of the loop can show that no
        // log line repeats it.
        EXPECT_FALSE(DownloadBinaryFile(http.url("/slow?password=Hunter2"), target,
                                        c.withCrc ? Crc32Of(body) ^ 1u : 0u, log, pause, timeouts));
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(pauses.size(), c.pauses);
        EXPECT_EQ(ReadFile(target), "the file from yesterday");
        EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"late.pdf"});
        EXPECT_EQ(CountOccurrences(Output(), "(downloadDeadlineMinutes)..."), 1) << Output();
        EXPECT_EQ(Output().find("Hunter2"), std::string::npos);
    }
}

TEST_F(DownloadTest, EmptyBodyCountsAsNothingDownloaded) {
    Script({{Answer::Body, ""}});
    EXPECT_EQ(Download(folder / "empty.bin", 0), 0u);
    // An empty answer with status 200 is final: it yields nothing but is not repeated like a cut
    // body.
    EXPECT_EQ(requests, 1);
}

TEST_F(DownloadTest, TargetThatCannotBeCreatedFailsWithoutARequest) {
    // The folder does not exist, so the file to download into cannot be created. That is found out
    // before the server is asked, hence no request.
    EXPECT_EQ(Download(folder / "missing/x.bin", 0), 0u);
    EXPECT_EQ(requests, 0);
    EXPECT_NE(Output().find("Cannot create a file in the folder of " + folder / "missing/x.bin"),
              std::string::npos);

    // A target that is a folder: the body arrives, the rename is refused, nothing is left.
    std::filesystem::create_directories(folder / "dir.bin/inner");
    // A file cannot be renamed onto a folder, so this failure comes after the body has arrived.
    // The temporary file must then be removed, which the listing below confirms.
    EXPECT_EQ(Download(folder / "dir.bin", 0), 0u);
    EXPECT_NE(Output().find("Cannot store the download as " + folder / "dir.bin"),
              std::string::npos);
    EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"dir.bin"});
}

// An error that a repeat cannot mend is not repeated; one that a repeat is unlikely to mend
// soon a few times; others with a growing pause. One line per attempt at most.
TEST_F(DownloadTest, ErrorsThatCannotChangeAreNotRepeated) {
    // Started and stopped again, this server leaves a URL whose port no longer has a listener, so
    // connecting to it is refused.
    testing::TestHttpServer closed;
    const std::string refused = closed.url("/file");
    closed.stop();
    const std::string page = "<html>gone</html>";
    struct Case {
        const char* name;
        std::string url;  // empty: the scripted endpoint
        Step step;
        bool withCrc;
        int attempts;
        std::vector<std::chrono::milliseconds> pauses;
        const char* ending;  // the download's last line
    };
    // An unreachable server gets three attempts with two pauses between them, also with a CRC,
    // where the pauses are a minute each. The host name ends in .invalid, a domain reserved so
    // that it does not resolve. A malformed URL and the statuses 403, 404 and 410 end after one
    // attempt.
    const std::vector<Case> cases{
        {"malformed URL", "&batch=1", {}, false, 1, {}, "a repeat would fail the same way..."},
        {"malformed URL, with CRC",
         "&batch=1",
         {},
         true,
         1,
         {},
         "a repeat would fail the same way..."},
        {"connection refused",
         refused,
         {},
         false,
         kUnreachableAttempts,
         {1000ms, 2000ms},
         "the server could not be reached in 3 attempts..."},
        {"connection refused, with CRC",
         refused,
         {},
         true,
         kUnreachableAttempts,
         {60000ms, 60000ms},
         "the server could not be reached in 3 attempts..."},
        {"no such host",
         "http://no-such-host.invalid/file",
         {},
         false,
         kUnreachableAttempts,
         {1000ms, 2000ms},
         "the server could not be reached in 3 attempts..."},
        {"404", "", {Answer::Body, page, 404}, false, 1, {}, "a repeat would fail the same way..."},
        {"403, with CRC",
         "",
         {Answer::Body, page, 403},
         true,
         1,
         {},
         "a repeat would fail the same way..."},
        {"410", "", {Answer::Body, page, 410}, false, 1, {}, "a repeat would fail the same way..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script({c.step});
        requests = 0;
        pauses.clear();
        out.str("");
        const std::string url = c.url.empty() ? http.url("/file") : c.url;
        // 12345 just has to be nonzero to select the path with a CRC; no body is accepted here for
        // it to be compared with.
        EXPECT_FALSE(DownloadBinaryFile(url, folder / "u.bin", c.withCrc ? 12345u : 0u, log, pause,
                                        timeouts));
        // The other URLs do not lead to the scripted endpoint, so its counter says nothing about
        // them. Their attempts are counted through the failure lines below.
        if (c.url.empty()) {
            EXPECT_EQ(requests, c.attempts);
        }
        EXPECT_EQ(pauses, c.pauses);
        const std::vector<std::string> lines = testing::Lines(Output());
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.ending), std::string::npos) << Output();
        // An attempt logs why it failed, once (besides "Downloading link: " for an answer
        // and the CRC lines of a repeat with a CRC).
        const int failures = CountOccurrences(Output(), "Error downloading binary file = ") +
                             CountOccurrences(Output(), " with HTTP status ");
        EXPECT_EQ(failures, c.attempts) << Output();
        EXPECT_TRUE(ListFolder(folder.path()).empty());
    }
}

// Errors a repeat may mend (a server error, a request too early) are repeated with a pause
// that grows, and the first good answer is taken.
TEST_F(DownloadTest, PassingErrorsAreRepeatedWithAGrowingPause) {
    const std::string body = PatternBytes(5000);
    // 429 is repeated although it is a 4xx status like the 404 above. The kinds of failure are
    // mixed to show that they share one growing pause.
    Script({{Answer::Body, "busy", 503},
            {Answer::Body, "slow down", 429},
            {Answer::Cut, body},
            {Answer::Body, "oops", 500},
            {Answer::Body, body}});
    EXPECT_EQ(Download(folder / "p.bin", 0), body.size());
    EXPECT_EQ(ReadFile(folder / "p.bin"), body);
    EXPECT_EQ(requests, 5);
    // Five requests have four pauses between them, each twice the one before. The cut body in the
    // middle does not set the pause back to one second.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 8000ms}));
}

}  // namespace
}  // namespace tessaro
