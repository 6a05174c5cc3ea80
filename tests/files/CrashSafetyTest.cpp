// The real runner killed in the middle of a large HL7 file leaves no file under the final
// name, only the working file.
//
// The command file writes many lines, then sends a batch receipt, then writes more and
// closes the file. The test server holds the receipt request: when it arrives the runner
// is known to be in the middle of the file, and the test kills it there (SIGKILL, nothing
// runs on the way out).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>

#include "FilesTestSupport.h"
#include "RunState.h"
#include "TestHttpServer.h"
#include "server/KeyFile.h"

extern char** environ;

namespace tessaro {
namespace {

using namespace std::chrono_literals;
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
        for (int n = 1; n <= kLinesBeforeReceipt; ++n) commands += "writeData^" + DataLine(n) + "\r\n";
        commands += "closeBatch^B1\r\n";
        for (int n = 1; n <= kLinesAfterReceipt; ++n) commands += "writeData^" + DataLine(n) + "\r\n";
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
        for (const std::string& line : {"baseURL=" + http.url("/reports?site=1"),
                                        "receiptURL=" + http.url("/receipt?site=1"),
                                        std::string("username=lab"), std::string("password=secret")})
            key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
        WriteFile(folder / "site.key", key);
        WriteFile(folder / "Brisal.ini", "SPOOLFILEDIRECTORY=" + folder / "spool" + "\r\nDATADIRECTORY=" +
                                             folder / "data" + "\r\nFILEEXT=hl7\r\nFORMAT=R\r\nKEYFILE=" +
                                             folder / "site.key" + "\r\n");
    }

    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            holdReceipts = false;
        }
        changed.notify_all();
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        http.stop();
    }

    // Starts the runner with its output in folder/output.log.
    void Start() {
        const std::string program = VASTREL_BINARY_DIR "/runner/Tessaro";
        const std::string ini = folder / "Brisal.ini";
        const std::string output = folder / "output.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_APPEND, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(ini.c_str()), nullptr};
        const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(error, 0) << program;
    }

    // Waits for the runner to end; returns its exit status, or -1 when it had to be killed.
    int WaitForExit(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    testing::TestHttpServer http;
    TempFolder folder;
    pid_t pid = -1;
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
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status));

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
