// vastrel-journal run as a program on a journal written by a whole run of the runner.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "JournalTestSupport.h"
#include "TestFiles.h"
#include "control/Main.h"
#include "journal/JournalStore.h"

namespace tessaro {
namespace {

using nlohmann::json;
using testing::JournalSite;

class JournalTool : public ::testing::Test {
protected:
    void SetUp() override {
        site.commands =
            "openPDF^R1\r\nText^Report^1^1\r\nclosePDF\r\n"
            "openFile^H1\r\nwriteData^MSH|LAB\r\ncloseFile\r\ncloseBatch^B7\r\n";
        ini = site.runDescription();
        RunDevices platform = DefaultRunDevices();
        platform.pause = [](std::chrono::milliseconds) {};
        std::ostringstream out, err;
        ASSERT_EQ(RunTessaro({ini}, out, err, std::move(platform)), kExitCompleted) << out.str();
    }

    // Runs the tool with --journal and args; returns its exit status, output in output.
    int tool(std::vector<std::string> args, bool byIni = false) {
        args.insert(args.begin(),
                    {VASTREL_BINARY_DIR "/tools/vastrel-journal", byIni ? "--ini" : "--journal",
                     byIni ? ini : site.journalPath()});
        return testing::RunProgram(args, site.folder / "tool.out", output);
    }

    // As tool(), but a tool that has not ended within a minute is killed and fails the test:
    // a name that leads to a FIFO or a device must never hold it.
    int toolWithin(std::vector<std::string> args) {
        return toolAs(VASTREL_BINARY_DIR "/tools/vastrel-journal", std::move(args));
    }
    // The same with another program that runs the tool (setpriv).
    int toolAs(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        testing::ChildProcess child;
        const std::string file = site.folder / "tool.out";
        if (!child.start(args, testing::ChildOptions().outputInto(file))) return -1;
        const std::optional<testing::ChildEnd> end = child.waitFor(std::chrono::minutes(1));
        if (!end) {
            child.kill();
            ADD_FAILURE() << "the tool did not end";
            return -1;
        }
        output = testing::ReadFile(file);
        return end->code;
    }

    JournalSite site;
    std::string ini;
    std::string output;
};

TEST_F(JournalTool, RunsShowAndFindForPeopleAndScripts) {
    ASSERT_EQ(tool({"runs"}), 0) << output;
    EXPECT_EQ(output.rfind("RUN  STARTED", 0), 0u) << output;
    EXPECT_NE(output.find("completed"), std::string::npos) << output;
    EXPECT_NE(output.find("127.0.0.1:" + std::to_string(site.http.port())), std::string::npos)
        << output;

    // The run description leads to the same journal as the runner's default.
    ASSERT_EQ(tool({"runs", "--json"}, true), 0) << output;
    const json runs = json::parse(output);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["run"], 1);
    EXPECT_EQ(runs[0]["outcome"], "completed");
    EXPECT_EQ(runs[0]["hl7Files"], 1);
    EXPECT_EQ(runs[0]["items"], 3);

    ASSERT_EQ(tool({"runs", "--since", "2999-01-01", "--json"}), 0);
    EXPECT_TRUE(json::parse(output).empty());

    ASSERT_EQ(tool({"show", "1"}), 0) << output;
    EXPECT_NE(output.find(site.folder / "data/H1.hl7"), std::string::npos) << output;
    EXPECT_NE(output.find("batch B7"), std::string::npos) << output;
    ASSERT_EQ(tool({"--json", "show", "1"}), 0) << output;
    const json shown = json::parse(output);
    ASSERT_EQ(shown["itemList"].size(), 3u);
    EXPECT_EQ(shown["itemList"][1]["kind"], "hl7");
    EXPECT_EQ(shown["itemList"][1]["sha256"], testing::Sha256Sum(site.folder / "data/H1.hl7"));

