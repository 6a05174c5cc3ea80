// A whole run through RunTessaro whose server first answers with RETRY lines.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "RecordingDevices.h"
#include "RunState.h"
#include "TestHttpServer.h"
#include "control/Main.h"
#include "control/RunSequence.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What is left in the spool folder besides the delivery journal, which lives there.
std::vector<std::string> SpoolLeftovers(const fs::path& spool) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(spool))
        if (entry.path().filename().string().rfind("journal.sqlite", 0) != 0)
            names.push_back(entry.path().filename().string());
    return names;
}

constexpr const char* kPassword = "p&ss=W0rd";
constexpr const char* kCipherKey = "anotherTestKey!";

struct RetryRun : ::testing::Test {
    fs::path dir;
    testing::TestHttpServer server;
    std::vector<std::string> answers;  // one per request, the last one repeated
    std::vector<std::string> targets;
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    std::shared_ptr<testing::PrinterRecord> printer = std::make_shared<testing::PrinterRecord>();
    std::ostringstream out, err;

    void SetUp() override {
        char pattern[] = "/tmp/tessaro-retry-XXXXXX";
        dir = mkdtemp(pattern);
        server.server().Get("/reports", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            const size_t index = std::min(targets.size(), answers.size() - 1);
            targets.push_back(req.target);
            res.set_content(answers[index], "text/plain");
        });
        // The key file is enciphered with a key handed to the runner through the environment.
        setenv("TESSARO_KEYFILE_CIPHER_KEY", kCipherKey, 1);
    }
    void TearDown() override {
        unsetenv("TESSARO_KEYFILE_CIPHER_KEY");
        fs::remove_all(dir);
    }

    std::string write(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }

    int run() {
        std::string key;
        for (const std::string& line : {"baseURL=" + server.url("/reports?site=3"),
                                        std::string("username=lab"), "password=" + std::string(kPassword)})
            key += EncipherLine(line, kCipherKey) + "\r\n";
        const std::string keyFile = write("site.key", key);
        const std::string ini = write("Brisal.ini", "spoolFileDirectory=" + (dir / "spool").string() +
                                                        "\r\nkeyFile=" + keyFile + "\r\ndebug=1\r\n");
        Platform platform;
        auto pdf = std::make_shared<testing::PdfRecord>();
        platform.openPrinter = testing::RecordingPrinterFactory(printer);
        platform.newPdfDocument = [pdf](Log&) { return std::make_unique<testing::RecordingPdf>(pdf); };
        platform.pause = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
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
        "RETRY^-5\r\nopenPrinter\r\nclosePrinter\r\n",      // a negative wait counts as 0
        "retry^99999999^later\nopenPrinter\nclosePrinter\n",  // cut to the longest wait
        "RETRY\n",                                            // no number: 0
        "openPrinter\r\nclosePrinter\r\n",
    };
    ASSERT_EQ(run(), kExitCompleted) << out.str() << err.str();

    ASSERT_EQ(targets.size(), 4u);
    for (const std::string& target : targets) {
        EXPECT_EQ(target, targets.front()) << "every attempt asks the same";
        EXPECT_NE(target.find("&username=lab&password=p&ss=W0rd&partialFlag="), std::string::npos) << target;
    }
    const std::vector<std::chrono::milliseconds> expectedWaits{
        0ms, std::chrono::seconds(kMaxRetryWaitSeconds), 0ms};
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
    EXPECT_NE(text.find("cut to " + std::to_string(kMaxRetryWaitSeconds) + " seconds"), std::string::npos);
    EXPECT_NE(text.find("Number of Pages Printed : "), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(err.str().find(kPassword), std::string::npos);
}

TEST_F(RetryRun, WrongCipherKeyAsksWithEmptyParameters) {
    answers = {"\n"};
    // The runner gets another key than the one that enciphered the key file: none of the
    // parameters is found, and the URL without baseURL is refused as malformed.
    const std::string keyFile = write("site.key", EncipherLine("baseURL=" + server.url("/reports?"),
                                                               kDefaultKeyFileCipherKey) + "\r\n");
    const std::string ini = write("Brisal.ini", "spoolFileDirectory=" + (dir / "spool").string() +
                                                    "\r\nkeyFile=" + keyFile + "\r\n");
    Platform platform;
    platform.pause = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
    EXPECT_EQ(RunTessaro({ini}, out, err, std::move(platform)), kExitCompleted);
    EXPECT_TRUE(targets.empty());
    EXPECT_NE(out.str().find("Error downloading data : "), std::string::npos) << out.str();
    EXPECT_TRUE(SpoolLeftovers(dir / "spool").empty());
}

}  // namespace
}  // namespace tessaro
