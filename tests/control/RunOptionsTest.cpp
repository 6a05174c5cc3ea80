#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/RunState.h"
#include "TestFiles.h"
#include "control/RunOptions.h"
#include "control/RunSequence.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// A temporary folder that writes files into itself.
struct TempDir {
    testing::TempFolder folder{"tessaro-control"};
    const fs::path path = folder.path();
    std::string write(const std::string& name, const std::string& content) const {
        const fs::path file = path / name;
        testing::WriteFile(file, content);
        return file.string();
    }
};

struct IniReader : ::testing::Test {
    TempDir dir;
    std::ostringstream out, err;
    Log log{out, err};
    RunState state{log, RunDevices{}};

    void read(const std::string& content) {
        const Result<void> read = ReadIniFile(dir.write("Brisal.ini", content), state);
        ASSERT_TRUE(read) << read.error().message;
    }
};

TEST_F(IniReader, EmptyFileLeavesTheDefaults) {
    read("");
    const RunOptions& o = state.options;
    EXPECT_EQ(o.format, "R");
    EXPECT_EQ(o.version, "2.0");
    EXPECT_EQ(o.partialFlag, "B");
    EXPECT_EQ(o.sortFlag, "S");
    EXPECT_EQ(o.abnormalFlag, "B");
    EXPECT_EQ(o.copies, 1);
    EXPECT_FALSE(o.debug);
    EXPECT_FALSE(o.hl7Terminator);
    EXPECT_EQ(o.printerName, "");
    EXPECT_EQ(out.str(), "");
}

