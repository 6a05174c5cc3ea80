// The system layer's own files: AtomicFile (the file that takes its name only when whole),
// the path helpers, and the body sinks of the HTTP client fed directly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "FilesTestSupport.h"
#include "server/HttpSession.h"
#include "server/Sha256Stage.h"
#include "system/Beneath.h"
#include "system/ContentDigest.h"
#include "system/Files.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

using testing::Crc32Of;
using testing::Exists;
using testing::ListFolder;
using testing::PatternBytes;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Gives an open descriptor of the folder, which the caller then owns. EXPECT is used because
// ASSERT cannot stand in a function that returns a value; a failed open is recorded and gives an
// empty descriptor.
UniqueFd Folder(const TempFolder& folder) {
    Result<UniqueFd> opened = OpenFolder(folder.path());
    EXPECT_TRUE(opened.ok());
    return opened ? std::move(*opened) : UniqueFd();
}

TEST(AtomicFile, TakesTheTargetNameOnlyAtCommit) {
    // Both ways of committing must look the same from outside: the old file until the commit, the
    // new one after it, and no working file left.
    for (const Durability durability : {Durability::Synced, Durability::Temporary}) {
        SCOPED_TRACE(durability == Durability::Synced ? "synced" : "temporary");
        TempFolder folder;
        WriteFile(folder / "report.pdf", "old");
        Result<AtomicFile> file =
            AtomicFile::Create(Folder(folder), "report.pdf.work", "report.pdf");
        ASSERT_TRUE(file.ok()) << file.error().message;
        ASSERT_TRUE(file->write("new", 3).ok());
        EXPECT_EQ(ReadFile(folder / "report.pdf"), "old")
            << "the target is untouched while the file is written";
        ASSERT_TRUE(file->commit(durability).ok());
        EXPECT_EQ(ReadFile(folder / "report.pdf"), "new");
        EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"report.pdf"});
        // The result of syncing the folder is kept apart from that of the commit, and it is also
        // good for a temporary file.
        EXPECT_TRUE(file->folderSync().ok());
    }
}

TEST(AtomicFile, AnUncommittedFileIsDiscardedAndAKeptOneStays) {
    TempFolder folder;
    {
        Result<AtomicFile> file = AtomicFile::Create(Folder(folder), "a.tmp", "a");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->write("x", 1).ok());
    }
    EXPECT_TRUE(ListFolder(folder.path()).empty());
    {
        Result<AtomicFile> file = AtomicFile::Create(Folder(folder), "b.tmp", "b");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->write("y", 1).ok());
        // Without this call the end of the scope would remove the working file, as in the first
        // half. Keeping it does not rename it, so "b" never appears.
        file->keep();
    }
    EXPECT_EQ(ReadFile(folder / "b.tmp"), "y");
    EXPECT_FALSE(Exists(folder / "b"));
}

TEST(AtomicFile, TheWorkingNameIsCreatedNewNeverThroughALink) {
    TempFolder folder;
    TempFolder outside;
    // The target of the link does not exist. A plain create would follow the link and make
    // "victim" in the other folder, which the listing of that folder would show.
    std::filesystem::create_symlink(outside / "victim", folder / "link.tmp");
    WriteFile(folder / "taken.tmp", "keep");
    for (const char* working : {"link.tmp", "taken.tmp"}) {
        Result<AtomicFile> file = AtomicFile::Create(Folder(folder), working, "target");
        ASSERT_FALSE(file.ok()) << working;
        EXPECT_EQ(file.error().code, EEXIST) << working;
    }
    EXPECT_EQ(ReadFile(folder / "taken.tmp"), "keep");
    EXPECT_TRUE(ListFolder(outside.path()).empty());

    // CreateUnique goes on past names that exist.
    Result<AtomicFile> file = AtomicFile::CreateUnique(
        Folder(folder), "target",
        [](unsigned attempt) { return attempt == 0 ? "taken.tmp" : "free.tmp"; }, 2);
    ASSERT_TRUE(file.ok());
    // Attempt 0 gives "taken.tmp", which exists, and attempt 1 gives "free.tmp". With a limit of 2
    // attempts this is the last name that could be tried.
    EXPECT_EQ(file->workingName(), "free.tmp");
}

TEST(AtomicFile, AFailedRenameSaysSoAndRemovesTheWorkingFile) {
    TempFolder folder;
    // A folder with something in it under the target name lets the writing succeed and makes only
    // the rename fail.
    std::filesystem::create_directories(folder / "target/inner");
    Result<AtomicFile> file = AtomicFile::Create(Folder(folder), "w.tmp", "target");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write("z", 1).ok());
    const Result<void> committed = file->commit(Durability::Temporary);
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(file->failedStep(), AtomicFile::Step::Rename);
    // The message is the plain system text for the code; which step failed is told by failedStep
    // and not by the message.
    EXPECT_EQ(committed.error().message, std::strerror(committed.error().code));
    EXPECT_FALSE(Exists(folder / "w.tmp"));
}

