// vastrel-journal run as a program on a journal written by a whole run of the runner.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "JournalTestSupport.h"
#include "control/Main.h"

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
        Platform platform = DefaultPlatform();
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

}  // namespace
}  // namespace tessaro