    struct FindCase {
        const char* text;
        std::vector<std::string> kinds;
    };
    for (const FindCase& c : std::vector<FindCase>{{"H1.hl7", {"hl7"}},
                                                   {"B7", {"batch"}},
                                                   {"R1", {"pdf"}},
                                                   {"%", {}},
                                                   {"nothing-like-this", {}}}) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(tool({"find", c.text, "--json"}), 0) << output;
        std::vector<std::string> kinds;
        for (const json& item : json::parse(output)) kinds.push_back(item["kind"]);
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST_F(JournalTool, VerifyReportsMissingAndChangedFiles) {
    ASSERT_EQ(tool({"verify"}), 0) << output;
    EXPECT_NE(output.find("All 2 files are as recorded."), std::string::npos) << output;

    testing::WriteFile(site.folder / "data/H1.hl7", "MSH|LAB|changed\n");
    ::unlink((site.folder / "pdf/R1.pdf").c_str());
    ASSERT_EQ(tool({"verify", "1"}), 1) << output;
    EXPECT_NE(output.find("changed"), std::string::npos) << output;
    ASSERT_EQ(tool({"verify", "--json"}), 1) << output;
    std::map<std::string, std::string> states;
    for (const json& file : json::parse(output)) states[file["path"]] = file["state"];
    EXPECT_EQ(states,
              (std::map<std::string, std::string>{{site.folder / "pdf/R1.pdf", "missing"},
                                                  {site.folder / "data/H1.hl7", "changed"}}));
}

// The journal is read from other folders than the runner's: every file it names is kept
// under its whole name, whatever folder the run was started from, and verify finds it from
// a third folder. Rows of older runners, named relative to a working folder the journal
// does not hold, are reported as such and checked below --base.
TEST(JournalPaths, FilesAreFoundFromAnyFolder) {
    JournalSite site;
    site.files["a.bin"] = testing::PatternBytes(3000);
    const std::string crc = std::to_string(testing::Crc32Of(site.files["a.bin"]));
    site.commands = "openPDF^R1\r\nText^Report^1^1\r\nclosePDF\r\nDownloadFile^" +
                    site.http.url("/files/a.bin") + "^a.bin^" + crc + "\r\n";
    struct Case {
        const char* name;
        std::string workIn;     // the runner's working folder
        std::string pdfFolder;  // PDFDIRECTORY as the run description gives it
        std::string pdfFile;    // where the report's PDF file must land
    };
    std::filesystem::create_directories(site.folder / "work/pdf");
    std::filesystem::create_directories(site.folder / "elsewhere/sub/pdf");
    std::filesystem::create_directories(site.folder / "third");
    const std::vector<Case> cases{
        {"download into the working folder", site.folder / "work", site.folder / "pdf",
         site.folder / "pdf/R1.pdf"},
        {"relative PDF folder", site.folder / "work", "pdf", site.folder / "work/pdf/R1.pdf"},
        {"run started from another folder", site.folder / "elsewhere/sub", "./pdf/../pdf",
         site.folder / "elsewhere/sub/pdf/R1.pdf"},
    };
    int64_t run = 0;
    std::string output;
    auto program = [&](const std::vector<std::string>& args, const std::string& folder) {
        testing::ChildProcess child;
        const std::string file = site.folder / "program.out";
        if (!child.start(args, testing::ChildOptions()
                                   .outputInto(file)
                                   .workIn(folder)
                                   .without("TESSARO_KEYFILE_CIPHER_KEY")))
            return -1;
        const int status = child.wait().code;
        output = testing::ReadFile(file);
        return status;
    };
    const std::string tool = VASTREL_BINARY_DIR "/tools/vastrel-journal";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        const std::string ini =
            site.runDescription("PDFDIRECTORY=" + c.pdfFolder + "\r\nJOURNALFILE=" +
                                site.journalPath() + "\r\n");
        ASSERT_EQ(program({VASTREL_BINARY_DIR "/runner/Tessaro", ini}, c.workIn), 0) << output;
        ASSERT_EQ(program({tool, "--journal", site.journalPath(), "--json", "show",
                           std::to_string(run)},
                          site.folder / "third"),
                  0)
            << output;
        const json shown = json::parse(output);
        std::map<std::string, std::string> paths;
        for (const json& item : shown["itemList"])
            if (!item["path"].is_null()) paths[item["kind"]] = item["path"];
        EXPECT_EQ(paths, (std::map<std::string, std::string>{
                             {"pdf", c.pdfFile}, {"download", c.workIn + "/a.bin"}}));
        ASSERT_EQ(program({tool, "--journal", site.journalPath(), "verify", std::to_string(run)},
                          site.folder / "third"),
                  0)
            << output;
        EXPECT_NE(output.find("All 2 files are as recorded."), std::string::npos) << output;
    }

