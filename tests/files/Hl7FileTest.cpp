// HL7 data files: escapes, terminators, final names, the cause numbers of failed renames,
// and the mends (no write without an open file, names kept inside the data folder, a file
// that lost lines never gets its final name).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <sstream>

#include "FilesTestSupport.h"
#include "commands/ReportContext.h"
#include "commands/Dispatch.h"
#include "files/Hl7File.h"

namespace tessaro {
namespace {

using testing::Exists;
using testing::ListFolder;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

struct EscapeCase {
    std::string text;
    std::string decoded;
};

TEST(DecodeEscapes, DecodesTheThreeCodesAndDropsOtherPercentSigns) {
    // Only the "%" is taken away when no known code follows it. In "a%%94" the first "%" is
    // followed by another "%", so it goes alone, and the second one still starts a code: the
    // result is "a^".
    const EscapeCase cases[] = {
        {"", ""},
        {"no escapes", "no escapes"},
        {"a%94b", "a^b"},
        {"%34quoted%34", "\"quoted\""},
        {"100%37", "100%"},
        {"%3794", "%94"},  // one pass: the "%" made by 37 is not decoded again
        {"%3737", "%37"},
        {"x%41y", "x41y"},  // an unknown code stays, only the "%" goes
        {"end%", "end"},
        {"end%3", "end3"},
        {"%%", ""},
        {"a%%94", "a^"},
        {"%9", "9"},
        {"OBX|1|NM|%94%94|7.2", "OBX|1|NM|^^|7.2"},
        {"\xB5g/l%94\xB0", "\xB5g/l^\xB0"},  // 8-bit bytes pass unchanged
    };
    for (const EscapeCase& c : cases) EXPECT_EQ(DecodeEscapes(c.text), c.decoded) << c.text;
}

TEST(DecodeEscapes, KeepsAtMost999CharactersAfterTheCode) {
    const std::string fits(999, 'x');
    EXPECT_EQ(DecodeEscapes("a%94" + fits + "%94b"), "a^" + fits + "^b");
    // The run after the code is 999 + 2 = 1001 characters long here, so its last two, "yz", are
    // lost. Decoding then resumes at the next "%", which is why the closing "%94b" still gives
    // "^b".
    EXPECT_EQ(DecodeEscapes("a%94" + fits + "yz%94b"), "a^" + fits + "^b");
    // The text before the first "%" is not limited.
    const std::string head(5000, 'h');
    EXPECT_EQ(DecodeEscapes(head + "%94"), head + "^");
}

TEST(FileErrorCause, MapsErrnoToTheCauseNumbers) {
    // Several errno values share one cause number: ENOTDIR, EINVAL and ENAMETOOLONG all give 3,
    // and ENOSPC and EDQUOT both give 13. EXDEV and ENOMEM have little in common and both give 1.
    // The tests below look for these numbers in the "Error renaming file" line.
    const std::pair<int, int> cases[] = {
        {0, 0},       {ENOENT, 2},  {ENOTDIR, 3}, {EINVAL, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},
        {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},   {EROFS, 5},  {EBADF, 6},        {EIO, 10},
        {ENOSPC, 13}, {EDQUOT, 13}, {EXDEV, 1},   {ENOMEM, 1},
    };
    for (const auto& [errnum, cause] : cases) EXPECT_EQ(FileErrorCause(errnum), cause) << errnum;
}

class Hl7FileTest : public ::testing::Test {
protected:
    // The context is built before the body fills in the options, and tests change them again
    // between commands. This works only because the commands read this very options object when
    // they run, not values taken at construction.
    Hl7FileTest() : log(out, out), context(log, RunDevices{}, options) {
        options.dataDirectory = data.path();
        options.fileExt = "hl7";
        log.setDebug(true);
    }

    // The lines go one by one to the same context, so an open file and the counters carry over
    // from one call to the next. A test can therefore stop between writeData and closeFile and
    // look at the folder.
    void Run(std::initializer_list<std::string> lines) {
        for (const std::string& line : lines) DispatchCommand(context, line);
    }
    // Returns the whole log since the fixture was made, or since a test last cleared the stream. A
    // search may thus match a line from an earlier step, and counts include the earlier steps.
    std::string Output() const { return out.str(); }

