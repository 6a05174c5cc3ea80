// Whole runs through RunTessaro against a server that answers with RETRY lines, error
// pages, endless or cut bodies.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "RecordingDevices.h"
#include "SpoolFolder.h"
#include "control/RunState.h"
#include "TestHttpServer.h"
#include "TestFiles.h"
#include "control/Main.h"
#include "control/RunSequence.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::SpoolLeftovers;

constexpr const char* kPassword = "p&ss=W0rd";
constexpr const char* kCipherKey = "anotherTestKey!";

struct RetryRun : ::testing::Test {
    testing::TempFolder temp{"tessaro-retry"};
    const fs::path dir = temp.path();
    testing::TestHttpServer server;
    std::vector<std::string> answers;  // one per request, the last one repeated
    std::vector<int> statuses;         // the same way; 200 when empty
    std::vector<std::string> targets;
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    std::string password = kPassword;
    std::string baseUrl;  // the key file's baseURL; /reports?site=3 when empty
    std::string options;  // more run description lines
    std::atomic<int> receipts{0};
    // The run's clock: only the pauses move it.
    std::chrono::steady_clock::time_point clock{};
    std::shared_ptr<testing::PrinterRecord> printer = std::make_shared<testing::PrinterRecord>();
    std::ostringstream out, err;

    void SetUp() override {
        server.server().Get("/reports",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                std::lock_guard<std::mutex> lock(mutex);
                                const size_t index = std::min(targets.size(), answers.size() - 1);
                                targets.push_back(req.target);
                                res.set_content(answers[index], "text/plain");
                                if (!statuses.empty())
                                    res.status = statuses[std::min(index, statuses.size() - 1)];
                            });
        server.server().Get("/receipt", [this](const httplib::Request&, httplib::Response& res) {
            ++receipts;
            res.set_content("confirm", "text/plain");
        });
        // The key file is enciphered with a key handed to the runner through the environment.
        setenv("TESSARO_KEYFILE_CIPHER_KEY", kCipherKey, 1);
    }
    void TearDown() override { unsetenv("TESSARO_KEYFILE_CIPHER_KEY"); }

    std::string write(const std::string& name, const std::string& content) {
        testing::WriteFile(dir / name, content);
        return (dir / name).string();
    }

    int run() {
        std::string key;
        for (const std::string& line :
             {"baseURL=" + (baseUrl.empty() ? server.url("/reports?site=3") : baseUrl),
              std::string("username=lab"), "password=" + password,
              "receiptURL=" + server.url("/receipt?site=3")})
            key += EncipherLine(line, kCipherKey) + "\r\n";
        const std::string keyFile = write("site.key", key);
        const std::string ini =
            write("Brisal.ini", "spoolFileDirectory=" + (dir / "spool").string() +
                                    "\r\nkeyFile=" + keyFile + "\r\ndebug=1\r\n" + options);
        RunDevices platform;
        auto pdf = std::make_shared<testing::PdfRecord>();
        platform.openPrinter = testing::RecordingPrinterFactory(printer);
        platform.newPdfDocument = [pdf](Log&) {
            return std::make_unique<testing::RecordingPdf>(pdf);
        };
        platform.pause = [this](std::chrono::milliseconds wait) {
            waits.push_back(wait);
            std::lock_guard<std::mutex> lock(mutex);
            clock += wait;
        };
        platform.now = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return clock;
        };
        return RunTessaro({ini}, out, err, std::move(platform));
    }

    // The spool file names the debug log reported, in order.
    std::vector<std::string> spoolFiles() const {
        std::vector<std::string> names;
        std::istringstream lines(out.str());
        const std::string label = "Spool file name = ";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(label, 0) == 0) names.push_back(line.substr(label.size()));
        return names;
    }
};

