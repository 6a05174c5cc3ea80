// Printed documents kept for printing again, and the reprint itself, against the private CUPS
// scheduler: the kept bytes are the bytes the queue received, the reprint's job holds the same
// pages with the mark on each, the journal links the reprint to the original without touching
// any run, a changed kept file is refused, and the keeping time prunes (with a clock of the
// test's own).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "CupsFixture.h"
#include "JournalTestSupport.h"
#include "control/Main.h"
#include "journal/JournalStore.h"
#include "journal/PrintKeep.h"
#include "reprint/Reprint.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::JournalSite;
using testing::Rows;
using Table = std::vector<std::vector<std::string>>;

int PdfPages(const std::string& path) {
    const std::string info = testing::RunTool("pdfinfo " + testing::Quote(path)).output;
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

std::string PdfText(const std::string& path) {
    return testing::RunTool("pdftotext -enc UTF-8 " + testing::Quote(path) + " -",
                            testing::ToolErrors::Discarded)
        .output;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class Reprint : public testing::CupsTest {
protected:
    void SetUp() override {
        testing::CupsTest::SetUp();
        // Two reports, the second of two pages, and an attachment.
        site.files["att.pdf"] = testing::MakeTestPdf("Attachment page");
        site.commands =
            "openPrinter\r\nText^Report one^1^1\r\nclosePrinter\r\n"
            "openPrinter\r\nText^Report two^1^1\r\nPageBreak\r\nText^Second page^1^1\r\n"
            "closePrinter\r\nPDFReport^" +
            site.http.url("/files/att.pdf?key=1") + "^0\r\n";
        site.http.server().set_logger(
            [this](const httplib::Request&, const httplib::Response&) { ++requests; });
    }

    int run(const std::string& extra = "") {
        out.str("");
        RunDevices devices = DefaultRunDevices();
        devices.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
        return RunTessaro({site.runDescription("printerName=" + queue() + "\r\n" + extra)}, out,
                          err, std::move(devices));
    }

    int tool(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {VASTREL_BINARY_DIR "/tools/vastrel-journal", "--journal", site.journalPath()});
        return testing::RunProgram(args, site.folder / "tool.out", output);
    }

    std::string keepFolder() const { return site.folder / "spool/printed"; }

    // kind, job ids, size and digest of every kept document, with its file's path.
    Table kept() {
        return Rows(site.journalPath(),
                    "SELECT i.kind, k.job_ids, k.size, k.sha256, k.path, k.pruned_at IS NULL "
                    "FROM kept k JOIN items i ON i.id = k.item_id ORDER BY k.id");
    }

    // The journal row and job of the second report.
    std::pair<std::string, std::string> secondReport() {
        const Table rows = Rows(site.journalPath(),
                                "SELECT id, job_id FROM items WHERE kind = 'print' ORDER BY id");
        EXPECT_EQ(rows.size(), 2u);
        if (rows.size() < 2) return {};
        return {rows[1][0], rows[1][1]};
    }

    std::string firstPrinted(const std::string& item) {
        return Rows(site.journalPath(),
                    "SELECT datetime(at, 'localtime') FROM items WHERE id = " + item)
            .at(0)
            .at(0);
    }

    JournalSite site;
    std::ostringstream out, err;
    std::string output;
    int requests = 0;
};

TEST_F(Reprint, KeepsWhatTheQueueReceivedPrivatelyAndRecordsIt) {
    const mode_t before = ::umask(022);
    const int status = run();
    ::umask(before);
    ASSERT_EQ(status, kExitCompleted) << out.str();
    ASSERT_EQ(cups().waitForCompletedJobs(3).size(), 3u) << cups().errorLog();

    const Table rows = kept();
    ASSERT_EQ(rows.size(), 3u) << out.str();
    const std::vector<int> jobs = cups().allJobs();
    ASSERT_EQ(jobs.size(), 3u);
    const char* kinds[] = {"print", "print", "attachment"};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0], kinds[i]);
        EXPECT_EQ(rows[i][1], std::to_string(jobs[i]));
        const std::string path = rows[i][4];
        EXPECT_EQ(fs::path(path).parent_path(), fs::canonical(keepFolder()));
        // The exact bytes the queue received, with their size and digest.
        EXPECT_EQ(testing::ReadFile(path), cups().jobBytes(jobs[i]));
        EXPECT_EQ(rows[i][2], std::to_string(fs::file_size(path)));
        EXPECT_EQ(rows[i][3], testing::Sha256Sum(path));
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    EXPECT_EQ(testing::ReadFile(rows[2][4]), site.files["att.pdf"]);
    EXPECT_EQ(ModeOf(keepFolder()), 0700u);
    // Nothing else lies in the folder: no working file is left.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(keepFolder())) ++entries;
    EXPECT_EQ(entries, 3u);
}

