#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "control/RunState.h"
#include "TestFiles.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

TEST(LineCipher, DecipheringUndoesEncipheringForEveryByteValue) {
    const std::string keys[] = {kDefaultKeyFileCipherKey, "k", std::string("\xff\x00\x80z", 4),
                                "a longer key than the default one, 45 chars.."};
    const std::string line = AllByteValues() + AllByteValues();
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const std::string enciphered = EncipherLine(line, key);
        ASSERT_EQ(enciphered.size(), line.size());
        EXPECT_NE(enciphered, line);
        EXPECT_EQ(DecipherLine(enciphered, key), line);
        EXPECT_EQ(EncipherLine(DecipherLine(line, key), key), line);
    }
}

TEST(LineCipher, ShiftsEachByteByKeyCharacterAndKeyLength) {
    // 'a' + 'p' + 15 = 224 with the default key.
    EXPECT_EQ(EncipherLine("a", kDefaultKeyFileCipherKey), "\xe0");
    // Key "ab", L = 2: 0 - 97 - 2 = 157, 0 - 98 - 2 = 156, then the key starts over.
    EXPECT_EQ(DecipherLine(std::string(3, '\0'), "ab"), "\x9d\x9c\x9d");
    // Key position 15 wraps to the first key character.
    const std::string sixteen(16, 'x');
    const std::string enciphered = EncipherLine(sixteen, kDefaultKeyFileCipherKey);
    EXPECT_EQ(enciphered[15], enciphered[0]);
}

TEST(LineCipher, EmptyKeyDeciphersToEmptyText) { EXPECT_EQ(DecipherLine("anything", ""), ""); }

// A temporary folder with key files written from plain lines.
struct KeyFileRead : ::testing::Test {
    testing::TempFolder temp{"tessaro-keyfile"};
    const fs::path dir = temp.path();
    ParameterMap parameters;
    std::string error;

    std::string writeRaw(const std::string& bytes, const std::string& name = "site.key") {
        testing::WriteFile(dir / name, bytes);
        return (dir / name).string();
    }
    std::string writeLines(const std::vector<std::string>& plain,
                           const std::string& terminator = "\r\n") {
        std::string bytes;
        for (const std::string& line : plain)
            bytes += EncipherLine(line, kDefaultKeyFileCipherKey) + terminator;
        return writeRaw(bytes);
    }
    bool read(const std::string& path) {
        const Result<void> read = ReadKeyFile(path, parameters, kDefaultKeyFileCipherKey);
        if (!read) error = read.error().message;
        return read.ok();
    }
};

TEST_F(KeyFileRead, LinesBecomeNameValuePairs) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string terminator;
        ParameterMap expected;
    };
    const std::string longValue(1200, 'v');
    const Case cases[] = {
        {"CR LF line ends",
         {"baseURL=http://h/r?a=b", "username=lab"},
         "\r\n",
         {{"baseURL", "http://h/r?a=b"}, {"username", "lab"}}},
        {"LF line ends read the same",
         {"baseURL=http://h/r?a=b", "username=lab"},
         "\n",
         {{"baseURL", "http://h/r?a=b"}, {"username", "lab"}}},
        {"the value keeps later '=' and '?'",
         {"baseURL=http://h/get?x=1&y==2"},
         "\r\n",
         {{"baseURL", "http://h/get?x=1&y==2"}}},
        {"names are exact, with case and blanks",
         {"BaseURL=a", "baseURL =b", " username=c"},
         "\r\n",
         {{"BaseURL", "a"}, {"baseURL ", "b"}, {" username", "c"}}},
        {"the later of two equal names wins",
         {"password=first", "password=second"},
         "\r\n",
         {{"password", "second"}}},
        {"a value keeps its first 999 characters",
         {"receiptURL=" + longValue},
         "\r\n",
         {{"receiptURL", longValue.substr(0, 999)}}},
        {"a line without '=' is stored under the empty name",
         {"no equals here"},
         "\r\n",
         {{"", "no equals here"}}},
        {"an empty line is stored under the empty name", {""}, "\r\n", {{"", ""}}},
        {"NUL bytes stay in names and values",
         {std::string("pa\0ss=va\0l", 10)},
         "\r\n",
         {{std::string("pa\0ss", 5), std::string("va\0l", 4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        parameters.clear();
        ASSERT_TRUE(read(writeLines(c.lines, c.terminator))) << error;
        EXPECT_EQ(parameters, c.expected);
    }
}

TEST_F(KeyFileRead, LastLineWithoutTerminatorIsRead) {
    ASSERT_TRUE(read(writeRaw(EncipherLine("username=lab", kDefaultKeyFileCipherKey))));
    EXPECT_EQ(parameters, (ParameterMap{{"username", "lab"}}));
}

TEST_F(KeyFileRead, EnciphertextLfByteSplitsTheLine) {
    // Choose the fourth plain byte so that it enciphers to LF.
    const std::string key = kDefaultKeyFileCipherKey;
    const char splitter =
        static_cast<char>((10 - static_cast<unsigned char>(key[3]) - key.size()) & 0xFF);
    const std::string plain = std::string("ab=") + splitter + "cd=ef";
    const std::string enciphered = EncipherLine(plain, key);
    ASSERT_EQ(enciphered[3], '\n');

    ASSERT_TRUE(read(writeRaw(enciphered + "\r\n")));
    // Each part is deciphered from the key's first character again.
    const std::string second = DecipherLine(enciphered.substr(4), key);
    const size_t eq = second.find('=');
    ParameterMap expected{{"ab", ""}};
    if (eq == std::string::npos)
        expected[""] = second;
    else
        expected[second.substr(0, eq)] = second.substr(eq + 1);
    EXPECT_EQ(parameters, expected);
}

TEST_F(KeyFileRead, ReadingsAddToTheMap) {
    parameters = {{"receiptURL", "kept"}, {"password", "old"}};
    ASSERT_TRUE(read(writeLines({"password=new"})));
    EXPECT_EQ(parameters, (ParameterMap{{"receiptURL", "kept"}, {"password", "new"}}));
}

TEST_F(KeyFileRead, EmptyFileLeavesTheMapEmpty) {
    ASSERT_TRUE(read(writeRaw("")));
    EXPECT_TRUE(parameters.empty());
}

TEST_F(KeyFileRead, BinaryBytesAndHugeLinesAreReadWithoutHarm) {
    std::string binary;
    for (int round = 0; round < 64; ++round) binary += AllByteValues();
    ASSERT_TRUE(read(writeRaw(binary, "binary.key"))) << error;

    // Several megabytes in one line: the value still keeps 999 characters.
    parameters.clear();
    const std::string huge = "baseURL=" + std::string(6 * 1024 * 1024, 'y');
    ASSERT_TRUE(read(writeRaw(EncipherLine(huge, kDefaultKeyFileCipherKey), "huge.key"))) << error;
    ASSERT_EQ(parameters.count("baseURL"), 1u);
    EXPECT_EQ(parameters["baseURL"], std::string(999, 'y'));
}

TEST_F(KeyFileRead, UnreadablePathsFailWithAReason) {
    struct Case {
        const char* what;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"missing file", (dir / "missing.key").string(), "No such file"},
        {"a folder", dir.string(), "folder"},
        {"no path", "", "no key file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        error.clear();
        EXPECT_FALSE(read(c.path));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tessaro
