/*
 * Runs the whole program inside the test process through RunTessaro and judges it by exit status,
 * captured output, requests received and files left on disk. A test has keyFile() encipher the
 * server address and login into a key file, has ini() write a run description that names it, and
 * passes that path to run(), which supplies recording devices in place of a printer and a PDF
 * library. The program then fetches its command lines from the test's own HTTP server. The command
 * text and the clock are read while a run is under way, so a test sets them before calling run().
 * Output gathers over several runs in one test, which is why loops empty the streams first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "RecordingDevices.h"
#include "SpoolFolder.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "control/RunState.h"
#include "control/Main.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

TEST(Elapsed, MillisecondDifferenceMayBeNegative) {
    // Seconds and milliseconds are subtracted separately: 12 - 10 = 2 seconds and 100 - 900 = -800
    // milliseconds, together 1.2. Dropping the sign of the millisecond part would give 2.8.
    EXPECT_EQ(FormatGeneral(ElapsedSeconds(10, 900, 12, 100)), "1.2");
    EXPECT_EQ(FormatGeneral(ElapsedSeconds(100, 0, 112, 345)), "12.345");
    EXPECT_EQ(FormatGeneral(ElapsedSeconds(5, 5, 5, 5)), "0");
}

// A run of the whole program against a report server in the test process.
struct ProgramEntry : ::testing::Test {
    // Declared before dir, which is initialised from it; members are initialised in the order of
    // their declaration.
    testing::TempFolder temp{"tessaro-entry"};
    const fs::path dir = temp.path();
    testing::TestHttpServer server;
    // Atomic because the server's handlers count on their own threads while the test thread reads
    // the value.
    std::atomic<int> requests{0};
    std::string commands;
    std::ostringstream out, err;

    void SetUp() override {
        // The handler looks at commands when a request arrives, not when it is registered, so a
        // test can assign new command text between runs without registering the route again.
        server.server().Get("/reports", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content(commands, "text/plain");
        });
    }
    std::string write(const std::string& name, const std::string& content) {
        testing::WriteFile(dir / name, content);
        return (dir / name).string();
    }
    // An empty baseUrl selects the /reports route of the test server; its query string plays no
    // part in choosing the route. Each line is enciphered on its own and the line ends stay plain.
    // The file name is fixed, so a second call in the same test replaces the first key file.
    std::string keyFile(const std::string& baseUrl = "") {
        std::string text;
        for (const std::string& line :
             {"baseURL=" + (baseUrl.empty() ? server.url("/reports?site=1") : baseUrl),
              std::string("username=lab"), std::string("password=s3cret&x=1")})
            text += EncipherLine(line, kDefaultKeyFileCipherKey) + "\r\n";
        return write("site.key", text);
    }
    // Puts the three folders below the temporary folder without creating them, so a test can tell
    // from a missing spool folder that the run ended early. The text in extra comes last and must
    // bring its own line ends.
    std::string ini(const std::string& extra) {
        return write("Brisal.ini", "spoolFileDirectory=" + (dir / "spool").string() +
                                       "\r\nPDFDirectory=" + (dir / "pdf").string() +
                                       "\r\ndataDirectory=" + (dir / "data").string() + "\r\n" +
                                       extra);
    }
    // Builds fresh devices for each call. The printer and PDF records are not handed back, so
    // tests here see a run through its status, out, err and the files it leaves.
    int run(std::vector<std::string> args) {
        RunDevices platform;
        auto printer = std::make_shared<testing::PrinterRecord>();
        auto pdf = std::make_shared<testing::PdfRecord>();
        platform.openPrinter = testing::RecordingPrinterFactory(printer);
        // The lambda holds the shared record by value, so each document the run opens reports into
        // the same record.
        platform.newPdfDocument = [pdf](Log&) {
            return std::make_unique<testing::RecordingPdf>(pdf);
        };
        // Pauses return at once, so a run that waits between steps costs the test no real time.
        platform.pause = [](std::chrono::milliseconds) {};
        platform.now = now;
        return RunTessaro(args, out, err, std::move(platform));
    }

    // The run's clock; none: the steady clock. fakeMinutes drives fakeClock().
    Clock now;
    // Atomic because the server's handlers advance it while the run reads the clock from another
    // thread.
    std::atomic<long> fakeMinutes{0};
    // The returned clock reads fakeMinutes anew at each call, so time stands still until a handler
    // adds to it. It keeps a pointer to the fixture and must not outlive the test.
    Clock fakeClock() {
        return [this] {
            return std::chrono::steady_clock::time_point{} +
                   std::chrono::minutes(fakeMinutes.load());
        };
    }
};

TEST_F(ProgramEntry, WithoutArgumentNothingRuns) {
    EXPECT_EQ(run({}), kExitNoRunDescription);
    EXPECT_EQ(out.str(), "No run description file was named: nothing is run.\n");
    EXPECT_EQ(err.str(), "Usage: Tessaro <run description file>\n");
    EXPECT_EQ(requests, 0);
}

// Options are answered or refused; none is taken for the name of a run description file.
TEST_F(ProgramEntry, OptionsAreNeverReadAsFileNames) {
    struct Case {
        std::string option;
        int status;
        // Compared as the beginning of the output, unlike err, which must match in full. That lets
        // the --version row give just "Tessaro " and leave the number to the pattern below the
        // loop.
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"--help", kExitCompleted, "Usage: Tessaro <run description file>\n", ""},
        {"-h", kExitCompleted, "Usage: Tessaro <run description file>\n", ""},
        {"--version", kExitCompleted, "Tessaro ", ""},
        {"--hlep", kExitNoRunDescription, "Unknown option --hlep: nothing is run.\n",
         "Usage: Tessaro <run description file>\n"},
    };
    for (const Case& c : cases) {
        out.str("");
        err.str("");
        EXPECT_EQ(run({c.option}), c.status) << c.option;
        // A search backwards from position 0 can match nowhere but at the very start, so a result
        // of 0 means that the output begins with c.out.
        EXPECT_EQ(out.str().rfind(c.out, 0), 0u) << c.option << ": " << out.str();
        EXPECT_EQ(err.str(), c.err) << c.option;
        EXPECT_EQ(out.str().find("Cannot read run description file"), std::string::npos)
            << c.option;
    }
    out.str("");
    run({"--version"});
    // regex_match has to cover the whole output, so a further line before or after the version
    // would fail here.
    EXPECT_TRUE(std::regex_match(out.str(), std::regex("Tessaro [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << out.str();
    EXPECT_EQ(requests, 0);
}

TEST_F(ProgramEntry, MissingRunDescriptionEndsBeforeAnythingElse) {
    EXPECT_EQ(run({(dir / "absent.ini").string()}), kExitNoRunDescription);
    EXPECT_NE(out.str().find("Cannot read run description file: "), std::string::npos);
    EXPECT_EQ(out.str().find("Finished parsing ini file options..."), std::string::npos);
    EXPECT_EQ(requests, 0);
    // The spool folder's absence shows that the run ended before it prepared any place to work in.
    EXPECT_FALSE(fs::exists(dir / "spool"));
}

TEST_F(ProgramEntry, UnreadableKeyFileSendsNoRequest) {
    // Two ways to have no key: the empty string leaves a run description without a keyFile line,
    // and the other names a file that does not exist.
    for (const std::string& line : {std::string(""), "keyFile=" + (dir / "absent.key").string()}) {
        out.str("");
        EXPECT_EQ(run({ini(line + "\r\n")}), kExitKeyFileUnreadable) << line;
        EXPECT_EQ(requests, 0);
        EXPECT_EQ(out.str().find("Number of Pages Printed"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "spool"));
    }
}

TEST_F(ProgramEntry, SpoolFileThatCannotBeCreatedSendsNoRequest) {
    // A regular file stands where the spool folder should be, so nothing can be created below it,
    // even when the tests run as root.
    write("notAFolder", "x");
    // Written by hand because ini() would name a usable spool folder. The key file is valid here,
    // so the failure can be put down to the spool folder alone.
    const std::string ini =
        write("Brisal.ini", "spoolFileDirectory=" + (dir / "notAFolder").string() +
                                "\r\nkeyFile=" + keyFile() + "\r\ncopies=1\r\n");
    EXPECT_EQ(run({ini}), kExitSpoolFileUnusable);
    EXPECT_EQ(requests, 0);
    EXPECT_NE(out.str().find("spool"), std::string::npos);
}

TEST_F(ProgramEntry, CompletedRunEndsWithItsStatistics) {
    // Neither line opens a print job, PDF or HL7 file, so the three counters must stay at 0. One
    // line ends in CRLF and the other in a bare LF.
    commands = "nothing^to^do\r\nRect\n";
    EXPECT_EQ(run({ini("keyFile=" + keyFile() + "\r\n")}), kExitCompleted);
    EXPECT_EQ(requests, 1);
    const std::string text = out.str();
    // The expected text stops before the processing time, whose value differs from run to run.
    EXPECT_NE(text.find("Finished parsing ini file options...\nDownloading data...\n"
                        "Finished downloading data...\n"
                        "Number of Pages Printed : 0\nNumber of HL7 Files Created : 0\n"
                        "Number of PDF Files Created : 0\nTotal processing time = "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // Only the delivery journal stays in the spool folder.
    EXPECT_TRUE(testing::SpoolLeftovers(dir / "spool").empty());
    EXPECT_TRUE(fs::exists(dir / "spool/journal.sqlite"));
}

// Every name and text the server chose is outside text: the password in it is masked in
// every line it reaches, debug lines and the PDF library's messages included.
TEST_F(ProgramEntry, PasswordInServerNamedTextsNeverReachesTheLog) {
    // Must stay equal to the password that keyFile() enciphers; otherwise the program would have
    // no reason to mask it and the expected lines would not appear.
    const std::string pw = "s3cret&x=1";
    // Answers each path below /files/ with 404 and a page of HTML, so the cases that fetch from
    // there exercise the failure messages as well.
    server.server().Get(R"(/files/(.*))", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>gone</html>", "text/html");
    });
    struct Case {
        std::string commands;
        std::string shown;  // a line as the log must show it
        // Left empty, it makes keyFile() use its usual address; the last case sets it to put the
        // password into the address itself.
        std::string baseUrl = "";
    };
    const std::string pdf = (dir / "pdf").string();
    const std::string data = (dir / "data").string();
    const std::vector<Case> cases{
        {"openPDF^" + pw, "Opening PDF file: " + pdf + "/********.pdf...\n"},
        {"openPDF^../" + pw, "Refusing PDF file name outside the PDF folder: ../********\n"},
        {"openPDF^" + pw + "\x01",
         "Refusing PDF file name with control characters: ********\\x01\n"},
        {"openFile^" + pw, "Filename = " + data + "/********.tmp\n"},
        {"openFile^../" + pw, "Refusing HL7 file name outside the data folder: ../********\n"},
        {"openFile^" + pw + "\x02",
         "Refusing HL7 file name with control characters: ********\\x02\n"},
        {"DownloadFile^" + server.url("/files/" + pw) + "^" + pw,
         "Downloading link: " + server.url("/files/********") + "\n"},
        {"DownloadFile^" + server.url("/files/a") + "^" + pw,
         "with HTTP status 404: nothing is stored as ********...\n"},
        {"DownloadFile^" + server.url("/files/a") + "^../" + pw,
         "Refusing download path outside the working folder: ../********\n"},
        {"openPrinter^../" + pw,
         "Refusing print file name outside the working folder: ../********\n"},
        {"openPDF^R\r\nFont^" + pw + "^10\r\nText^x^1^1",
         "In ChangeFont for PDF, typeface = ********...\n"},
        {"Image^" + server.url("/files/" + pw + ".png") + "^1^1^1^1",
         "Link = " + server.url("/files/********.png") + "\n"},
        {"", "baseURL = " + server.url("/reports/********") + "\n", server.url("/reports/" + pw)},
    };
    // DownloadFile writes below the working folder.
    testing::CurrentFolder inDir(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands + c.baseUrl);
        commands = c.commands + "\r\n";
        // Without emptying both streams, a line logged by an earlier case could satisfy the search
        // for this one.
        out.str("");
        err.str("");
        // keyFile() rewrites the key file for each case, and debug=1 brings the debug lines under
        // the same checks.
        EXPECT_EQ(run({ini("debug=1\r\nkeyFile=" + keyFile(c.baseUrl) + "\r\n")}), kExitCompleted);
        EXPECT_NE(out.str().find(c.shown), std::string::npos) << out.str();
        // Looks for the first part of the password, so a copy that was cut short or escaped after
        // "s3cret" is caught too.
        EXPECT_EQ(out.str().find("s3cret"), std::string::npos) << out.str();
        EXPECT_EQ(err.str().find("s3cret"), std::string::npos) << err.str();
    }
}

// A server that drips its command file is cut at commandDownloadMinutes, and nothing of what
// arrived runs; the clock here moves five minutes with each piece the server sends.
TEST_F(ProgramEntry, CommandFileThatDripsPastItsTimeLimitRunsNothing) {
    now = fakeClock();
    constexpr int kPieces = 8;
    server.server().Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
        // Made anew for each request, so both cases start from piece 1. It is shared with the
        // provider because the server calls that after this handler has returned.
        auto sent = std::make_shared<int>(0);
        res.set_chunked_content_provider(
            "text/plain", [this, sent](size_t, httplib::DataSink& sink) {
                if (*sent == kPieces) {
                    sink.done();
                    return true;
                }
                // Eight pieces at five minutes each bring the clock to 40 minutes: past the 15
                // minutes of the first case, within the 60 of the second.
                fakeMinutes += 5;
                const std::string name = "H" + std::to_string(++*sent);
                // Each piece is a complete set of commands that creates one file. Had the run
                // carried out what arrived before the cut, H1.hl7 would exist.
                const std::string piece = "openFile^" + name + "\r\nwriteData^x\r\ncloseFile\r\n";
                return sink.write(piece.data(), piece.size());
            });
    });
    struct Case {
        const char* extra;
        int status;
        int hl7Files;
    };
    const Case cases[] = {
        {"", kExitSpoolFileUnusable, 0},  // 15 minutes: cut
        {"commandDownloadMinutes=60\r\n", kExitCompleted, kPieces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        // Files and clock go back to the start, so that one case's files are not counted in the
        // next and its minutes do not use up the next one's limit.
        fs::remove_all(dir / "data");
        fakeMinutes = 0;
        out.str("");
        EXPECT_EQ(run({ini(std::string("fileExt=hl7\r\nformat=H\r\n") + c.extra +
                           "keyFile=" + keyFile(server.url("/drip?site=1")) + "\r\n")}),
                  c.status)
            << out.str();
        int files = 0;
        for (int i = 1; i <= kPieces; ++i)
            files += fs::exists(dir / ("data/H" + std::to_string(i) + ".hl7")) ? 1 : 0;
        EXPECT_EQ(files, c.hl7Files) << out.str();
        // Checks both directions: the message about the time limit must appear when no files are
        // expected and must be absent when all eight are.
        EXPECT_EQ(out.str().find("(commandDownloadMinutes): spool file ") != std::string::npos,
                  c.hl7Files == 0)
            << out.str();
        EXPECT_TRUE(testing::SpoolLeftovers(dir / "spool").empty());
    }
}

// Past maxRunMinutes no further command starts; the run ends with its statistics and leaves
// its lock behind for the next run. The clock here moves half an hour with each download.
TEST_F(ProgramEntry, RunPastMaxRunMinutesStartsNoFurtherCommand) {
    now = fakeClock();
    std::atomic<int> downloads{0};
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        ++downloads;
        // The first download moves the clock to 30 minutes and the second to 60. Reaching the
        // limit exactly is enough to stop, so the third never starts and downloads stays at 2.
        fakeMinutes += 30;
        res.set_content("bytes", "application/octet-stream");
    });
    commands.clear();
    for (int i = 1; i <= 5; ++i)
        commands += "DownloadFile^" + server.url("/slow") + "^f" + std::to_string(i) + ".bin\r\n";
    // Placed after the downloads, so a missing H1.hl7 proves that the later commands were dropped
    // too, not just the next download.
    commands += "openFile^H1\r\nwriteData^x\r\ncloseFile\r\n";
    testing::CurrentFolder inDir(dir);
    EXPECT_EQ(
        run({ini("maxRunMinutes=60\r\nfileExt=hl7\r\nformat=H\r\nkeyFile=" + keyFile() + "\r\n")}),
        kExitCompleted);
    inDir.restore();
    const std::string text = out.str();
    EXPECT_EQ(downloads, 2) << text;
    EXPECT_NE(text.find("The run has taken longer than 60 minutes (maxRunMinutes): command line 3 "
                        "and those after it are not run.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Number of HL7 Files Created : 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Total processing time = "), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "data/H1.hl7"));
    EXPECT_TRUE(testing::SpoolLeftovers(dir / "spool").empty());
    // The lock is released: the next run goes ahead.
    out.str("");
    // This run uses the same spool folder, and its command downloads nothing, so the clock stays
    // where the first run left it.
    commands = "nothing\r\n";
    EXPECT_EQ(run({ini("keyFile=" + keyFile() + "\r\n")}), kExitCompleted) << out.str();
}

}  // namespace
}  // namespace tessaro