TEST_F(RetryRun, OnlyTheFinalAnswerRunsAndEverySpoolFileIsRemoved) {
    answers = {
        "RETRY^-5\r\nopenPrinter\r\nclosePrinter\r\n",        // a negative wait counts as 0
        "retry^99999999^later\nopenPrinter\nclosePrinter\n",  // cut to the longest wait
        "RETRY\n",                                            // no number: 0
        "openPrinter\r\nclosePrinter\r\n",
    };
    options = "maxRetryMinutes=61\r\n";
    ASSERT_EQ(run(), kExitCompleted) << out.str() << err.str();

    ASSERT_EQ(targets.size(), 4u);
    for (const std::string& target : targets) {
        EXPECT_EQ(target, targets.front()) << "every attempt asks the same";
        EXPECT_NE(target.find("&username=lab&password=p&ss=W0rd&partialFlag="), std::string::npos)
            << target;
    }
    // Waits under a second are raised to one, so that a server cannot make the runner spin.
    const std::vector<std::chrono::milliseconds> expectedWaits{
        1000ms, std::chrono::seconds(kMaxRetryWaitSeconds), 1000ms};
    EXPECT_EQ(waits, expectedWaits);

    // Only the final answer's commands ran: one print job.
    EXPECT_EQ(printer->jobs.size(), 1u);

    const std::vector<std::string> spools = spoolFiles();
    ASSERT_EQ(spools.size(), 4u) << out.str();
    for (size_t i = 0; i < spools.size(); ++i) {
        EXPECT_EQ(fs::path(spools[i]).parent_path(), dir / "spool");
        for (size_t j = 0; j < i; ++j) EXPECT_NE(spools[i], spools[j]);
    }
    EXPECT_TRUE(SpoolLeftovers(dir / "spool").empty()) << "every spool file is removed";

    const std::string text = out.str();
    EXPECT_NE(text.find("Sleeping for -5 seconds..."), std::string::npos);
    EXPECT_NE(text.find("cut to " + std::to_string(kMaxRetryWaitSeconds) + " seconds"),
              std::string::npos);
    EXPECT_NE(text.find("Number of Pages Printed : "), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(err.str().find(kPassword), std::string::npos);
}

TEST_F(RetryRun, RetryRoundsEndAfterMaxRetryMinutesAndTheRunGoesOnWithoutCommands) {
    struct Case {
        const char* name;
        std::string answer;
        std::string options;
        size_t waits;
    };
    const Case cases[] = {
        {"RETRY^0 for ever, two minutes", "RETRY^0\nopenPrinter\nclosePrinter\n",
         "MaxRetryMinutes=2\r\n", 120},
        {"RETRY^600 for ever, the default hour", "RETRY^600\n", "", 6},
        {"no RETRY rounds at all", "RETRY^1\n", "maxretryminutes=0\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers = {c.answer};
        options = c.options;
        targets.clear();
        waits.clear();
        out.str("");
        EXPECT_EQ(run(), kExitCompleted);
        EXPECT_EQ(waits.size(), c.waits);
        EXPECT_EQ(targets.size(), c.waits + 1);
        for (const auto wait : waits) EXPECT_GE(wait, 1000ms);
        EXPECT_TRUE(printer->jobs.empty());
        EXPECT_TRUE(SpoolLeftovers(dir / "spool").empty());
        const std::string text = out.str();
        EXPECT_NE(text.find("(maxRetryMinutes): the run goes on without commands."),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Number of Pages Printed : 0\n"), std::string::npos);
    }
}

TEST_F(RetryRun, AnswerOutsideTwoHundredsRunsOnlyItsRetryLine) {
    struct Case {
        const char* name;
        std::vector<int> statuses;
        std::vector<std::string> answers;
        size_t requests;
        size_t jobs;
        std::vector<std::chrono::milliseconds> waits;
    };
    const Case cases[] = {
        {"500 page with commands", {500}, {"openPrinter\ncloseBatch^B1\nclosePrinter\n"}, 1, 0, {}},
        {"404 page", {404}, {"<html>Not Found</html>"}, 1, 0, {}},
        {"503 with RETRY, then the commands",
         {503, 200},
         {"RETRY^5\n", "openPrinter\nclosePrinter\n"},
         2,
         1,
         {5000ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses = c.statuses;
        answers = c.answers;
        targets.clear();
        waits.clear();
        printer->jobs.clear();
        receipts = 0;
        out.str("");
        EXPECT_EQ(run(), kExitCompleted);
        EXPECT_EQ(targets.size(), c.requests);
        EXPECT_EQ(printer->jobs.size(), c.jobs);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(receipts, 0);
        EXPECT_TRUE(SpoolLeftovers(dir / "spool").empty());
        EXPECT_NE(out.str().find(
                      "The server answered with HTTP status " + std::to_string(c.statuses.front()) +
                      ": a RETRY line is followed, no other command of this answer is run."),
                  std::string::npos)
            << out.str();
    }
}

TEST_F(RetryRun, CommandFileOverItsCapRunsNothingAndEndsWithStatusFour) {
    server.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            static const std::string lines =
                "openPrinter\nPageBreak\nclosePrinter\ncloseBatch^B1\n";
            // Ends by itself far beyond the cap, should the cap not hold.
            return offset < (64u << 20) && sink.write(lines.data(), lines.size());
        });
    });
    baseUrl = server.url("/endless?site=3");
    options = "maxCommandFileMB=1\r\n";
    EXPECT_EQ(run(), kExitSpoolFileUnusable);
    EXPECT_TRUE(printer->jobs.empty());
    EXPECT_EQ(receipts, 0);
    EXPECT_TRUE(SpoolLeftovers(dir / "spool").empty());
    const std::string text = out.str();
    EXPECT_NE(text.find("The answer passed the limit of 1048576 bytes: the transfer is aborted.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" MB (maxCommandFileMB): spool file "), std::string::npos) << text;
    EXPECT_EQ(text.find("Number of Pages Printed"), std::string::npos);
}

TEST_F(RetryRun, CommandLineOverItsCapIsSkippedAndTheOthersRun) {
    answers = {"openPrinter\nwriteData^" + std::string((1u << 20) + 10, 'x') +
               "\r\nclosePrinter\n"};
    options = "maxCommandLineMB=1\r\n";
    EXPECT_EQ(run(), kExitCompleted);
    EXPECT_EQ(printer->jobs.size(), 1u);
    const std::string text = out.str();
    EXPECT_NE(text.find("Command line 2 is longer than 1 MB (maxCommandLineMB): it is skipped.\n"),
              std::string::npos)
        << text.substr(0, 2000);
    EXPECT_EQ(text.find("Command = writeData"), std::string::npos);
    EXPECT_NE(text.find("Command = closePrinter"), std::string::npos);
}

TEST_F(RetryRun, CutCommandFileNeverRunsItsBrokenLastLine) {
    server.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/plain",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0)
                                         return false;  // the connection drops after 28 bytes
                                     const std::string sent = "openPrinter\ncloseBatch^B12";
                                     return sink.write(sent.data(), sent.size());
                                 });
    });
    baseUrl = server.url("/cut?site=3");
    EXPECT_EQ(run(), kExitCompleted);
    EXPECT_EQ(receipts, 0) << "a batch the server never finished naming is not confirmed";
    EXPECT_NE(out.str().find("Command = openPrinter"), std::string::npos);
    EXPECT_NE(out.str().find("unterminated last line (14 bytes) is dropped."), std::string::npos)
        << out.str();
}