TEST(AtomicFile, TheModeIsWhatTheUmaskLeaves) {
    TempFolder folder;
    // The mask 027 leaves 0640 of a file made with 0666. It holds for the whole process, so it is
    // put back right after the file is made and before any ASSERT could leave the test.
    const mode_t previous = ::umask(027);
    Result<AtomicFile> file = AtomicFile::Create(Folder(folder), "m.tmp", "m");
    ::umask(previous);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->commit().ok());
    struct stat info {};
    ASSERT_EQ(::stat((folder / "m").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(Paths, JoinFolderOfAndBaseName) {
    struct Case {
        std::string folder, name, joined;
    };
    // A slash is added unless the folder is empty or already ends in one. The name is not looked
    // at: "/abs" is joined as "data//abs" and stays below the folder, where replacing the folder
    // would leave it.
    for (const Case& c : std::vector<Case>{{"", "a", "a"},
                                           {"/", "a", "/a"},
                                           {"data", "a", "data/a"},
                                           {"data/", "a", "data/a"},
                                           {"data", "/abs", "data//abs"},
                                           {"data", "sub/a.tmp", "data/sub/a.tmp"}})
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;

    struct Split {
        std::string path, folder, base;
    };
    // The root keeps its slash as the folder of "/a", and a path ending in a slash has an empty
    // base name.
    for (const Split& c : std::vector<Split>{{"a", "", "a"},
                                             {"/a", "/", "a"},
                                             {"d/a", "d", "a"},
                                             {"d/e/a.pdf", "d/e", "a.pdf"},
                                             {"d/", "d", ""},
                                             {"", "", ""}}) {
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    }
}

TEST(ReadWholeFile, ReadsToTheEndWithinItsLimitAndNotPastIt) {
    TempFolder folder;
    const std::string big = PatternBytes(200000);
    WriteFile(folder / "big.bin", big);
    WriteFile(folder / "empty.bin", "");
    struct Case {
        const char* what;
        std::string name;
        size_t limit;
        int code;  // 0: read whole
    };
    // The limit itself is still allowed: 200000 bytes pass with a limit of 200000 and give EFBIG
    // with 199999. An empty file passes even with a limit of 0.
    const Case cases[] = {
        {"several reads, exactly at the limit", "big.bin", big.size(), 0},
        {"one byte past the limit", "big.bin", big.size() - 1, EFBIG},
        {"an empty file", "empty.bin", 0, 0},
        {"no such file", "missing.bin", 1000, ENOENT},
        {"a folder", ".", 1000, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = c.name == "big.bin" ? big : std::string();
        const Result<std::string> read = ReadWholeFile(folder / c.name, c.limit);
        ASSERT_EQ(read.ok(), c.code == 0);
        if (read) EXPECT_EQ(*read, expected);
        else EXPECT_EQ(read.error().code, c.code) << read.error().message;

        // The bytes variant reads the same from a descriptor (a picture file's path).
        const UniqueFd fd(::open((folder / c.name).c_str(), O_RDONLY | O_CLOEXEC));
        // The missing file gives no descriptor, so the second half is skipped for it. A folder can
        // be opened for reading, and its EISDIR comes from the read.
        if (!fd) continue;
        const Result<std::vector<uint8_t>> bytes = ReadWholeFileBytes(fd.get(), c.limit);
        ASSERT_EQ(bytes.ok(), c.code == 0);
        if (bytes) EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
        else EXPECT_EQ(bytes.error().code, c.code);
    }
}

TEST(CreateUniqueFile, GivesThePathAndAnOpenDescriptorOfTheSameNewFile) {
    TempFolder folder;
    Result<UniqueFile> created = CreateUniqueFile(folder.path(), "HEM");
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(FolderOf(created->name), folder.path());
    EXPECT_TRUE(BaseName(created->name).starts_with("HEM"));
    // What is written through the descriptor is what the name holds: the spool file is
    // written without being opened again.
    ASSERT_TRUE(WriteAll(created->fd.get(), "RETRY^5\n", 8).ok());
    EXPECT_EQ(ReadFile(created->name), "RETRY^5\n");
}

// The stages as a download chains them; the hash's blocks are smaller than the file's, so
// that its worker runs while the file is written.
TEST(BodySinks, FileCrcAndShaStagesSeeEveryByteOnce) {
    TempFolder folder;
    Result<UniqueFile> created = CreateUniqueFileAt(Folder(folder).get(), "HEM");
    ASSERT_TRUE(created.ok());
    // The 17 bytes over five chunks leave every stage with an incomplete last block, so a stage
    // that passed on or hashed full blocks only would be found out.
    const std::string body = PatternBytes(5 * HttpSession::kChunkSize + 17, 3);
    FileBodySink file(created->fd.get(), 2 * HttpSession::kChunkSize);
    Crc32Stage crc(file);
    // The bytes enter at the hash, go on to the CRC and end in the file, so the one call to take
    // feeds all three.
    Sha256Stage sha(crc, HttpSession::kChunkSize / 3);
    for (size_t at = 0; at < body.size(); at += HttpSession::kChunkSize)
        ASSERT_TRUE(
            sha.take(body.data() + at, std::min(HttpSession::kChunkSize, body.size() - at)));
    // The end must be announced before the results are read, because the stages may still hold an
    // incomplete block.
    sha.end();
    EXPECT_TRUE(file.error().ok());
    EXPECT_EQ(file.bytes(), body.size());
    EXPECT_EQ(crc.crc(), Crc32Of(body));
    EXPECT_EQ(ReadFile(folder / created->name), body);
    Sha256 plain;
    plain.update(body.data(), body.size());
    EXPECT_EQ(sha.sha256(), plain.hex());
}

TEST(BodySinks, TextIsCutAtItsCap) {
    TextBodySink text(10);
    EXPECT_TRUE(text.take("12345", 5));
    // Five characters are already there and the cap is 10, so only "6789a" of these seven is kept.
    // The false result tells the sender that the text was cut.
    EXPECT_FALSE(text.take("6789abc", 7));
    EXPECT_TRUE(text.cut());
    EXPECT_EQ(text.text(), "123456789a");
}

}  // namespace
}  // namespace tessaro