    // The order of these members matters: the log is built on the stream, and the context on the
    // log and the options. They are destroyed in reverse, so the context goes before the objects
    // it uses.
    TempFolder data;
    std::ostringstream out;
    Log log;
    RunOptions options;
    ReportContext context;
};

TEST_F(Hl7FileTest, EachLineEndsInTheChosenTerminator) {
    const std::pair<bool, std::string> cases[] = {
        {false, "MSH|1\nPID|2\nOBX|3\n"},
        {true, "MSH|1\rPID|2\rOBX|3\r"},
    };
    for (const auto& [terminator, content] : cases) {
        // The option is changed on a live context and takes effect at the next openFile. Both
        // rounds write R1, so the second also replaces the file of the first.
        options.hl7Terminator = terminator;
        // A second "^" field of writeData is not part of the data: "writeData^PID|2^ignored field"
        // writes "PID|2".
        Run({"openFile^R1", "writeData^MSH|1", "writeData^PID|2^ignored field", "writeData^OBX|3",
             "closeFile"});
        EXPECT_EQ(ReadFile(data / "R1.hl7"), content) << terminator;
    }
    // A file that replaces an earlier one of the same name is counted again, so two rounds of R1
    // give 2.
    EXPECT_EQ(context.counters().hl7FilesCreated, 2u);
}

TEST_F(Hl7FileTest, WritesDecodedTextAndKeepsTheWorkingNameUntilClosed) {
    Run({"openFile^R7", "writeData^a%94b%3794"});
    // The file is read while it is still open, so the line must have reached it at writeData and
    // not wait for closeFile. The text shows the single pass: "%37" becomes "%" and the "94" after
    // it stays.
    EXPECT_EQ(ReadFile(data / "R7.tmp"), "a^b%94\n");
    EXPECT_FALSE(Exists(data / "R7.hl7"));
    Run({"closeFile"});
    // Comparing the whole listing also shows that the working name is gone, since closing renames
    // the file and does not copy it.
    EXPECT_EQ(ListFolder(data.path()), std::set<std::string>{"R7.hl7"});
    EXPECT_NE(Output().find("Filename = " + data.path() + "/R7.tmp"), std::string::npos);
}

TEST_F(Hl7FileTest, FinalNameIsTheNameUpToItsFirstDotPlusTheExtension) {
    struct Case {
        std::string name;
        std::string ext;
        std::string finalName;
    };
    // The date part of "R101.20240105" is dropped, and "R102.a.b" is cut at its first dot, not its
    // last. The extension keeps its case, and an empty one still leaves the dot, as in "R103.".
    const Case cases[] = {
        {"R100", "hl7", "R100.hl7"},
        {"R101.20240105", "hl7", "R101.hl7"},
        {"R102.a.b", "HL7", "R102.HL7"},
        {"R103", "", "R103."},
    };
    for (const Case& c : cases) {
        options.fileExt = c.ext;
        Run({"openFile^" + c.name, "writeData^x", "closeFile"});
        EXPECT_EQ(ReadFile(data / c.finalName), "x\n") << c.name;
        EXPECT_FALSE(Exists(data / (c.name + ".tmp"))) << c.name;
    }
    EXPECT_EQ(context.counters().hl7FilesCreated, 4u);
    // The log is not cleared between the cases, so this one search covers all four renames.
    EXPECT_EQ(Output().find("Error renaming file"), std::string::npos);
}

TEST_F(Hl7FileTest, ReplacesAnExistingFinalFile) {
    // The old text is longer than the new on purpose: if the new line were written over it in
    // place, the rest of the old text would still follow "new".
    WriteFile(data / "R5.hl7", "old contents that are longer\n");
    Run({"openFile^R5", "writeData^new", "closeFile"});
    EXPECT_EQ(ReadFile(data / "R5.hl7"), "new\n");
    EXPECT_EQ(context.counters().hl7FilesCreated, 1u);
}

// The rename is made in the folder the working file was made in, and only of the working
// file this run made: a working file that another (killed) run left, or that took the
// working name since, is never delivered and never removed.
TEST_F(Hl7FileTest, OnlyTheWorkingFileThisRunMadeIsDeliveredInItsOwnFolder) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder&)> before;   // before openFile
        std::string open;                               // the name openFile gives
        std::function<void(const TempFolder&)> between;  // between writeData and closeFile
        std::set<std::string> top;                       // the data folder afterwards
        std::string delivered;                           // the HL7 file made, if any
        const char* line;                                // expected in the log, if any
    };
    // The stale file lies in the data folder itself, while the case opens "sub/R9". A rename that
    // dropped the folder part would pick up this file and deliver "stale".
    const auto stale = [](const TempFolder& d) { WriteFile(d / "R9.tmp", "stale\n"); };
    const std::vector<Case> cases{
        {"a name with a folder part", nullptr, "sub/R9", nullptr, {"sub"}, "sub/R9.hl7", nullptr},
        {"a stale working file beside the folder", stale, "sub/R9", nullptr, {"R9.tmp", "sub"},
         "sub/R9.hl7", nullptr},
        {"a working file replaced before closeFile", nullptr, "R9",
         [](const TempFolder& d) {
             // Removing first makes the name stand for another file than the one the run still
             // holds open. The name alone looks unchanged at closeFile, so the file behind it has
             // to be compared.
             std::filesystem::remove(d / "R9.tmp");
             WriteFile(d / "R9.tmp", "put there\n");
         },
         {"R9.tmp", "sub"}, "",
         "Error renaming file : 1 (the working file was replaced by another file)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This removes the data folder too, and the next line makes it again together with "sub",
        // so no case sees the files of the one before.
        std::filesystem::remove_all(data.path());
        std::filesystem::create_directories(data / "sub");
        // The log must start empty for each case, because a delivered case also checks that no
        // rename error is in it.
        out.str("");
        // The counter belongs to the fixture's context and runs on through the cases, so each case
        // compares with its value at the start.
        const unsigned made = context.counters().hl7FilesCreated;
        if (c.before) c.before(data);
        Run({"openFile^" + c.open, "writeData^x"});
        if (c.between) c.between(data);
        Run({"closeFile"});
        EXPECT_EQ(ListFolder(data.path()), c.top);
        if (!c.delivered.empty()) {
            EXPECT_EQ(ReadFile(data / c.delivered), "x\n");
            EXPECT_TRUE(ListFolder(data / "sub") == std::set<std::string>{"R9.hl7"});
            EXPECT_EQ(context.counters().hl7FilesCreated, made + 1);
            EXPECT_EQ(Output().find("Error renaming file"), std::string::npos) << Output();
        } else {
            EXPECT_EQ(context.counters().hl7FilesCreated, made);
        }
        // What stands under a working name that is not this run's own stays as it is.
        const std::string left = c.before ? "stale\n" : c.between ? "put there\n" : "";
        // The first case plants no file, so there is no R9.tmp in the data folder to compare.
        if (!left.empty()) {
            EXPECT_EQ(ReadFile(data / "R9.tmp"), left);
        }
        if (c.line) {
            EXPECT_NE(Output().find(c.line), std::string::npos) << Output();
        }
    }
}