TEST_F(RetryRun, DownloadCommandsKeepTheDeadlineOfTheRunDescription) {
    // Each attempt is cut off and costs 20 s of the run's clock.
    std::atomic<int> attempts{0};
    server.server().Get("/cutpdf", [&](const httplib::Request&, httplib::Response& res) {
        ++attempts;
        {
            std::lock_guard<std::mutex> lock(mutex);
            clock += 20s;
        }
        res.set_content_provider(1000, "application/pdf",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write("%PDF-", 5);
                                     return false;
                                 });
    });
    answers = {"PDFReport^" + server.url("/cutpdf") + "^0\n"};
    options = "downloadDeadlineMinutes=1\r\n";
    EXPECT_EQ(run(), kExitCompleted);
    EXPECT_EQ(attempts, 3);
    EXPECT_NE(out.str().find("(downloadDeadlineMinutes)..."), std::string::npos) << out.str();
    EXPECT_TRUE(SpoolLeftovers(dir / "spool").empty());
}

TEST_F(RetryRun, SecretsNeverGarbleTheLogAndUrlsAreLoggedWithoutThem) {
    // A one-letter password used to turn every "0" of the log into the mask.
    password = "0";
    baseUrl =
        "http://lab:Userinfo99@127.0.0.1:" + std::to_string(server.port()) + "/reports?site=3";
    answers = {"openPrinter\nwriteData^0\nwriteData^x0y\nclosePrinter\n"};
    options = "copies=1\r\n";
    EXPECT_EQ(run(), kExitCompleted);
    const std::string text = out.str();
    EXPECT_NE(text.find("baseURL = http://127.0.0.1:" + std::to_string(server.port()) +
                        "/reports?site=********\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Userinfo99"), std::string::npos);
    EXPECT_NE(text.find("Number of Pages Printed : 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Number of HL7 Files Created : 0\n"), std::string::npos);
    // The server's own lines: a whole echo is masked, a part of a word is not.
    EXPECT_NE(text.find("Command = writeData^********\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Command = writeData^x0y\n"), std::string::npos) << text;
}

TEST_F(RetryRun, ValuesAreEncodedOnlyWhereAUrlCannotCarryThem) {
    password = "a b#c%d&e=f\xC3\xA9";
    answers = {"\n"};
    EXPECT_EQ(run(), kExitCompleted);
    ASSERT_EQ(targets.size(), 1u) << out.str();
    EXPECT_NE(targets[0].find("&password=a%20b%23c%25d&e=f%C3%A9&partialFlag="), std::string::npos)
        << targets[0];
    EXPECT_EQ(out.str().find("a b#c"), std::string::npos);
}

TEST_F(RetryRun, WrongCipherKeyAsksWithEmptyParameters) {
    answers = {"\n"};
    // The runner gets another key than the one that enciphered the key file: none of the
    // parameters is found, and the URL without baseURL is refused as malformed.
    const std::string keyFile = write(
        "site.key",
        EncipherLine("baseURL=" + server.url("/reports?"), kDefaultKeyFileCipherKey) + "\r\n");
    const std::string ini = write("Brisal.ini", "spoolFileDirectory=" + (dir / "spool").string() +
                                                    "\r\nkeyFile=" + keyFile + "\r\n");
    RunDevices platform;
    platform.pause = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
    EXPECT_EQ(RunTessaro({ini}, out, err, std::move(platform)), kExitCompleted);
    EXPECT_TRUE(targets.empty());
    EXPECT_NE(out.str().find("Error downloading data : "), std::string::npos) << out.str();
    EXPECT_TRUE(SpoolLeftovers(dir / "spool").empty());
}

}  // namespace
}  // namespace tessaro