TEST_F(Reprint, ToolPrintsTheSecondReportAgainMarkedOnEveryPage) {
    ASSERT_EQ(run(), kExitCompleted) << out.str();
    ASSERT_EQ(cups().waitForCompletedJobs(3).size(), 3u) << cups().errorLog();
    const auto [item, job] = secondReport();
    const int requestsBefore = requests;
    const Table runsBefore = Rows(site.journalPath(), "SELECT * FROM runs");
    const Table itemsBefore = Rows(site.journalPath(), "SELECT * FROM items");

    ASSERT_EQ(tool({"reprint", item, "--wait", "30"}), 0) << output;
    const std::vector<int> jobs = cups().waitForCompletedJobs(4);
    ASSERT_EQ(jobs.size(), 4u) << cups().errorLog();
    const int reprintJob = jobs.back();
    EXPECT_NE(output.find("as job " + std::to_string(reprintJob)), std::string::npos) << output;
    EXPECT_NE(
        output.find("Print job " + std::to_string(reprintJob) + " on " + queue() + ": completed"),
        std::string::npos)
        << output;
    EXPECT_EQ(cups().jobAttribute(reprintJob, "job-name"), "Vastrel reprint of job " + job);

    // The same pages as the original, each with the mark.
    const std::string original = site.folder / "original.pdf";
    const std::string again = site.folder / "again.pdf";
    testing::WriteFile(original, cups().jobBytes(std::stoi(job)));
    testing::WriteFile(again, cups().jobBytes(reprintJob));
    EXPECT_EQ(PdfPages(original), 2);
    EXPECT_EQ(PdfPages(again), 2);
    const std::string text = PdfText(again);
    EXPECT_NE(text.find("Report two"), std::string::npos) << text;
    EXPECT_NE(text.find("Second page"), std::string::npos) << text;
    EXPECT_EQ(Occurrences(text, "Reprint of " + firstPrinted(item)), 2u) << text;
    EXPECT_EQ(Occurrences(PdfText(original), "Reprint of"), 0u);

    // Its own row, linked to the original; no run, no item, no request to the server.
    EXPECT_EQ(Rows(site.journalPath(),
                   "SELECT item_id, account, printer, copies, job_id, job_state, outcome "
                   "FROM reprints"),
              (Table{{item, CurrentAccount(), queue(), "1", std::to_string(reprintJob), "completed",
                      "accepted"}}));
    EXPECT_EQ(Rows(site.journalPath(), "SELECT * FROM runs"), runsBefore);
    EXPECT_EQ(Rows(site.journalPath(), "SELECT * FROM items"), itemsBefore);
    EXPECT_EQ(requests, requestsBefore);

    // show tells for every printed document whether it can be printed again, and the reprint.
    ASSERT_EQ(tool({"show", "1"}), 0) << output;
    EXPECT_EQ(Occurrences(output, "can be printed again until "), 3u) << output;
    EXPECT_NE(output.find("REPRINT"), std::string::npos) << output;
}

TEST_F(Reprint, ToolTakesAnotherQueueAndCopies) {
    ASSERT_EQ(run(), kExitCompleted) << out.str();
    ASSERT_EQ(cups().waitForCompletedJobs(3).size(), 3u) << cups().errorLog();
    const std::string attachment =
        Rows(site.journalPath(), "SELECT id FROM items WHERE kind = 'attachment'").at(0).at(0);
    ASSERT_EQ(tool({"reprint", attachment, "--printer", queue(), "--copies", "2", "--wait", "0"}),
              0)
        << output;
    const std::vector<int> jobs = cups().waitForCompletedJobs(4);
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(cups().jobAttribute(jobs.back(), "copies"), "2");
    const std::string again = site.folder / "again.pdf";
    testing::WriteFile(again, cups().jobBytes(jobs.back()));
    EXPECT_EQ(PdfPages(again), 1);
    const std::string text = PdfText(again);
    EXPECT_NE(text.find("Attachment page"), std::string::npos) << text;
    EXPECT_EQ(Occurrences(text, "Reprint of " + firstPrinted(attachment)), 1u) << text;

    // Refusals: copies out of range, an item the journal does not hold.
    EXPECT_EQ(tool({"reprint", attachment, "--copies", "0"}), 2) << output;
    EXPECT_EQ(tool({"reprint", "999"}), 1) << output;
    EXPECT_NE(output.find("holds no item 999"), std::string::npos) << output;
}

TEST_F(Reprint, ChangedKeptDocumentIsRefused) {
    ASSERT_EQ(run(), kExitCompleted) << out.str();
    ASSERT_EQ(cups().waitForCompletedJobs(3).size(), 3u) << cups().errorLog();
    const auto [item, job] = secondReport();
    const std::string path =
        Rows(site.journalPath(), "SELECT path FROM kept WHERE item_id = " + item).at(0).at(0);
    std::string bytes = testing::ReadFile(path);
    bytes[bytes.size() / 2] ^= 1;
    testing::WriteFile(path, bytes);

    EXPECT_EQ(tool({"reprint", item}), 1) << output;
    EXPECT_NE(output.find("no longer matches the SHA-256"), std::string::npos) << output;
    EXPECT_EQ(cups().allJobs().size(), 3u);
    EXPECT_TRUE(Rows(site.journalPath(), "SELECT * FROM reprints").empty());
    // No working copy stays behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(keepFolder())) ++entries;
    EXPECT_EQ(entries, 3u);
}