    // A row of an older runner: the download's name as the server gave it.
    {
        SqliteDatabase db(site.journalPath(), SqliteDatabase::Mode::ReadWrite);
        db.exec("UPDATE items SET path = 'a.bin' WHERE run_id = 1 AND kind = 'download'");
    }
    ASSERT_EQ(program({tool, "--journal", site.journalPath(), "verify", "1"}, site.folder / "third"),
              1)
        << output;
    EXPECT_NE(output.find("no base folder"), std::string::npos) << output;
    EXPECT_NE(output.find("give --base FOLDER"), std::string::npos) << output;
    EXPECT_EQ(output.find("missing"), std::string::npos) << output;
    ASSERT_EQ(program({tool, "--journal", site.journalPath(), "verify", "1", "--base",
                       site.folder / "work"},
                      site.folder / "third"),
              0)
        << output;
}

TEST_F(JournalTool, MistakesGiveUsageStatusAndCreateNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::string absent = site.folder / "absent.sqlite";
    const std::vector<Case> cases{
        {{"show", "99"}, "no run 99"},
        {{"show", "one"}, "not a run number"},
        {{"verify", "42"}, "no run 42"},
        {{"find"}, "find needs a text"},
        {{"runs", "--limit"}, "--limit needs a value"},
        {{"frobnicate"}, "unknown command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(tool(c.args), 2);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
    std::string out;
    EXPECT_EQ(testing::RunProgram({VASTREL_BINARY_DIR "/tools/vastrel-journal", "runs"},
                                  site.folder / "x.out", out),
              2);
    EXPECT_NE(out.find("--journal FILE or --ini RUNFILE"), std::string::npos) << out;
    EXPECT_EQ(testing::RunProgram(
                  {VASTREL_BINARY_DIR "/tools/vastrel-journal", "--journal", absent, "runs"},
                  site.folder / "x.out", out),
              2);
    EXPECT_FALSE(testing::Exists(absent));
}

// Whatever now lies under a recorded name is looked at without following a link and without
// waiting; only a regular file of the recorded size is hashed.
TEST_F(JournalTool, VerifyReadsOnlyRegularFilesOfTheRecordedSize) {
    const std::string hl7 = site.folder / "data/H1.hl7";
    const std::string copy = site.folder / "copy.hl7";
    std::filesystem::copy_file(hl7, copy);
    struct Case {
        const char* name;
        std::function<void()> plant;  // replaces the HL7 file
        const char* state;
    };
    const std::vector<Case> cases{
        {"link to the same bytes", [&] { ASSERT_EQ(::symlink(copy.c_str(), hl7.c_str()), 0); },
         "symbolic link"},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", hl7.c_str()), 0); },
         "symbolic link"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(hl7.c_str(), 0600), 0); }, "not a regular file"},
        {"sparse 10 GB file",
         [&] {
             testing::WriteFile(hl7, "");
             ASSERT_EQ(::truncate(hl7.c_str(), 10LL << 30), 0);
         },
         "changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(hl7.c_str());
        c.plant();
        ASSERT_EQ(toolWithin({"--journal", site.journalPath(), "--json", "verify"}), 1) << output;
        std::map<std::string, std::string> states;
        for (const json& file : json::parse(output)) states[file["path"]] = file["state"];
        EXPECT_EQ(states[hl7], c.state);
        EXPECT_EQ(states[site.folder / "pdf/R1.pdf"], "ok");
    }
    ::unlink(hl7.c_str());
}

TEST_F(JournalTool, JournalThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string fifo = site.folder / "fifo.sqlite";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& journal : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(journal);
        EXPECT_EQ(toolWithin({"--journal", journal, "runs"}), 2);
        EXPECT_NE(output.find("cannot read the journal " + journal + ": not a regular file"),
                  std::string::npos)
            << output;
    }
}

