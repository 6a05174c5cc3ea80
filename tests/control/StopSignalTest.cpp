// SIGTERM and SIGINT (a service stopped, a shutdown, Ctrl-C) stop the real runner program
// cleanly: the command at hand ends, no further command runs, the files in progress are
// removed, the journal records the run's end and the statistics are written. A run also
// removes the working files that earlier runs left in its spool folder.
//
// The test server stalls a download in the middle of its body, so the run is known to be
// inside a transfer, with an HL7 file, a PDF file and a print file open, when the signal
// comes.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "../journal/JournalTestSupport.h"
#include "SpoolFolder.h"
#include "control/Main.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildEnd;
using testing::ChildProcess;
using testing::JournalSite;
using testing::ReadFile;
using testing::Rows;
using testing::WriteFile;

// The names in a folder, as a set.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class StopSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"spool", "data", "pdf", "work"})
            fs::create_directories(site.folder / name);
        // A body that begins and then stops coming until the test lets go.
        site.http.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                    const std::string piece(4096, 'x');
                    sink.write(piece.data(), piece.size());
                    std::unique_lock lock(mutex);
                    stalled = true;
                    changed.notify_all();
                    changed.wait_for(lock, 120s, [this] { return released; });
                    return false;
                });
        });
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        runner.kill();
    }

    bool start() {
        return runner.start({VASTREL_BINARY_DIR "/runner/Tessaro", site.runDescription()},
                            testing::ChildOptions()
                                .outputInto(site.folder / "output.log")
                                .workIn(site.folder / "work")
                                .with({"CUPS_SERVER=" + site.folder / "no-cups.sock"}));
    }
    // Waits until the download's working file holds the first piece of the stalled body.
    bool stalledInTheDownload() {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 60s, [this] { return stalled; })) return false;
        lock.unlock();
        for (int i = 0; i < 600; ++i) {
            for (const std::string& name : Names(site.folder / "work"))
                if (name.rfind("HEM", 0) == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string log() const { return ReadFile(site.folder / "output.log"); }

    JournalSite site;
    ChildProcess runner;
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool released = false;
};

TEST_F(StopSignalTest, StopSignalEndsTheRunAndRemovesItsWorkingFiles) {
    site.commands =
        "openFile^R1\r\nwriteData^one\r\nopenPDF^P1\r\nText^100^100^on the pdf\r\n"
        "openPrinter^printed.prn\r\nText^100^100^on paper\r\nDownloadFile^" +
        site.http.url("/stall") + "^big.bin\r\nopenFile^R2\r\nwriteData^two\r\ncloseFile\r\n";
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        {
            std::lock_guard lock(mutex);
            stalled = false;
        }
        ASSERT_TRUE(start());
        ASSERT_TRUE(stalledInTheDownload()) << log();
        ASSERT_TRUE(runner.signal(signal));
        const std::optional<ChildEnd> end = runner.waitFor(60s);
        ASSERT_TRUE(end) << log();
        EXPECT_TRUE(end->exited()) << "signal " << end->signal << "\n" << log();
        EXPECT_EQ(end->code, kExitCompleted) << log();
        EXPECT_NE(log().find("Stopped by " + name +
                             ": no further command is run and the files in progress are "
                             "removed.\n"),
                  std::string::npos)
            << log();
        EXPECT_NE(log().find("Number of HL7 Files Created : 0\n"), std::string::npos) << log();
        EXPECT_NE(log().find("Total processing time = "), std::string::npos) << log();
        // Nothing of the run is left: no partial download, no print or PDF temporary, no HL7
        // working file, no spool file; nor any file under a final name.
        EXPECT_TRUE(Names(site.folder / "work").empty()) << log();
        EXPECT_TRUE(Names(site.folder / "data").empty()) << log();
        EXPECT_TRUE(Names(site.folder / "pdf").empty()) << log();
        EXPECT_TRUE(testing::SpoolLeftovers(site.folder / "spool").empty()) << log();
        // The journal's row of the run has its end.
        const auto runs = Rows(site.journalPath(),
                               "SELECT ended IS NOT NULL, exit_status FROM runs ORDER BY id DESC");
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs[0], (std::vector<std::string>{"1", "0"}));
    }
    // The lock went with the run: the next one works.
    site.commands = "openFile^R3\r\nwriteData^three\r\ncloseFile\r\n";
    ASSERT_TRUE(start());
    const std::optional<ChildEnd> end = runner.waitFor(60s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, kExitCompleted) << log();
    EXPECT_EQ(ReadFile(site.folder / "data/R3.hl7"), "three\n");
}

// Working files that a killed run left in the spool folder (a spool file, a picture, a PDF
// attachment) go at the start of the next run, which holds the folder's lock; the site's
// own files there stay.
TEST_F(StopSignalTest, WorkingFilesOfEarlierRunsAreRemovedAtRunStart) {
    site.commands = "DownloadFile^" + site.http.url("/stall") + "^big.bin\r\n";
    ASSERT_TRUE(start());
    ASSERT_TRUE(stalledInTheDownload()) << log();
    runner.kill();
    for (const char* name :
         {"HEM1F.TMP", "PDFA2.TMP.PDF", "PDFBEEF.TMP", "HEMnotes.TMP", "notes.txt", "HEM12345.TMP"})
        WriteFile(site.folder / ("spool/" + std::string(name)), "left");
    const std::set<std::string> spoolBefore = Names(site.folder / "spool");
    ASSERT_TRUE(std::any_of(spoolBefore.begin(), spoolBefore.end(), [](const std::string& n) {
        return n.rfind("HEM", 0) == 0 && n != "HEM1F.TMP" && n != "HEMnotes.TMP" &&
               n != "HEM12345.TMP";
    })) << "the killed run left its spool file";

    site.commands = "openFile^R1\r\nwriteData^one\r\ncloseFile\r\n";
    ASSERT_TRUE(start());
    const std::optional<ChildEnd> end = runner.waitFor(60s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, kExitCompleted) << log();
    EXPECT_NE(log().find("Removed working file HEM1F.TMP left by an earlier run.\n"),
              std::string::npos)
        << log();
    const std::vector<std::string> left = testing::SpoolLeftovers(site.folder / "spool");
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              (std::set<std::string>{"HEM12345.TMP", "HEMnotes.TMP", "notes.txt"}));
    EXPECT_EQ(ReadFile(site.folder / "data/R1.hl7"), "one\n");
}

}  // namespace
}  // namespace tessaro
