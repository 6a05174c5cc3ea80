// The real runner killed in the middle of a large HL7 file leaves no file under the final
// name, only the working file.
//
// The command file writes many lines, then sends a batch receipt, then writes more and
// closes the file. The test server holds the receipt request: when it arrives the runner
// is known to be in the middle of the file, and the test kills it there (SIGKILL, nothing
// runs on the way out).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "FilesTestSupport.h"
#include "control/RunState.h"
#include "TestHttpServer.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using testing::ChildEnd;
using testing::ChildProcess;
using testing::Exists;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

constexpr int kLinesBeforeReceipt = 100000;
constexpr int kLinesAfterReceipt = 1000;

std::string DataLine(int n) {
    return "OBX|" + std::to_string(n) + "|NM|GLU%94Glucose||5.4|mmol/l|3.9-6.1||||F";
}

class CrashSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TESSARO_KEYFILE_CIPHER_KEY");
        std::string commands = "openFile^BIG.20240105\r\n";
        for (int n = 1; n <= kLinesBeforeReceipt; ++n)
            commands += "writeData^" + DataLine(n) + "\r\n";
        commands += "closeBatch^B1\r\n";
        for (int n = 1; n <= kLinesAfterReceipt; ++n)
            commands += "writeData^" + DataLine(n) + "\r\n";
        commands += "closeFile\r\n";
        http.server().Get("/reports", [commands](const httplib::Request&, httplib::Response& res) {
            res.set_content(commands, "text/plain");
        });
        http.server().Get("/receipt", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            receiptArrived = true;
            changed.notify_all();
            changed.wait_for(lock, 60s, [this] { return holdReceipts == false; });
            res.set_content("confirmed", "text/plain");
        });

        std::string key;
        for (const std::string& line :
             {"baseURL=" + http.url("/reports?site=1"), "receiptURL=" + http.url("/receipt?site=1"),
              std::string("username=lab"), std::string("password=secret")})
            key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
        WriteFile(folder / "site.key", key);
        WriteFile(folder / "Brisal.ini",
                  "SPOOLFILEDIRECTORY=" + folder / "spool" +
                      "\r\nDATADIRECTORY=" + folder / "data" +
                      "\r\nFILEEXT=hl7\r\nFORMAT=R\r\nKEYFILE=" + folder / "site.key" + "\r\n");
    }

    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            holdReceipts = false;
        }
        changed.notify_all();
        runner.kill();
        http.stop();
    }

    // Starts the runner with its output in folder/output.log.
    void Start() {
        const std::string program = VASTREL_BINARY_DIR "/runner/Tessaro";
        const std::string ini = folder / "Brisal.ini";
        const std::string output = folder / "output.log";
        ASSERT_TRUE(runner.start({program, ini}, testing::ChildOptions().outputInto(output)))
            << program;
    }

    // Waits for the runner to end; returns its exit status, or -1 when it had to be killed.
    int WaitForExit(std::chrono::seconds limit) {
        const std::optional<ChildEnd> end = runner.waitFor(limit);
        return end ? end->code : -1;
    }

    testing::TestHttpServer http;
    TempFolder folder;
    ChildProcess runner;
    std::mutex mutex;
    std::condition_variable changed;
    bool receiptArrived = false;
    bool holdReceipts = true;
};

TEST_F(CrashSafetyTest, KilledMidFileLeavesOnlyTheWorkingName) {
    ASSERT_NO_FATAL_FAILURE(Start());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 120s, [this] { return receiptArrived; }))
            << ReadFile(folder / "output.log");
    }
    ASSERT_TRUE(runner.signal(SIGKILL));
    ASSERT_TRUE(runner.wait().signalled());

    EXPECT_FALSE(Exists(folder / "data/BIG.hl7"));
    ASSERT_TRUE(Exists(folder / "data/BIG.20240105.tmp"));
    // Every line written before the kill reached the working file.
    std::string expected;
    for (int n = 1; n <= kLinesBeforeReceipt; ++n) expected += DecodeEscapes(DataLine(n)) + "\n";
    EXPECT_EQ(ReadFile(folder / "data/BIG.20240105.tmp"), expected);
}

TEST_F(CrashSafetyTest, UninterruptedRunCompletesTheFile) {
    {
        std::lock_guard lock(mutex);
        holdReceipts = false;
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(WaitForExit(120s), 0) << ReadFile(folder / "output.log");
    const std::string log = ReadFile(folder / "output.log");
    EXPECT_NE(log.find("Number of HL7 Files Created : 1\n"), std::string::npos) << log;
    EXPECT_FALSE(Exists(folder / "data/BIG.20240105.tmp"));
    const std::string file = ReadFile(folder / "data/BIG.hl7");
    EXPECT_EQ(testing::CountOccurrences(file, "\n"), kLinesBeforeReceipt + kLinesAfterReceipt);
    EXPECT_EQ(log.find("receipt"), std::string::npos);
}

}  // namespace
}  // namespace tessaro
