#include <gtest/gtest.h>

#include <climits>

#include "fields/Fields.h"
#include "fields/Numbers.h"

namespace tessaro {
namespace {

TEST(GetField, PicksFieldsCountedFromOne) {
    struct Case {
        std::string_view text;
        int n;
        std::string expected;
    };
    const Case cases[] = {
        {"a^b^c", 1, "a"}, {"a^b^c", 3, "c"},     {"a^b^c", 4, ""},       {"a^b^c", 0, ""},
        {"a^b^c", -1, ""}, {"a^^c", 2, ""},       {"a^^c", 3, "c"},       {"a^", 1, "a"},
        {"a^", 2, ""},     {"", 1, ""},           {"^", 1, ""},           {"^", 2, ""},
        {"abc", 1, "abc"}, {" a ^ b ", 2, " b "}, {"a^b^c", INT_MAX, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetField(c.text, '^', c.n), c.expected) << c.text << " field " << c.n;
}

TEST(GetField, KeepsEightBitAndNulBytes) {
    const std::string text(
        "\xb5mol\0/L^\xb0"
        "C",
        10);
    EXPECT_EQ(GetField(text, '^', 1), std::string("\xb5mol\0/L", 7));
    EXPECT_EQ(GetField(text, '^', 2),
              "\xb0"
              "C");
}

TEST(CountFields, CountsSeparatorsPlusOne) {
    EXPECT_EQ(CountFields("a^b^c", '^'), 3);
    EXPECT_EQ(CountFields("", '^'), 1);
    EXPECT_EQ(CountFields("abc", '^'), 1);
    EXPECT_EQ(CountFields("a^", '^'), 2);
    EXPECT_EQ(CountFields("/a/b", '/'), 3);
}

TEST(SubString, ClampsToTheText) {
    struct Case {
        std::string_view text;
        long long start, count;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdef", 1, 3, "abc"}, {"abcdef", 3, 999, "cdef"},
        {"abcdef", 7, 1, ""},    {"abcdef", 0, 2, "ab"},
        {"abcdef", -5, 2, "ab"}, {"abcdef", 2, -1, ""},
        {"abcdef", 1, 0, ""},    {"", 1, 5, ""},
        {"abcdef", 6, 1, "f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SubString(c.text, c.start, c.count), c.expected)
            << c.text << " " << c.start << " " << c.count;
}

TEST(Numbers, ReadLikeTheCLibraryWithoutOverflow) {
    struct IntCase {
        std::string_view text;
        int expected;
    };
    const IntCase ints[] = {
        {"3", 3},
        {"2 copies", 2},
        {"x", 0},
        {"", 0},
        {"\t 7", 7},
        {"-12", -12},
        {"+5", 5},
        {"99999999999999", INT_MAX},
        {"-99999999999999", INT_MIN},
        {"10.5", 10},
        {" - 3", 0},
    };
    for (const IntCase& c : ints) EXPECT_EQ(AtoI(c.text), c.expected) << c.text;

    struct DoubleCase {
        std::string_view text;
        double expected;
    };
    const DoubleCase doubles[] = {
        {"1.5", 1.5}, {".02", 0.02}, {"-2.25in", -2.25}, {"abc", 0}, {"", 0},  {"1e2", 100},
        {"1e", 1},    {"inf", 0},    {"nan", 0},         {" 3.", 3}, {".", 0}, {"0x10", 0},
    };
    for (const DoubleCase& c : doubles) EXPECT_DOUBLE_EQ(AtoF(c.text), c.expected) << c.text;
}

TEST(Numbers, CrcTextsGiveTheSameThirtyTwoBits) {
    EXPECT_EQ(ParseCrc32("4294967295"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseCrc32("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseCrc32("-2"), 0xFFFFFFFEu);
    EXPECT_EQ(ParseCrc32("4294967296"), 0u);
    EXPECT_EQ(ParseCrc32(" 123abc"), 123u);
    EXPECT_EQ(ParseCrc32(""), 0u);
}

TEST(Numbers, ColourComponentsKeepTheirLowEightBits) {
    EXPECT_EQ(ColorComponent("256"), 0);
    EXPECT_EQ(ColorComponent("300"), 44);
    EXPECT_EQ(ColorComponent("-1"), 255);
    EXPECT_EQ(ColorComponent("red"), 0);
}

}  // namespace
}  // namespace tessaro
