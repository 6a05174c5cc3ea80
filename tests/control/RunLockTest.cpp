// Two runs of the real runner at once: the second one finds the spool folder taken and ends
// with status 5 before it sends a request; a run that was killed never blocks the next one.
//
// The test server holds the first run's command request, so that run is known to be in the
// middle of its work (it holds the lock) while the second one starts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "RunState.h"
#include "SpoolFolder.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "control/Main.h"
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

// One runner process with its output in a file of its own.
struct Runner {
    ChildProcess child;
    std::string output;

    void start(const std::string& ini, const std::string& outputFile) {
        output = outputFile;
        const std::string program = VASTREL_BINARY_DIR "/runner/Tessaro";
        ASSERT_TRUE(child.start({program, ini}, testing::ChildOptions().outputInto(output)))
            << program;
    }
    // The exit status, or -1 when the runner did not end in time (it is then killed).
    int wait(std::chrono::seconds limit) {
        if (const std::optional<ChildEnd> end = child.waitFor(limit)) return end->code;
        kill();
        return -1;
    }
    void kill() { child.kill(); }
    std::string log() const { return ReadFile(output); }
};

class RunLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TESSARO_KEYFILE_CIPHER_KEY");
        http.server().Get("/reports", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            ++requests;
            changed.notify_all();
            changed.wait_for(lock, 60s, [this] { return !holdAnswers; });
            res.set_content("openFile^R1\r\nwriteData^one\r\ncloseFile\r\n", "text/plain");
        });
        std::string key;
        for (const std::string& line :
             {"baseURL=" + http.url("/reports?site=1"), std::string("username=lab"),
              std::string("password=secret")})
            key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
        WriteFile(folder / "site.key", key);
        WriteFile(folder / "Brisal.ini",
                  "SPOOLFILEDIRECTORY=" + folder / "spool" +
                      "\r\nDATADIRECTORY=" + folder / "data" +
                      "\r\nFILEEXT=hl7\r\nFORMAT=R\r\nKEYFILE=" + folder / "site.key" + "\r\n");
    }
    void TearDown() override {
        release();
        first.kill();
        second.kill();
        http.stop();
    }

    void release() {
        {
            std::lock_guard lock(mutex);
            holdAnswers = false;
        }
        changed.notify_all();
    }
    // Waits until the server has seen count command requests.
    bool requestsReached(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return requests >= count; });
    }
    int requestCount() {
        std::lock_guard lock(mutex);
        return requests;
    }

    testing::TestHttpServer http;
    TempFolder folder;
    Runner first, second;
    std::mutex mutex;
    std::condition_variable changed;
    int requests = 0;
    bool holdAnswers = true;
};

TEST_F(RunLockTest, SecondRunEndsWithStatus5BeforeAnyRequest) {
    ASSERT_NO_FATAL_FAILURE(first.start(folder / "Brisal.ini", folder / "first.log"));
    ASSERT_TRUE(requestsReached(1)) << first.log();

    ASSERT_NO_FATAL_FAILURE(second.start(folder / "Brisal.ini", folder / "second.log"));
    EXPECT_EQ(second.wait(60s), kExitAnotherRunInProgress) << second.log();
    EXPECT_NE(second.log().find("Another run is still in progress in " + folder / "spool" +
                                ": this run ends without contacting the server.\n"),
              std::string::npos)
        << second.log();
    EXPECT_EQ(second.log().find("Number of"), std::string::npos) << second.log();
    EXPECT_EQ(requestCount(), 1);

    release();
    ASSERT_EQ(first.wait(60s), kExitCompleted) << first.log();
    EXPECT_NE(first.log().find("Number of HL7 Files Created : 1\n"), std::string::npos)
        << first.log();
    EXPECT_EQ(ReadFile(folder / "data/R1.hl7"), "one\n");
    // The lock file goes with the run that held it.
    EXPECT_TRUE(testing::SpoolLeftovers(folder / "spool").empty());
}

TEST_F(RunLockTest, KilledRunDoesNotBlockTheNext) {
    ASSERT_NO_FATAL_FAILURE(first.start(folder / "Brisal.ini", folder / "first.log"));
    ASSERT_TRUE(requestsReached(1)) << first.log();
    first.kill();
    release();

    ASSERT_NO_FATAL_FAILURE(second.start(folder / "Brisal.ini", folder / "second.log"));
    EXPECT_EQ(second.wait(60s), kExitCompleted) << second.log();
    EXPECT_EQ(requestCount(), 2);
    EXPECT_EQ(ReadFile(folder / "data/R1.hl7"), "one\n");
}

TEST_F(RunLockTest, LockFileNameThatIsALinkIsNotFollowed) {
    std::filesystem::create_directory(folder / "spool");
    ASSERT_EQ(
        ::symlink((folder / "elsewhere.lock").c_str(), (folder / "spool/Tessaro.lock").c_str()), 0);
    release();
    ASSERT_NO_FATAL_FAILURE(first.start(folder / "Brisal.ini", folder / "first.log"));
    EXPECT_EQ(first.wait(60s), kExitSpoolFileUnusable) << first.log();
    EXPECT_NE(first.log().find("Cannot lock the spool folder " + folder / "spool"),
              std::string::npos)
        << first.log();
    EXPECT_FALSE(Exists(folder / "elsewhere.lock"));
    EXPECT_EQ(requestCount(), 0);
}

}  // namespace
}  // namespace tessaro