// An auditor's account that may read the journal but not write its folder.
TEST_F(JournalTool, JournalInAFolderThatCannotBeWrittenIsSaidPlainly) {
    // Root writes every folder: the tool then runs as another account (nobody), which may
    // read the copy below but not write its folder.
    const bool root = ::geteuid() == 0;
    testing::TempFolder place;
    ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
    const std::string folder = place / "readonly";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(site.journalPath(), folder + "/journal.sqlite");
    ASSERT_EQ(::chmod((folder + "/journal.sqlite").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.c_str(), root ? 0755 : 0555), 0);
    std::vector<std::string> args{"--journal", folder + "/journal.sqlite", "runs"};
    if (root) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   VASTREL_BINARY_DIR "/tools/vastrel-journal"});
    }
    const int status = root ? toolAs("/usr/bin/setpriv", args) : toolWithin(args);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("its folder " + folder + " cannot be written by this account"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("readonly database"), std::string::npos) << output;
}

// Texts from outside may hold bytes that are not UTF-8 and control bytes: the JSON stays
// valid with every item in it, and the terminal gets them escaped.
TEST_F(JournalTool, TextsThatAreNotUtf8OrHoldControlBytesAreEscaped) {
    {
        SqliteDatabase db(site.journalPath(), SqliteDatabase::Mode::ReadWrite);
        // "B\xFF7" with a colour escape, an answer cut inside "é", a path with a lone byte.
        db.exec(
            "UPDATE items SET batch_id = X'42FF371B5B33316D', answer = X'6F6BC3' "
            "WHERE kind = 'batch'");
        db.exec("UPDATE items SET path = path || X'80' WHERE kind = 'hl7'");
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--json", "show", "1"}, {"--json", "find", "B"}, {"--json", "find", "H1"}}) {
        SCOPED_TRACE(args[1]);
        ASSERT_EQ(tool(args), 0) << output;
        const json parsed = json::parse(output, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << output;
    }
    ASSERT_EQ(tool({"--json", "show", "1"}), 0);
    const json shown = json::parse(output);
    ASSERT_EQ(shown["itemList"].size(), 3u);
    EXPECT_EQ(shown["itemList"][2]["batchId"], "B\\xFF7\x1b[31m");
    EXPECT_EQ(shown["itemList"][2]["answer"], "ok\\xC3");
    EXPECT_EQ(shown["itemList"][1]["path"], site.folder / "data/H1.hl7\\x80");

    ASSERT_EQ(tool({"show", "1"}), 0);
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_NE(output.find("batch B\\xFF7\\x1B[31m"), std::string::npos) << output;
    EXPECT_NE(output.find("H1.hl7\\x80"), std::string::npos) << output;
}

// The journal holds the bytes the server sent, and names in a command file are often
// Windows-1252, not UTF-8: the JSON output stood on them and the tool ended with an uncaught
// exception instead of printing anything. Every command shows them escaped.
TEST(JournalToolJson, BytesThatAreNotUtf8AreEscapedNotFatal) {
    testing::TempFolder folder;
    const std::string journalPath = folder / "journal.sqlite";
    {
        DeliveryJournal journal(journalPath, SqliteDatabase::Mode::ReadWrite);
        const int64_t run = journal.beginRun("reports.example:80\xe9");
        JournalItem item;
        item.kind = kItemPdf;
        item.path = "/srv/pdf/M\xfcller.pdf";
        item.sha256 = "00";
        item.url = "http://reports.example/H\xe9l\xe8ne";
        journal.addItem(run, item);
        journal.finishRun(run, 0, 0, 0, 1, 0.5);
    }
    const std::string escaped = "/srv/pdf/M\\xFCller.pdf";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case& c : std::vector<Case>{{{"runs"}, 0},
                                          {{"show", "1"}, 0},
                                          {{"find", "M"}, 0},
                                          {{"verify"}, 1}}) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args{VASTREL_BINARY_DIR "/tools/vastrel-journal", "--journal",
                                      journalPath, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string output;
        ASSERT_EQ(testing::RunProgram(args, folder / "tool.out", output), c.status) << output;
        const json parsed = json::parse(output);
        if (c.args[0] == "runs") {
            EXPECT_EQ(parsed[0]["serverHost"], "reports.example:80\\xE9");
        }
        if (c.args[0] == "show") {
            EXPECT_EQ(parsed["itemList"][0]["path"], escaped);
        }
        if (c.args[0] == "find") {
            EXPECT_EQ(parsed[0]["url"], "http://reports.example/H\\xE9l\\xE8ne");
        }
        if (c.args[0] == "verify") {
            EXPECT_EQ(parsed[0]["path"], escaped);
        }
    }
}

}  // namespace
}  // namespace tessaro
