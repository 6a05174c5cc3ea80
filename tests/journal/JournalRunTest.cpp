// Whole runs of the runner against the in-process report server, with the real PDF writer
// and the real print-to-file device, and the journal they leave read back with SQL.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>

#include "JournalTestSupport.h"
#include "Log.h"
#include "control/Main.h"
#include "journal/RunJournal.h"

namespace tessaro {
namespace {

using testing::Exists;
using testing::JournalSite;
using testing::Rows;
using testing::Sha256Sum;
using testing::WriteFile;

// A one-page PDF as a server would attach it.
constexpr const char kAttachment[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

// Runs the whole program in this process. The site, with its folder and journal, lasts for the
// whole test, so a second run() finds the journal of the first.
class JournalRun : public ::testing::Test {
protected:
    void SetUp() override {
        site.files["a.bin"] = testing::PatternBytes(5000);
        site.files["att.pdf"] = kAttachment;
        // The length is given because the pixels contain zero bytes: 11 bytes of header and two
        // pixels of 3 bytes make 17. Without it the string would end at the first zero.
        site.files["logo.ppm"] = std::string("P6\n2 1\n255\n\xff\0\0\0\xff\0", 17);
        // The data begins like a PNG file and is broken after the signature, so the download
        // succeeds and the picture is refused only when it is decoded.
        site.files["bad.png"] = "\x89PNG\r\n\x1a\n broken";
    }

    int run(const std::string& extra = "") {
        // Only the log of the latest run is kept, so a check that a line is missing speaks of that
        // run alone.
        out.str("");
        RunDevices platform = DefaultRunDevices();
        // The PDF file is not sent to a printer: the printer's name is noted and 0 is returned, so
        // the run goes on as after a print that worked.
        platform.submitPdfFile = [this](const std::string& printer, const std::string&) {
            submitted.push_back(printer);
            return tessaro::Result<int>(0);
        };
        // The waits between attempts are skipped, so tests with retries do not take real time.
        platform.pause = [](std::chrono::milliseconds) {};
        return RunTessaro({site.runDescription(extra)}, out, err, std::move(platform));
    }

    std::string url(const std::string& name) { return site.http.url("/files/" + name); }

    // Must be declared before inSite, which takes its path from the site's folder.
    JournalSite site;
    // DownloadFile names paths below the working folder.
    testing::CurrentFolder inSite{site.folder.path()};
    std::ostringstream out, err;
    std::vector<std::string> submitted;
};

TEST_F(JournalRun, EveryItemKindIsRecordedWithItsFileAndWithoutQueries) {
    const uint32_t crc = testing::Crc32Of(site.files["a.bin"]);
    // Each command that makes a row stands here in the order the rows are expected in below. The
    // addresses carry queries, so that the journal can be searched for them afterwards.
    site.commands =
        "openPDF^R1\r\nText^Report^1^1\r\nclosePDF\r\n"
        "openFile^H1\r\nwriteData^MSH|^~\\&|LAB\r\ncloseFile\r\n"
        "DownloadFile^" +
        url("a.bin?token=abc") + "^a.bin^" + std::to_string(crc) +
        "\r\n"
        "DownloadFile^" +
        url("missing.bin?x=1") +
        "^b.bin^0\r\n"
        "PDFReport^" +
        url("att.pdf?key=zz") +
        "^0\r\n"
        "Image^" +
        url("logo.ppm?sig=1") +
        "^1^1^1^1\r\n"
        "Image^" +
        url("bad.png") +
        "^1^1^1^1\r\n"
        "closeBatch^B77\r\n"
        "openPrinter\r\nText^Page one^1^1\r\nPageBreak\r\nText^Page two^1^1\r\nclosePrinter\r\n";
    ASSERT_EQ(run("printerName=Front Desk\r\noutputFileName=" + site.folder / "printed.pdf" +
                  "\r\njournalFile=" + site.journalPath() + "\r\n"),
              kExitCompleted);
    EXPECT_EQ(out.str().find("Delivery journal"), std::string::npos) << out.str();

    const std::string journal = site.journalPath();
    struct Expected {
        const char* kind;
        std::string path;  // the file named, checked against its bytes; empty: none
        std::string url;
        std::string outcome;
        std::string pages;
    };
    // The addresses are expected without their queries. A failed download names no file, and the
    // attachment and the pictures have no path to check, since they do not stay on disk under a
    // name of their own.
    const std::vector<Expected> expected{
        {"pdf", site.folder / "pdf/R1.pdf", "<null>", "written", "1"},
        {"hl7", site.folder / "data/H1.hl7", "<null>", "written", "<null>"},
        {"download", site.folder / "a.bin", url("a.bin"), "saved", "<null>"},
        {"download", "", url("missing.bin"), "failed", "<null>"},
        {"attachment", "", url("att.pdf"), "printed", "1"},
        {"picture", "", url("logo.ppm"), "decoded", "<null>"},
        {"picture", "", url("bad.png"), "refused", "<null>"},
        {"batch", "", "<null>", "confirmed", "<null>"},
        {"print", site.folder / "printed.pdf", "<null>", "written", "2"},
    };
    const auto rows =
        Rows(journal,
             "SELECT kind, path, url, outcome, pages, size, sha256, run_id FROM items ORDER BY id");
    // The loop below uses the same index for both lists, so a different number of rows has to end
    // the test here.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].kind + std::string(" ") + rows[i][2]);
        EXPECT_EQ(rows[i][0], expected[i].kind);
        EXPECT_EQ(rows[i][2], expected[i].url);
        // Only the start of the outcome is compared, since a row may add details after the word,
        // for example why a picture was refused.
        EXPECT_EQ(rows[i][3].substr(0, expected[i].outcome.size()), expected[i].outcome);
        EXPECT_EQ(rows[i][4], expected[i].pages);
        EXPECT_EQ(rows[i][7], "1");
        if (!expected[i].path.empty()) {
            EXPECT_EQ(rows[i][1], expected[i].path);
            ASSERT_TRUE(Exists(expected[i].path));
            // Size and hash are worked out again from the file on disk, so the row is compared
            // with what was really delivered.
            EXPECT_EQ(rows[i][5], std::to_string(testing::ReadFile(expected[i].path).size()));
            EXPECT_EQ(rows[i][6], Sha256Sum(expected[i].path));
        }
    }
    // The attachment's bytes are kept as a hash: its temporary file is gone.
    WriteFile(site.folder / "att.copy", kAttachment);
    // The hash is compared with that of a copy made from the bytes the server sent. The printer is
    // the one named in the run description, and the row counts one copy.
    EXPECT_EQ(
        Rows(journal,
             "SELECT sha256, crc_got, printer, copies FROM items WHERE kind = 'attachment'")[0],
        (std::vector<std::string>{Sha256Sum(site.folder / "att.copy"),
                                  std::to_string(testing::Crc32Of(kAttachment)), "Front Desk",
                                  "1"}));
    // The CRC the command asked for and the one computed from the bytes are kept in separate
    // columns; for a download that was accepted they agree.
    EXPECT_EQ(Rows(journal, "SELECT crc_asked, crc_got FROM items WHERE path LIKE '%/a.bin'")[0],
              (std::vector<std::string>{std::to_string(crc), std::to_string(crc)}));
    // No earlier run confirmed this batch, so repeat_of_run is null.
    EXPECT_EQ(
        Rows(journal,
             "SELECT batch_id, attempts, answer, repeat_of_run FROM items WHERE kind = 'batch'")[0],
        (std::vector<std::string>{"B77", "1", "confirmed", "<null>"}));

    // The run row: finished, its statistics and the server host alone.
    EXPECT_EQ(Rows(journal,
                   "SELECT ended IS NOT NULL, exit_status, pages_printed, hl7_files, pdf_files, "
                   "server_host, retries FROM runs")[0],
              (std::vector<std::string>{"1", "0", "2", "1", "1",
                                        "127.0.0.1:" + std::to_string(site.http.port()), "0"}));

    // No secret and no query anywhere in the file, WAL included.
    for (const char* suffix : {"", "-wal"}) {
        // In WAL mode SQLite puts new rows in the "-wal" file first and moves them to the main
        // file later, so a search of the main file alone could miss them.
        const std::string bytes = testing::ReadFile(journal + suffix);
        EXPECT_EQ(bytes.find(JournalSite::kPassword), std::string::npos) << suffix;
        for (const char* query : {"token=abc", "key=zz", "sig=1", "site=1", "x=1"})
            EXPECT_EQ(bytes.find(query), std::string::npos) << query << suffix;
    }
    EXPECT_EQ(out.str().find("Delivery journal"), std::string::npos) << out.str();
}

// An answer outside 2xx is an error page, never the file: a download keeps what was at its
// target, a picture or an attachment counts as not downloaded, and the journal says so.
TEST_F(JournalRun, ErrorPageIsAFailedDownloadForEveryKind) {
    // The server answers with the status named in the path, and its page has a body, so a client
    // that looked only at the body would store the page as the file.
    site.http.server().Get(R"(/page/(\d+))", [](const httplib::Request& req,
                                                httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("<html>" + std::string(req.matches[1]) + " Not Found</html>", "text/html");
    });
    const std::string page = site.http.url("/page/404");
    // The target exists before the run, which shows that a failed download does not empty or
    // remove it.
    WriteFile(site.folder / "kept.bin", "the file from yesterday");
    site.commands = "DownloadFile^" + page + "^kept.bin\r\nImage^" + page +
                    "^1^1^1^1\r\nPDFReport^" + page + "^0\r\n";
    // A failed download does not make the run fail: it still ends with the exit code of a
    // completed run.
    ASSERT_EQ(run(), kExitCompleted);
    EXPECT_EQ(testing::ReadFile(site.folder / "kept.bin"), "the file from yesterday");
    EXPECT_EQ(testing::CountOccurrences(out.str(), "with HTTP status 404: nothing is stored as "),
              3)
        << out.str();
    // The error page was not handed to the printer as if it were the attachment.
    EXPECT_TRUE(submitted.empty());
    EXPECT_EQ(Rows(site.journalPath(), "SELECT kind, outcome FROM items ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"download", "failed"},
                                                     {"picture", "not downloaded"},
                                                     {"attachment", "download failed"}}));
}

// A picture's row is written with the next row of the run (its document's): rows keep the
// order of the commands, and the pictures after the last document, however many, are written
// by the run's end.
TEST_F(JournalRun, PictureRowsAreWrittenInOrderWithTheirDocumentOrAtTheEnd) {
    const std::string picture = "Image^" + url("logo.ppm") + "^1^1^1^1\r\n";
    // Two pictures, one HL7 file and 70 more pictures make 73 rows, with the HL7 row third, at
    // index 2. If the pictures waited until the end of the run, it would be first.
    std::string commands = picture + picture + "openFile^H4\r\nwriteData^x\r\ncloseFile\r\n";
    for (int n = 0; n < 70; ++n) commands += picture;
    site.commands = commands;
    ASSERT_EQ(run(), kExitCompleted);
    const auto rows = Rows(site.journalPath(), "SELECT kind, outcome FROM items ORDER BY id");
    ASSERT_EQ(rows.size(), 73u);
    EXPECT_EQ(rows[2], (std::vector<std::string>{"hl7", "written"}));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == 2) continue;
        EXPECT_EQ(rows[i], (std::vector<std::string>{"picture", "decoded"})) << i;
    }
    // The pictures still waiting at the end are written and the run row is closed as well.
    EXPECT_EQ(Rows(site.journalPath(), "SELECT ended IS NOT NULL FROM runs")[0][0], "1");
}

