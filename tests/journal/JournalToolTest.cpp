// vastrel-journal run as a program on a journal written by a whole run of the runner.

#include <gtest/gtest.h>
#include <unistd.h>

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

// The journal holds the bytes the server sent, and names in a command file are often
// Windows-1252, not UTF-8: the JSON output stood on them and the tool ended with an uncaught
// exception instead of printing anything.
TEST(JournalToolJson, BytesThatAreNotUtf8AreReplacedNotFatal) {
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
    const std::string replaced = "/srv/pdf/M\xef\xbf\xbdller.pdf";  // U+FFFD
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
        if (c.args[0] == "runs") EXPECT_EQ(parsed[0]["serverHost"], "reports.example:80\xef\xbf\xbd");
        if (c.args[0] == "show") EXPECT_EQ(parsed["itemList"][0]["path"], replaced);
        if (c.args[0] == "find") EXPECT_EQ(parsed[0]["url"], "http://reports.example/H\xef\xbf\xbdl\xef\xbf\xbdne");
        if (c.args[0] == "verify") EXPECT_EQ(parsed[0]["path"], replaced);
    }
}

}  // namespace
}  // namespace tessaro