TEST_F(Hl7FileTest, CloseWithoutOpenFileReportsCause2AndTouchesNothing) {
    WriteFile(data / "keep.txt", "k");
    Run({"closeFile"});
    // Cause 2 is what FileErrorCause gives for ENOENT: closing with no file open is reported as a
    // missing file.
    EXPECT_NE(Output().find("Error renaming file : 2 (No such file or directory)\n"),
              std::string::npos);
    EXPECT_EQ(ListFolder(data.path()), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(context.counters().hl7FilesCreated, 0u);
}

TEST_F(Hl7FileTest, RenameOntoAFolderIsReportedAndNotCounted) {
    // A plain file cannot be renamed onto a folder, so closeFile fails at its very last step,
    // after the data was written.
    std::filesystem::create_directories(data / "R4.hl7/inner");
    Run({"openFile^R4", "writeData^x", "closeFile"});
    // The text is that of EISDIR, which is reported under cause 5, beside the access errors of the
    // errno table above.
    EXPECT_NE(Output().find("Error renaming file : 5 (Is a directory)\n"), std::string::npos)
        << Output();
    // After a failed rename the working file stays with its data, unlike an AtomicFile, which
    // removes its working file when the commit fails.
    EXPECT_EQ(ReadFile(data / "R4.tmp"), "x\n");
    EXPECT_EQ(context.counters().hl7FilesCreated, 0u);
}

TEST_F(Hl7FileTest, WriteWithoutOpenFileLogsAndWritesNothing) {
    Run({"writeData^lost line"});
    EXPECT_NE(Output().find("No HL7 file is open: data line not written..."), std::string::npos);
    EXPECT_TRUE(ListFolder(data.path()).empty());

    // A failed open (missing data folder) behaves the same, and closeFile reports it.
    options.dataDirectory = data / "missing";
    Run({"openFile^R1", "writeData^lost", "closeFile"});
    // One of the two lines comes from the write at the top of this test, the other from the write
    // after the failed open.
    EXPECT_EQ(testing::CountOccurrences(Output(), "No HL7 file is open"), 2);
    EXPECT_NE(Output().find("Error renaming file : 2 (No such file or directory)\n"),
              std::string::npos);
    // The missing data folder is not created by openFile; otherwise "missing" would be listed
    // here.
    EXPECT_TRUE(ListFolder(data.path()).empty());
}

TEST_F(Hl7FileTest, RefusesNamesThatLeaveTheDataFolder) {
    // The data folder is put one level down, so that a name that climbs out of it would land in
    // the temporary folder, where the listing below would show it.
    std::filesystem::create_directory(data / "inner");
    options.dataDirectory = data / "inner";
    const std::string outside = data / "escape";
    // The three names leave the folder by a leading "..", by an absolute path, and by a ".." in
    // the middle: "a/../../escape" enters "a", returns, and climbs one level above the data
    // folder. Looking at the start of the name alone would miss the last one.
    for (const std::string& name :
         {std::string("../escape"), outside, std::string("a/../../escape")}) {
        Run({"openFile^" + name, "writeData^x", "closeFile"});
        EXPECT_NE(Output().find("Refusing HL7 file name outside the data folder: " + name),
                  std::string::npos);
    }
    // The full listing shows that no "escape" file was made, under its working name or its final
    // one.
    EXPECT_EQ(ListFolder(data.path()), std::set<std::string>{"inner"});
    EXPECT_TRUE(ListFolder(data / "inner").empty());
    EXPECT_EQ(context.counters().hl7FilesCreated, 0u);
}

TEST_F(Hl7FileTest, OpenWhileOpenAbandonsTheEarlierFileUnderItsWorkingName) {
    // The second openFile neither delivers A nor removes it. The single closeFile belongs to B, so
    // the counter ends at 1 and a1 is found only in A.tmp.
    Run({"openFile^A", "writeData^a1", "openFile^B", "writeData^b1", "closeFile"});
    EXPECT_EQ(ReadFile(data / "A.tmp"), "a1\n");
    EXPECT_EQ(ReadFile(data / "B.hl7"), "b1\n");
    EXPECT_EQ(context.counters().hl7FilesCreated, 1u);
}

TEST_F(Hl7FileTest, FileThatLostLinesToAFullDiskNeverGetsItsFinalName) {
    // The data folder is a full file system: every write fails with ENOSPC.
    testing::FullFolder full(data / "full");
    if (!full.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    options.dataDirectory = data / "full";
    Run({"openFile^R3", "writeData^first", "writeData^second", "closeFile"});
    // Both writes are lost but only one line is logged: the error is reported once for a file, not
    // once for each line.
    EXPECT_EQ(testing::CountOccurrences(Output(), "Error writing HL7 file"), 1);
    // closeFile gives the cause of the failed write, ENOSPC as 13, although the line speaks of
    // renaming.
    EXPECT_NE(Output().find("Error renaming file : 13 (No space left on device)\n"),
              std::string::npos);
    EXPECT_FALSE(Exists(data / "full/R3.hl7"));
    EXPECT_EQ(context.counters().hl7FilesCreated, 0u);

    // The next file, on a disk with room, is whole again.
    options.dataDirectory = data.path();
    // The write error belongs to the file that had it: the same context delivers the next file as
    // usual.
    Run({"openFile^R4", "writeData^ok", "closeFile"});
    EXPECT_EQ(ReadFile(data / "R4.hl7"), "ok\n");
    EXPECT_EQ(context.counters().hl7FilesCreated, 1u);
}

// A link planted in the data folder never carries a write outside it: under the working name
// it is replaced by a new file, in a subfolder part of the name the file is refused. The
// data folder itself may be a link: that is the site's choice.
TEST_F(Hl7FileTest, PlantedLinkUnderTheWorkingNameIsReplacedNotFollowed) {
    TempFolder outside;
    WriteFile(outside / "victim", "keep");
    // The link stands where openFile will put its working file. If it were followed, "new" would
    // end up in the victim file outside.
    ASSERT_EQ(::symlink((outside / "victim").c_str(), (data / "R1.tmp").c_str()), 0);
    Run({"openFile^R1", "writeData^new", "closeFile"});
    EXPECT_EQ(ReadFile(outside / "victim"), "keep");
    EXPECT_EQ(ReadFile(data / "R1.hl7"), "new\n");
    // Renaming a link moves the link itself, so the final name is checked to be a real file and
    // not the planted link under a new name.
    EXPECT_FALSE(std::filesystem::is_symlink(data / "R1.hl7"));
    EXPECT_EQ(context.counters().hl7FilesCreated, 1u);
}

TEST_F(Hl7FileTest, NameThroughALinkedSubfolderIsRefused) {
    TempFolder outside;
    std::filesystem::create_directory(data / "real");
    ASSERT_EQ(::symlink(outside.path().c_str(), (data / "sub").c_str()), 0);
    // This link leads to a folder inside the data folder and is refused all the same: what counts
    // is that the name passes through a link, not where the link ends.
    ASSERT_EQ(::symlink((data / "real").c_str(), (data / "deeper").c_str()), 0);
    for (const std::string& name : {std::string("sub/R1"), std::string("deeper/R1")}) {
        Run({"openFile^" + name, "writeData^x"});
        EXPECT_NE(Output().find(
                      "Refusing HL7 file name that leads through a symbolic link: " + name + "\n"),
                  std::string::npos)
            << Output();
    }
    EXPECT_NE(Output().find("No HL7 file is open: data line not written..."), std::string::npos);
    EXPECT_TRUE(ListFolder(outside.path()).empty());
    EXPECT_TRUE(ListFolder(data / "real").empty());
}

TEST_F(Hl7FileTest, DataFolderThatIsALinkIsTheSitesChoice) {
    std::filesystem::create_directory(data / "real");
    ASSERT_EQ(::symlink((data / "real").c_str(), (data / "link").c_str()), 0);
    // The check for links covers the parts of the file name, not the path of the data folder, so
    // the file arrives in "real" through the link.
    options.dataDirectory = data / "link";
    Run({"openFile^R2", "writeData^ok", "closeFile"});
    EXPECT_EQ(ReadFile(data / "real/R2.hl7"), "ok\n");
    EXPECT_EQ(context.counters().hl7FilesCreated, 1u);
}

TEST_F(Hl7FileTest, NamesWithControlBytesAreRefused) {
    WriteFile(data / "R1.hl7", "final");
    // The lengths given to std::string keep the zero byte in the name. Cut at that byte, "R1"
    // would be a valid name whose final file is R1.hl7, the file written above, so its old content
    // shows that the name was refused as a whole.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("R1\0", 3), "R1\\x00"},
        {std::string("R1.hl7\0", 7), "R1.hl7\\x00"},
        {"R\r1", "R\\x0D1"},
        {"R\x1f", "R\\x1F"},
    };
    for (const auto& [name, shown] : cases) {
        Run({"openFile^" + name, "writeData^evil", "closeFile"});
        // The log shows a control byte as "\x" and two upper-case hex digits, so a carriage return
        // in a name cannot break the log line.
        EXPECT_NE(Output().find("Refusing HL7 file name with control characters: " + shown + "\n"),
                  std::string::npos)
            << shown;
    }
    EXPECT_EQ(ListFolder(data.path()), std::set<std::string>{"R1.hl7"});
    EXPECT_EQ(ReadFile(data / "R1.hl7"), "final");
    EXPECT_EQ(context.counters().hl7FilesCreated, 0u);
}

TEST_F(Hl7FileTest, FileStillOpenAtTheEndKeepsItsWorkingName) {
    {
        // A second context is used because its end is what is tested: it is destroyed at the
        // closing brace with its file still open. It shares the fixture's options, so it writes to
        // the same data folder.
        std::ostringstream otherOut;
        Log otherLog(otherOut, otherOut);
        ReportContext run(otherLog, RunDevices{}, options);
        DispatchCommand(run, "openFile^R8");
        DispatchCommand(run, "writeData^partial");
    }
    // The end of the context closes the file without renaming it, so a report cut short is not
    // taken for a finished one, and the line written so far is kept.
    EXPECT_EQ(ListFolder(data.path()), std::set<std::string>{"R8.tmp"});
    EXPECT_EQ(ReadFile(data / "R8.tmp"), "partial\n");
}

}  // namespace
}  // namespace tessaro