TEST_F(IniReader, AppliesEachLineAsTheFileSays) {
    struct Case {
        std::string content;
        std::string RunOptions::*text;
        std::string expected;
    };
    const Case cases[] = {
        {"  PRINTERNAME =  Lab Printer  \r\n", &RunOptions::printerName, "Lab Printer"},
        {"printerName=\tTabbed\r\n", &RunOptions::printerName, "\tTabbed"},
        {"SpoolFileDirectory=/var/spool/a\n", &RunOptions::spoolFileDirectory, "/var/spool/a"},
        {"format=rp\r\n", &RunOptions::format, "rp"},
        {"format=\r\n", &RunOptions::format, ""},
        {"accountNumber=a=b=c\r\n", &RunOptions::accountNumber, "a=b=c"},
        {"accountNumber=1\r\naccountNumber=2\r\n", &RunOptions::accountNumber, "2"},
        {"accountNumber\r\n", &RunOptions::accountNumber, ""},
        {"=value\r\nunknownKey=1\r\n", &RunOptions::accountNumber, ""},
        {"OUTPUTFILENAME=/tmp/out.pdf", &RunOptions::outputFileName, "/tmp/out.pdf"},
        {"version=3.1\r\n", &RunOptions::version, "3.1"},
        {"accountNumber=" + std::string(1200, 'x') + "\r\n", &RunOptions::accountNumber,
         std::string(999, 'x')},
        {"accountNumber=\xb5\xb0\xe9\r\n", &RunOptions::accountNumber, "\xb5\xb0\xe9"},
        {std::string("accountNumber=a\0b\r\n", 19), &RunOptions::accountNumber,
         std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        RunState fresh{log, RunDevices{}};
        ASSERT_TRUE(ReadIniFile(dir.write("case.ini", c.content), fresh));
        EXPECT_EQ(fresh.options.*c.text, c.expected) << c.content;
    }
}

TEST_F(IniReader, NumbersAndSwitches) {
    struct Case {
        std::string content;
        int copies;
        bool debug;
        bool terminator;
    };
    const Case cases[] = {
        {"copies=3\r\n", 3, false, false},
        {"copies=\r\n", 0, false, false},
        {"copies=\t2 copies\r\n", 2, false, false},
        {"copies=x\r\n", 0, false, false},
        {"debug=0\r\n", 1, true, false},
        {"DEBUG=\r\n", 1, true, false},
        {"HL7Terminator=1\r\n", 1, false, true},
        {"HL7Terminator=1\r\nhl7terminator=0\r\n", 1, false, false},
        {"HL7Terminator=abc\r\n", 1, false, false},
    };
    for (const Case& c : cases) {
        RunState fresh{log, RunDevices{}};
        ASSERT_TRUE(ReadIniFile(dir.write("case.ini", c.content), fresh));
        EXPECT_EQ(fresh.options.copies, c.copies) << c.content;
        EXPECT_EQ(fresh.options.debug, c.debug) << c.content;
        EXPECT_EQ(fresh.options.hl7Terminator, c.terminator) << c.content;
    }
}

TEST_F(IniReader, ServerBoundsTakePositiveNumbersOnly) {
    read("");
    EXPECT_EQ(state.options.maxCommandFileMB, 512);
    EXPECT_EQ(state.options.maxCommandLineMB, 64);
    EXPECT_EQ(state.options.maxReceiptKB, 64);
    EXPECT_EQ(state.options.maxRetryMinutes, 60);
    EXPECT_EQ(state.options.downloadDeadlineMinutes, 15);
    read(
        "MAXCOMMANDFILEMB = 100\r\nmaxCommandLineMB=2\nmaxreceiptkb=8\nMaxRetryMinutes=0\n"
        "downloadDeadlineMinutes=3\n");
    EXPECT_EQ(state.options.maxCommandFileMB, 100);
    EXPECT_EQ(state.options.maxCommandLineMB, 2);
    EXPECT_EQ(state.options.maxReceiptKB, 8);
    EXPECT_EQ(state.options.maxRetryMinutes, 0);
    EXPECT_EQ(state.options.downloadDeadlineMinutes, 3);
    // A bound of nothing, zero or less keeps what was there: no run goes unbounded.
    read(
        "maxCommandFileMB=0\nmaxCommandLineMB=-5\nmaxReceiptKB=lots\nmaxRetryMinutes=-1\n"
        "downloadDeadlineMinutes=\n");
    EXPECT_EQ(state.options.maxCommandFileMB, 100);
    EXPECT_EQ(state.options.maxCommandLineMB, 2);
    EXPECT_EQ(state.options.maxReceiptKB, 8);
    EXPECT_EQ(state.options.maxRetryMinutes, 0);
    EXPECT_EQ(state.options.downloadDeadlineMinutes, 3);
}

// Only a whole number of at least 1 bounds the journal; one below 0 turns pruning off. A
// slip (0, a blank, a word, a number with more behind it) keeps the default instead of
// removing every earlier run.
TEST_F(IniReader, JournalKeepDaysTakesWholeDaysOrOff) {
    const struct {
        const char* value;
        int days;
    } cases[] = {
        {"1", 1},      {"1000", 1000}, {" 45 ", 45}, {"-1", -1},   {"-30", -1},
        {"0", 730},    {"", 730},      {"all", 730}, {"-", 730},   {"12days", 730},
        {"1.5", 730},  {"+3", 730},    {"-0", 730},  {"0x10", 730}, {"99999999999", 2147483647},
    };
    for (const auto& c : cases) {
        RunState fresh{log, RunDevices{}};
        ASSERT_TRUE(ReadIniFile(dir.write("case.ini", std::string("journalKeepDays=") + c.value +
                                                          "\r\n"),
                                fresh));
        EXPECT_EQ(fresh.options.journalKeepDays, c.days) << '"' << c.value << '"';
    }
}

TEST_F(IniReader, SurvivesBinaryAndHugeLines) {
    std::string content = "printerName=P\r\n";
    content += std::string(3 * 1024 * 1024, '\xff') + "\r\n";
    content += std::string("\0\0\0=\0\r\n", 7);
    content += "accountNumber=" + std::string(5 * 1024 * 1024, 'a') + "\n";
    content += "sortFlag=N";
    read(content);
    EXPECT_EQ(state.options.printerName, "P");
    EXPECT_EQ(state.options.accountNumber.size(), 999u);
    EXPECT_EQ(state.options.sortFlag, "N");
}

TEST_F(IniReader, MissingFileOrFolderIsReported) {
    const Result<void> absent = ReadIniFile((dir.path / "absent.ini").string(), state);
    EXPECT_FALSE(absent);
    EXPECT_FALSE(absent.error().message.empty());
    const Result<void> folder = ReadIniFile(dir.path.string(), state);
    EXPECT_FALSE(folder);
    EXPECT_FALSE(folder.error().message.empty());
}

struct Normalize : ::testing::Test {
    TempDir dir;
    std::ostringstream out, err;
    Log log{out, err};
};

TEST_F(Normalize, RemovesOneTrailingSlashButKeepsTheRoot) {
    const std::string base = dir.path.string();
    struct Case {
        std::string in, expected;
    };
    const Case cases[] = {
        {"/", "/"}, {base + "/", base}, {base + "//", base + "/"}, {base, base}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeDirectory(c.in, log), c.expected) << c.in;
}

TEST_F(Normalize, CreatesMissingLevelsOneByOne) {
    log.setDebug(true);
    const std::string target = (dir.path / "a" / "b" / "c").string();
    EXPECT_EQ(NormalizeDirectory(target + "/", log), target);
    EXPECT_TRUE(fs::is_directory(target));
    const std::string text = out.str();
    EXPECT_NE(text.find("folder doesn't exist..."), std::string::npos);
    EXPECT_NE(text.find("  " + (dir.path / "a").string() + " created"), std::string::npos);
    EXPECT_NE(text.find("  " + target + " created"), std::string::npos);
}

TEST_F(Normalize, EmptyPathIsReportedAsMissingAndStaysEmpty) {
    log.setDebug(true);
    EXPECT_EQ(NormalizeDirectory("", log), "");
    EXPECT_EQ(out.str(), "folder doesn't exist...\n");
}

TEST_F(Normalize, ALevelThatIsAFileStopsNothingAndIsNotReported) {
    dir.write("file", "x");
    const std::string target = (dir.path / "file" / "sub").string();
    EXPECT_EQ(NormalizeDirectory(target, log), target);
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace tessaro
