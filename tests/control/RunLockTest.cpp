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
#include "control/RunState.h"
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

    // account: the user and group id the runner runs as (through setpriv); -1: this
    // process's own.
    void start(const std::string& ini, const std::string& outputFile, int account = -1) {
        output = outputFile;
        const std::string program = VASTREL_BINARY_DIR "/runner/Tessaro";
        std::vector<std::string> args{program, ini};
        if (account >= 0) {
            const std::string id = std::to_string(account);
            args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                       "--clear-groups"});
        }
        ASSERT_TRUE(child.start(args, testing::ChildOptions().outputInto(output))) << program;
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
    // The site's files readable by every account and its folders writable by every one, as
    // on a machine where several operators share one spool folder (mode 0777).
    void shareWithEveryAccount() {
        std::filesystem::create_directories(folder / "spool");
        std::filesystem::create_directories(folder / "data");
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        for (const char* name : {"site.key", "Brisal.ini"})
            ASSERT_EQ(::chmod((folder / name).c_str(), 0644), 0);
        for (const char* name : {"spool", "data"})
            ASSERT_EQ(::chmod((folder / name).c_str(), 0777), 0);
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

// The lock is the folder itself: a link planted under the lock file name of earlier
// versions neither stops the run nor makes it create a file where the link leads.
TEST_F(RunLockTest, LockFileNameThatIsALinkIsNotFollowed) {
    std::filesystem::create_directory(folder / "spool");
    ASSERT_EQ(
        ::symlink((folder / "elsewhere.lock").c_str(), (folder / "spool/Tessaro.lock").c_str()), 0);
    release();
    ASSERT_NO_FATAL_FAILURE(first.start(folder / "Brisal.ini", folder / "first.log"));
    EXPECT_EQ(first.wait(60s), kExitCompleted) << first.log();
    EXPECT_FALSE(Exists(folder / "elsewhere.lock"));
    EXPECT_EQ(requestCount(), 1);
}

// The same folder reached through a link is the same lock.
TEST_F(RunLockTest, SameFolderThroughALinkIsTheSameLock) {
    std::filesystem::create_directory(folder / "spool");
    ASSERT_EQ(::symlink((folder / "spool").c_str(), (folder / "spool-link").c_str()), 0);
    WriteFile(folder / "Linked.ini", "SPOOLFILEDIRECTORY=" + folder / "spool-link/" +
                                         "\r\nDATADIRECTORY=" + folder / "data" +
                                         "\r\nFILEEXT=hl7\r\nKEYFILE=" + folder / "site.key" +
                                         "\r\n");
    ASSERT_NO_FATAL_FAILURE(first.start(folder / "Brisal.ini", folder / "first.log"));
    ASSERT_TRUE(requestsReached(1)) << first.log();
    ASSERT_NO_FATAL_FAILURE(second.start(folder / "Linked.ini", folder / "second.log"));
    EXPECT_EQ(second.wait(60s), kExitAnotherRunInProgress) << second.log();
    EXPECT_EQ(requestCount(), 1);
}

// A download the server names after the lock file cannot replace the lock: a second run
// started while the first one still works ends with status 5.
TEST_F(RunLockTest, DownloadNamedAfterTheLockDoesNotFreeTheFolder) {
    http.server().Get("/lockfile", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("not a lock", "application/octet-stream");
    });
    http.server().Get("/busy", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("openFile^R1\r\nwriteData^one\r\ncloseFile\r\n", "text/plain");
    });
    // The first run works in its spool folder as its working folder, as the runner does by
    // default; its second command holds it there until the test lets go.
    std::filesystem::create_directory(folder / "spool");
    WriteFile(folder / "Here.ini", "DATADIRECTORY=" + folder / "data" +
                                       "\r\nFILEEXT=hl7\r\nKEYFILE=" + folder / "site.key" +
                                       "\r\n");
    std::string key;
    for (const std::string& line :
         {"baseURL=" + http.url("/commands?site=1"), std::string("username=lab"),
          std::string("password=secret")})
        key += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
    WriteFile(folder / "site.key", key);
    http.server().Get("/commands", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content("DownloadFile^" + http.url("/lockfile") + "^Tessaro.lock\r\nDownloadFile^" +
                            http.url("/reports") + "^held.txt\r\n",
                        "text/plain");
    });
    ASSERT_TRUE(first.child.start({VASTREL_BINARY_DIR "/runner/Tessaro", folder / "Here.ini"},
                                  testing::ChildOptions()
                                      .outputInto(folder / "first.log")
                                      .workIn(folder / "spool")));
    first.output = folder / "first.log";
    ASSERT_TRUE(requestsReached(1)) << first.log();
    ASSERT_TRUE(second.child.start({VASTREL_BINARY_DIR "/runner/Tessaro", folder / "Here.ini"},
                                   testing::ChildOptions()
                                       .outputInto(folder / "second.log")
                                       .workIn(folder / "spool")));
    second.output = folder / "second.log";
    EXPECT_EQ(second.wait(60s), kExitAnotherRunInProgress) << second.log();
    release();
    EXPECT_EQ(first.wait(60s), kExitCompleted) << first.log();
    EXPECT_NE(first.log().find("Tessaro.lock"), std::string::npos) << first.log();
    EXPECT_FALSE(Exists(folder / "spool/Tessaro.lock"));
}

// Accounts that share a spool folder (mode 0777): what one account's run leaves behind
// never blocks the run of another. Needs root, to run the runner as other accounts.
TEST_F(RunLockTest, WhatAnotherAccountLeftNeverBlocks) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the runner as other accounts needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    constexpr int kOneAccount = 65534, kOtherAccount = 1;
    ASSERT_NO_FATAL_FAILURE(shareWithEveryAccount());

    // A lock file of an earlier version, left by a run of one account (0644, its own).
    WriteFile(folder / "spool/Tessaro.lock", "");
    ASSERT_EQ(::chown((folder / "spool/Tessaro.lock").c_str(), kOneAccount, kOneAccount), 0);
    ASSERT_EQ(::chmod((folder / "spool/Tessaro.lock").c_str(), 0644), 0);
    release();
    ASSERT_NO_FATAL_FAILURE(
        first.start(folder / "Brisal.ini", folder / "first.log", kOtherAccount));
    EXPECT_EQ(first.wait(60s), kExitCompleted) << first.log();
    EXPECT_EQ(ReadFile(folder / "data/R1.hl7"), "one\n");

    // A run of one account killed in the middle of its work; the next run is another's.
    {
        std::lock_guard lock(mutex);
        holdAnswers = true;
    }
    std::filesystem::remove(folder / "data/R1.hl7");
    ASSERT_NO_FATAL_FAILURE(
        second.start(folder / "Brisal.ini", folder / "second.log", kOneAccount));
    ASSERT_TRUE(requestsReached(2)) << second.log();
    second.kill();
    release();
    Runner third;
    ASSERT_NO_FATAL_FAILURE(
        third.start(folder / "Brisal.ini", folder / "third.log", kOtherAccount));
    EXPECT_EQ(third.wait(60s), kExitCompleted) << third.log();
    EXPECT_EQ(third.log().find("Cannot lock"), std::string::npos) << third.log();
    EXPECT_EQ(ReadFile(folder / "data/R1.hl7"), "one\n");
}

}  // namespace
}  // namespace tessaro
