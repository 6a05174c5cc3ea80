// The real runner killed (SIGKILL) in the middle of a report: the journal it leaves opens,
// passes SQLite's integrity check, shows the run as unfinished, and every file a row names
// has exactly the bytes the row's SHA-256 says. The next run uses the same journal.
//
// The test server holds a batch receipt: while it waits, the runner is known to be between
// two HL7 files, with earlier files and receipts already recorded.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>

#include "JournalTestSupport.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using testing::JournalSite;
using testing::Rows;

constexpr int kFiles = 8;
constexpr int kKillAtReceipt = 5;

TEST(JournalCrash, KilledRunLeavesAConsistentJournal) {
    JournalSite site;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    site.onReceipt = [&] {
        std::unique_lock lock(mutex);
        if (site.receipts != kKillAtReceipt) return;
        held = true;
        changed.notify_all();
        changed.wait_for(lock, 60s, [&] { return release; });
    };
    std::string commands =
        "openPDF^R1\r\nText^Report^1^1\r\nclosePDF\r\n"
        "openPrinter\r\nText^Printed^1^1\r\nclosePrinter\r\n";
    for (int n = 1; n <= kFiles; ++n) {
        commands += "openFile^H" + std::to_string(n) + "\r\n";
        for (int line = 0; line < 2000; ++line)
            commands += "writeData^OBX|" + std::to_string(line) + "|NM|GLU||5.4\r\n";
        commands += "closeFile\r\ncloseBatch^B" + std::to_string(n) + "\r\n";
    }
    site.commands = commands;
    const std::string ini =
        site.runDescription("outputFileName=" + site.folder / "printed.pdf" + "\r\n");
    const std::string program = VASTREL_BINARY_DIR "/runner/Tessaro";

    testing::ChildProcess runner;
    ASSERT_TRUE(runner.start({program, ini},
                             testing::ChildOptions().outputInto(site.folder / "output.log")));
    {
        std::unique_lock lock(mutex);
        const bool reached = changed.wait_for(lock, 120s, [&] { return held; });
        if (!reached) runner.kill();
        ASSERT_TRUE(reached) << testing::ReadFile(site.folder / "output.log");
    }
    ASSERT_TRUE(runner.signal(SIGKILL));
    ASSERT_TRUE(runner.wait().signalled());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();

    const std::string journal = site.journalPath();
    EXPECT_EQ(Rows(journal, "PRAGMA integrity_check"),
              (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_EQ(Rows(journal, "SELECT id, ended, exit_status FROM runs"),
              (std::vector<std::vector<std::string>>{{"1", "<null>", "<null>"}}));
    // The PDF file, the print file, the HL7 files and receipts finished before the kill.
    EXPECT_EQ(Rows(journal, "SELECT kind, count(*) FROM items GROUP BY kind ORDER BY kind"),
              (std::vector<std::vector<std::string>>{{"batch", std::to_string(kKillAtReceipt - 1)},
                                                     {"hl7", std::to_string(kKillAtReceipt)},
                                                     {"pdf", "1"},
                                                     {"print", "1"}}));
    const auto files = Rows(journal, "SELECT path, sha256, size FROM items WHERE path IS NOT NULL");
    ASSERT_EQ(files.size(), static_cast<size_t>(kKillAtReceipt + 2));
    for (const auto& row : files) {
        EXPECT_EQ(testing::Sha256Sum(row[0]), row[1]) << row[0];
        EXPECT_EQ(std::to_string(testing::ReadFile(row[0]).size()), row[2]) << row[0];
    }

    // The next run goes on in the same journal.
    site.onReceipt = nullptr;
    site.commands = "openFile^AFTER\r\nwriteData^x\r\ncloseFile\r\n";
    std::string output;
    ASSERT_EQ(testing::RunProgram({program, ini}, site.folder / "output2.log", output), 0)
        << output;
    EXPECT_EQ(output.find("Delivery journal"), std::string::npos) << output;
    EXPECT_EQ(Rows(journal, "SELECT id, ended IS NULL, exit_status FROM runs ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "1", "<null>"}, {"2", "0", "0"}}));
}

}  // namespace
}  // namespace tessaro