TEST_F(JournalRun, RepeatedBatchIsLoggedRecordedAndStillSent) {
    site.commands = "closeBatch^B9\r\n";
    ASSERT_EQ(run(), kExitCompleted);
    EXPECT_EQ(out.str().find("already confirmed"), std::string::npos);
    // The same commands run again on the same journal. The earlier receipt gives a log line but
    // does not hold back the new one, so the server counts two.
    ASSERT_EQ(run(), kExitCompleted);
    EXPECT_EQ(site.receipts, 2);
    // The journal's time is turned into local time, because that is how the log line shows it.
    const std::string at = Rows(
        site.journalPath(), "SELECT datetime(at, 'localtime') FROM items WHERE run_id = 1")[0][0];
    EXPECT_NE(out.str().find("Batch B9 was already confirmed on " + at + " (run 1)\n"),
              std::string::npos)
        << out.str();
    // The second row names the run that confirmed the batch first, so a repeat can be traced
    // without the log.
    EXPECT_EQ(Rows(site.journalPath(), "SELECT run_id, repeat_of_run FROM items ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "<null>"}, {"2", "1"}}));
}

// The receipt answer is kept up to its first 200 bytes, never ending inside a character.
TEST_F(JournalRun, ReceiptAnswerIsCutAtACharacterBoundary) {
    // "confirmed " and 189 letters make 199 bytes, and the next character takes bytes 200 and 201.
    // A cut at exactly 200 would keep half of it, so the answer must end at 199.
    site.receiptAnswer = "confirmed " + std::string(189, 'a') + "\xC3\xA9\xC3\xA9";
    site.commands = "closeBatch^B5\r\n";
    ASSERT_EQ(run(), kExitCompleted);
    EXPECT_EQ(Rows(site.journalPath(), "SELECT answer FROM items WHERE kind = 'batch'")[0][0],
              "confirmed " + std::string(189, 'a'));
}

TEST_F(JournalRun, RetriesAreCountedAndOldRunsPruned) {
    // Two answers ask for a retry, one in capitals and one in small letters, and both are
    // understood. The commands come with the third request, hence the 2 in the retries column.
    site.retryAnswers = {"RETRY^0\r\n", "retry^0\r\n"};
    site.commands = "openFile^H2\r\nwriteData^x\r\ncloseFile\r\n";
    ASSERT_EQ(run(), kExitCompleted);
    {
        // The database is closed at the end of this block, before the next run opens the same
        // journal.
        SqliteDatabase db(site.journalPath(), SqliteDatabase::Mode::ReadWrite);
        // The run is made 800 days old, which lies between the two limits tried below: 800 is less
        // than 1000 and more than 730.
        db.exec("UPDATE runs SET started = datetime('now', '-800 days')");
    }
    // Kept for 1000 days: the old run stays; for the default 730 days it goes with its items.
    ASSERT_EQ(run("JournalKeepDays=1000\r\n"), kExitCompleted);
    EXPECT_EQ(Rows(site.journalPath(), "SELECT id, retries FROM runs ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "2"}, {"2", "0"}}));
    // Without the setting the limit is 730 days, so run 1 goes. Its items must go too, which is
    // why the items table is asked and not the runs.
    ASSERT_EQ(run(), kExitCompleted);
    EXPECT_EQ(Rows(site.journalPath(), "SELECT DISTINCT run_id FROM items ORDER BY run_id"),
              (std::vector<std::vector<std::string>>{{"2"}, {"3"}}));
    EXPECT_EQ(Rows(site.journalPath(), "PRAGMA user_version")[0][0],
              std::to_string(DeliveryJournal::kSchemaVersion));
    EXPECT_EQ(Rows(site.journalPath(), "PRAGMA journal_mode")[0][0], "wal");
}

// A journal that cannot be used gives one line and the run delivers as without it.
TEST_F(JournalRun, UnusableJournalNeverStopsDelivery) {
    struct Case {
        const char* name;
        std::function<std::string(const JournalSite&)> prepare;  // the journalFile value
        const char* reason;
    };
    const std::vector<Case> cases{
        {"missing folder",
         [](const JournalSite& s) { return s.folder / "no/such/folder/j.sqlite"; },
         "unable to open database file"},
        {"not a database",
         [](const JournalSite& s) {
             // The file has the size of a database page but not the header of one, so it is turned
             // down when it is read, not when it is opened.
             WriteFile(s.folder / "junk.sqlite", std::string(4096, 'x'));
             return s.folder / "junk.sqlite";
         },
         "file is not a database"},
        {"newer schema",
         [](const JournalSite& s) {
             // This is a real database whose schema number is higher than the program's. It must
             // be left alone, since the layout of its tables is not known.
             SqliteDatabase db(s.folder / "newer.sqlite", SqliteDatabase::Mode::ReadWrite);
             db.exec("PRAGMA user_version=99");
             return s.folder / "newer.sqlite";
         },
         "newer version"},
        // The journal's name is opened as named, never through a link.
        {"link to a missing path",
         [](const JournalSite& s) {
             // The link points to a file that does not exist. Following it would create the
             // journal there, which the checks after the loop look for. EXPECT is used because the
             // lambda returns a value.
             EXPECT_EQ(::symlink((s.folder / "elsewhere.sqlite").c_str(),
                                 (s.folder / "link.sqlite").c_str()),
                       0);
             return s.folder / "link.sqlite";
         },
         "a symbolic link, which is never followed"},
        {"link to /dev/null",
         [](const JournalSite& s) {
             EXPECT_EQ(::symlink("/dev/null", (s.folder / "null.sqlite").c_str()), 0);
             return s.folder / "null.sqlite";
         },
         "a symbolic link, which is never followed"},
        {"a device", [](const JournalSite&) { return std::string("/dev/null"); },
         "not a regular file"},
    };
    // The batch commands are in the list as well, because closeBatch asks the journal about
    // earlier receipts and must also work when there is none.
    site.commands = "openFile^H3\r\nwriteData^x\r\ncloseFile\r\nclosebatch^B1\r\ncloseBatch^B2\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((site.folder / "data/H3.hl7").c_str());
        // The key is in capitals here and "journalFile" in other tests: its case does not matter.
        ASSERT_EQ(run("JOURNALFILE=" + c.prepare(site) + "\r\n"), kExitCompleted);
        const std::string log = out.str();
        const size_t line = log.find("Delivery journal unavailable: ");
        ASSERT_NE(line, std::string::npos) << log;
        // The search starts at the journal's own line, so the same words earlier in the log do not
        // count.
        EXPECT_NE(log.find(c.reason, line), std::string::npos) << log;
        // The trouble is reported once for a run, however many rows could not be written
        // afterwards.
        EXPECT_EQ(log.find("Delivery journal unavailable", line + 1), std::string::npos);
        // The file of the case before was removed ahead of the run, so this one was made without a
        // journal.
        EXPECT_TRUE(Exists(site.folder / "data/H3.hl7"));
        EXPECT_NE(log.find("Number of HL7 Files Created : 1"), std::string::npos);
    }
    EXPECT_FALSE(Exists(site.folder / "elsewhere.sqlite"));
    EXPECT_FALSE(Exists(site.folder / "elsewhere.sqlite-wal"));
}

// A download whose first answer failed its CRC journals the bytes of the attempt that was
// accepted, which are the bytes now in the file.
TEST_F(JournalRun, RetriedDownloadJournalsTheAcceptedAttempt) {
    // The refused answer is longer than the accepted one, 300000 bytes against 250000, so bytes
    // left over from the first attempt would change both the size and the hash.
    const std::string wrong = testing::PatternBytes(300000, 7);
    const std::string right = testing::PatternBytes(250000, 8);
    std::atomic<int> requests{0};
    site.http.server().Get("/flaky", [&](const httplib::Request&, httplib::Response& res) {
        // Only the first request gets the wrong bytes. The counter is atomic because the server
        // answers on another thread than the test.
        res.set_content(requests++ == 0 ? wrong : right, "application/octet-stream");
    });
    site.commands = "DownloadFile^" + site.http.url("/flaky") + "^r.bin^" +
                    std::to_string(testing::Crc32Of(right)) + "\r\n";
    ASSERT_EQ(run("journalFile=" + site.journalPath() + "\r\n"), kExitCompleted);
    // Exactly two requests: the CRC error led to one more attempt, and the accepted answer ended
    // the download.
    ASSERT_EQ(requests, 2);
    ASSERT_EQ(testing::ReadFile(site.folder / "r.bin"), right);
    EXPECT_EQ(Rows(site.journalPath(), "SELECT outcome, size, sha256, crc_got FROM items")[0],
              (std::vector<std::string>{"saved", std::to_string(right.size()),
                                        Sha256Sum(site.folder / "r.bin"),
                                        std::to_string(testing::Crc32Of(right))}));
}

// The journal records the digest its writer computed of the bytes it wrote and never reads
// the file back: a file that another program replaced after it was written and synced is
// still recorded with the bytes this run delivered (which the verify command then finds
// changed).
TEST(JournalDigest, WrittenBytesAreRecordedNotTheFileFoundLater) {
    testing::TempFolder folder;
    const std::string delivered = "MSH|^~\\&|LAB\r";
    testing::WriteFile(folder / "delivered.copy", delivered);
    // The digest is filled in by hand as a writer would hand it over. Its hash is taken from a
    // separate copy, so it does not depend on the files reported below.
    ContentDigest written;
    written.size = static_cast<int64_t>(delivered.size());
    written.sha256 = Sha256Sum(folder / "delivered.copy");
    written.crc32 = testing::Crc32Of(delivered);
    std::ostringstream out;
    Log log(out, out);
    {
        RunJournal journal(log, folder / "j.sqlite", 30, "http://server/reports");
        ASSERT_TRUE(journal.Available());
        struct Case {
            std::function<void(const std::string&)> report;
        };
        // One entry for each report that carries a digest, so all four ways into the journal are
        // held to the same rule.
        const std::vector<Case> cases{
            {[&](const std::string& path) { journal.Hl7FileWritten(path, written); }},
            {[&](const std::string& path) { journal.PdfFileWritten(path, 1, written); }},
            {[&](const std::string& path) { journal.PrintFileWritten(path, 1, written); }},
            {[&](const std::string& path) {
                journal.FileDownloaded("http://server/f", path, 0, delivered.size(), written);
            }},
        };
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string path = folder / ("file" + std::to_string(i));
            // The file on disk differs from the digest in both size and content. If the journal
            // read the path, the row would show these bytes.
            testing::WriteFile(path, "replaced after it was written");
            cases[i].report(path);
        }
        // A writer that could not compute a digest leaves the row without one.
        journal.Hl7FileWritten(folder / "file0", ContentDigest{});
    }
    // The journal was closed at the end of the block above, so all its rows are written when they
    // are read here.
    const auto rows = Rows(folder / "j.sqlite", "SELECT kind, size, sha256 FROM items ORDER BY id");
    ASSERT_EQ(rows.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i][0]);
        EXPECT_EQ(rows[i][1], std::to_string(delivered.size()));
        EXPECT_EQ(rows[i][2], written.sha256);
    }
    // file0 exists and could be read, yet size and hash are null: without a digest the journal
    // leaves them out and does not work them out from the file.
    EXPECT_EQ(rows[4], (std::vector<std::string>{"hl7", "<null>", "<null>"}));
}

}  // namespace
}  // namespace tessaro
