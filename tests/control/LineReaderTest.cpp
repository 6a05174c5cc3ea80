// The spool file's line reader, with read buffers small enough that lines and their CR LF
// ends fall across buffer boundaries.

#include "control/LineReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"

namespace tessaro {
namespace {

using testing::TempFolder;
using testing::WriteFile;

constexpr char kTooLong[] = "<too long>";

// Every line the reader hands out, an over-long one as kTooLong.
std::vector<std::string> ReadAll(const std::string& path, size_t maxLength, size_t bufferSize) {
    LineReader reader(path, maxLength, bufferSize);
    std::vector<std::string> lines;
    std::string_view line;
    bool tooLong = false;
    while (reader.next(line, tooLong)) {
        lines.push_back(tooLong ? std::string(kTooLong) : std::string(line));
        if (lines.size() > 100) break;  // a reader that never ends
    }
    EXPECT_FALSE(reader.failed());
    return lines;
}

struct Case {
    const char* name;
    std::string content;
    size_t maxLength;
    std::vector<std::string> lines;
};

TEST(LineReader, LinesAcrossBufferBoundaries) {
    const std::vector<Case> cases = {
        {"empty file", "", 100, {}},
        {"CR LF ends", "Text^a\r\nLine^b\r\n", 100, {"Text^a", "Line^b"}},
        {"LF ends", "one\ntwo\n", 100, {"one", "two"}},
        {"last line without an end", "one\r\ntwo", 100, {"one", "two"}},
        {"empty lines", "\r\n\n\r\nx\r\n", 100, {"", "", "", "x"}},
        {"a lone CR stays inside a line", "a\rb\r\n", 100, {"a\rb"}},
        {"a line of exactly the limit", "12345\r\n", 5, {"12345"}},
        {"a line one over the limit", "123456\r\nok\r\n", 5, {kTooLong, "ok"}},
        {"a long line over the limit in many buffers",
         std::string(50, 'x') + "\r\nafter\r\n",
         20,
         {kTooLong, "after"}},
        {"a long line within the limit in many buffers",
         std::string(50, 'y') + "\r\nafter\r\n",
         60,
         {std::string(50, 'y'), "after"}},
        {"a long last line without an end",
         "a\n" + std::string(30, 'z'),
         40,
         {"a", std::string(30, 'z')}},
        {"a long last line over the limit without an end",
         "a\n" + std::string(30, 'z'),
         10,
         {"a", kTooLong}},
        {"zero limit", "\r\nx\r\n", 0, {"", kTooLong}},
    };
    TempFolder folder;
    const std::string path = folder / "spool";
    for (const Case& c : cases) {
        WriteFile(path, c.content);
        // Buffers from one byte up, so every line end falls on every boundary once.
        for (size_t buffer : {1, 2, 3, 4, 7, 8, 16, 64, 4096}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer of " + std::to_string(buffer));
            EXPECT_EQ(ReadAll(path, c.maxLength, buffer), c.lines);
        }
    }
}

TEST(LineReader, AFileThatCannotBeOpenedHasNoLines) {
    TempFolder folder;
    LineReader reader(folder / "missing", 100);
    EXPECT_FALSE(reader.isOpen());
    std::string_view line;
    bool tooLong = false;
    EXPECT_FALSE(reader.next(line, tooLong));
}

TEST(LineReader, AFolderReadsAsAFailure) {
    TempFolder folder;
    LineReader reader(folder.path(), 100);
    ASSERT_TRUE(reader.isOpen());
    std::string_view line;
    bool tooLong = false;
    EXPECT_FALSE(reader.next(line, tooLong));
    EXPECT_TRUE(reader.failed());
}

}  // namespace
}  // namespace tessaro