TEST_F(Reprint, KeepDaysZeroKeepsNothingAndRemovesWhatWasKept) {
    ASSERT_EQ(run("printKeepDays=0\r\n"), kExitCompleted) << out.str();
    ASSERT_EQ(cups().waitForCompletedJobs(3).size(), 3u) << cups().errorLog();
    EXPECT_TRUE(kept().empty());
    EXPECT_FALSE(fs::exists(keepFolder()));
    const auto [item, job] = secondReport();
    EXPECT_EQ(tool({"reprint", item}), 1) << output;
    EXPECT_NE(output.find("was not kept"), std::string::npos) << output;

    // Kept by a run that keeps, then dropped by the next run that keeps nothing.
    ASSERT_EQ(run(), kExitCompleted) << out.str();
    ASSERT_EQ(kept().size(), 3u);
    site.commands = "";
    ASSERT_EQ(run("printKeepDays=0\r\n"), kExitCompleted) << out.str();
    for (const auto& row : kept()) EXPECT_EQ(row[5], "0");
    EXPECT_TRUE(fs::is_empty(keepFolder()));
}

// Why the mark is drawn into a copy: the print system's page-label option reaches a queue that
// takes the PDF as it is only as an option, and the document it receives carries no mark.
TEST_F(Reprint, PageLabelOptionLeavesTheQueuesDocumentUnmarked) {
    const std::string pdf = site.folder / "page.pdf";
    testing::WriteFile(pdf, testing::MakeTestPdf("Plain page"));
    ASSERT_EQ(testing::RunTool("lp -d " + queue() + " -o page-label=" +
                               testing::Quote("Reprint of 2026-01-01 08:00:00") + " " +
                               testing::Quote(pdf))
                  .status,
              0);
    const std::vector<int> jobs = cups().waitForCompletedJobs(1);
    ASSERT_EQ(jobs.size(), 1u) << cups().errorLog();
    EXPECT_NE(cups().jobBackendArguments(jobs[0])["options"].find("page-label"), std::string::npos);
    EXPECT_EQ(cups().jobBytes(jobs[0]), testing::ReadFile(pdf));
    const std::string printed = site.folder / "printed.pdf";
    testing::WriteFile(printed, cups().jobBytes(jobs[0]));
    EXPECT_EQ(PdfText(printed).find("Reprint of"), std::string::npos);
}

// The keeping time, with a clock of the test's own: a document stays for its days, then its
// file goes and its row says when; a reprint then says when it was pruned.
TEST(PrintKeepTime, PrunesAfterTheKeepingDaysAndSaysWhen) {
    testing::TempFolder folder;
    const std::string journalPath = folder / "journal.sqlite";
    DeliveryJournal journal(journalPath, SqliteDatabase::Mode::ReadWrite);
    const int64_t run = journal.beginRun("server");
    JournalItem item;
    item.kind = kItemPrint;
    item.printer = "queue";
    item.jobId = 41;
    const int64_t row = journal.addItem(run, item);

    auto now = std::chrono::system_clock::now();
    const WallClock clock = [&now] { return now; };
    PrintKeep keep(folder / "printed", 7, clock);
    ASSERT_TRUE(keep.prepare(journal));
    Result<std::unique_ptr<KeptWriter>> writer = keep.begin();
    ASSERT_TRUE(writer) << writer.error().message;
    (*writer)->write("%PDF-1.4 kept", 13);
    ASSERT_TRUE(keep.finish(journal, **writer, row, "41"));
    const std::optional<KeptDocument> kept = KeptDocumentOfItem(journal, row);
    ASSERT_TRUE(kept);
    EXPECT_EQ(testing::ReadFile(kept->path), "%PDF-1.4 kept");

    struct Case {
        int days;
        bool stays;
    };
    for (const Case& c : {Case{6, true}, Case{8, false}}) {
        SCOPED_TRACE(c.days);
        now += std::chrono::hours(24) * (c.days == 6 ? 6 : 2);
        PrintKeep later(folder / "printed", 7, clock);
        ASSERT_TRUE(later.prepare(journal));
        EXPECT_EQ(fs::exists(kept->path), c.stays);
        EXPECT_EQ(later.pruned(), c.stays ? 0 : 1);
        EXPECT_EQ(KeptDocumentOfItem(journal, row)->prunedAt.has_value(), !c.stays);
    }
    EXPECT_EQ(Rows(journalPath, "SELECT pruned_at FROM kept")[0][0], JournalUtcText(now));

    ReprintServices services;
    services.submit = [](const std::string&, const std::string&, int,
                         const std::string&) -> Result<int> {
        ADD_FAILURE() << "a pruned document was submitted";
        return 0;
    };
    const Result<ReprintDone> done = PrintAgain(journal, {row, std::nullopt, 1, "site"}, services);
    ASSERT_FALSE(done);
    EXPECT_NE(
        done.error().message.find("was pruned on " + *KeptDocumentOfItem(journal, row)->prunedAt),
        std::string::npos)
        << done.error().message;
}

}  // namespace
}  // namespace tessaro
