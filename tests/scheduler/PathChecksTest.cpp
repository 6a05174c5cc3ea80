// Path checks the launcher makes before a run.
#include "PathChecks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace brisal {
namespace {

// Each pair is the input and the expected result. Blanks are cut only where a slash has to be
// added: "/srv/spool  " becomes "/srv/spool/", while "/srv/spool/  " keeps its blanks after the
// slash. An empty path becomes "/", the root folder, so a caller that treats empty as unset has to
// test for it before this call.
TEST(AppendPathSeparator, AddsOneSlashAfterTrailingBlanks) {
    const std::vector<std::pair<QString, QString>> cases{
        {"/srv/spool", "/srv/spool/"},
        {"/srv/spool/", "/srv/spool/"},
        {"/srv/spool  ", "/srv/spool/"},
        {"/srv/spool/  ", "/srv/spool/  "},
        {"", "/"},
        {".", "./"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(AppendPathSeparator(path), expected) << '"' << path.toStdString() << '"';
}

// A lone quote character is both the first and the last one of its text, yet it must stay; two of
// them are a pair around nothing and give an empty string.
TEST(StripQuotes, RemovesOnlyAnEnclosingPair) {
    const std::vector<std::pair<QString, QString>> cases{
        {"\"/k/site.key\"", "/k/site.key"},
        {"\"/k/site.key", "\"/k/site.key"},
        {"/k/site.key\"", "/k/site.key\""},
        {"\"\"", ""},
        {"\"", "\""},
        {"plain", "plain"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(StripQuotes(text), expected) << text.toStdString();
}

class PathCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir_.path()).mkpath("folder with blank"));
        QFile key(dir_.filePath("site.key"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("x");
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(PathCheckTest, FileIsPresentForReadableFilesOnly) {
    EXPECT_TRUE(FileIsPresent(Path("site.key")));
    // The outer blanks have to go before the quotes, or the pair would not be at the ends of the
    // text and would stay in the name.
    EXPECT_TRUE(FileIsPresent("  \"" + Path("site.key") + "\"  "));
    // A plain stat() refuses a regular file's name with a slash after it (ENOTDIR), so the slash
    // must not reach the system call.
    EXPECT_TRUE(FileIsPresent(Path("site.key") + "/"));
    EXPECT_FALSE(FileIsPresent(Path("missing.key")));
    EXPECT_FALSE(FileIsPresent(Path("folder with blank")));
    EXPECT_FALSE(FileIsPresent(QString()));
}

TEST_F(PathCheckTest, DirectoryIsPresentForFoldersOnly) {
    EXPECT_TRUE(DirectoryIsPresent(Path("folder with blank")));
    EXPECT_TRUE(DirectoryIsPresent(Path("folder with blank") + "/"));
    EXPECT_TRUE(DirectoryIsPresent(Path("folder with blank") + "  "));
    EXPECT_TRUE(DirectoryIsPresent("."));
    EXPECT_FALSE(DirectoryIsPresent(Path("missing")));
    EXPECT_FALSE(DirectoryIsPresent(Path("site.key")));
}

}  // namespace
}  // namespace brisal
