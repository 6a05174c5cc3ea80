#include <gtest/gtest.h>

#include <sstream>

#include "Log.h"
#include "server/MachineId.h"

namespace tessaro {
namespace {

TEST(Md5, MatchesTheRfc1321TestSuite) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : suite) EXPECT_EQ(Md5Hex(input), digest) << input;
}

TEST(MachineId, SerialIsWrittenWithAtLeastEightDigits) {
    // Expected digests of "LAB-PC00001234", "LAB-PC4294967295" and "host00000000".
    EXPECT_EQ(MachineIdFor("LAB-PC", 1234), "f1f50ce8a54829cdff199129087a9a7e");
    EXPECT_EQ(MachineIdFor("LAB-PC", 4294967295u), "a6b596455c9d6d33ad84d97c75a4ac8c");
    EXPECT_EQ(MachineIdFor("host", 0), "6f9bd0f7da24a5ba4a3443709851c5bb");
    // No case change: another case of the name is another machine.
    EXPECT_NE(MachineIdFor("lab-pc", 1234), MachineIdFor("LAB-PC", 1234));
}

TEST(MachineId, DebugLogShowsNameSerialAndDigestInput) {
    std::ostringstream out, err;
    Log log(out, err);
    log.setDebug(true);
    const std::string id = ComputeMachineId(log);

    std::istringstream lines(out.str());
    std::string name, serial, input, extra;
    ASSERT_TRUE(std::getline(lines, name));
    ASSERT_TRUE(std::getline(lines, serial));
    ASSERT_TRUE(std::getline(lines, input));
    EXPECT_FALSE(std::getline(lines, extra));

    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 30u);
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(serial.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(serial == "0" || serial[0] != '0') << "no leading zeros in the debug line";
    char padded[16];
    std::snprintf(padded, sizeof padded, "%08lu", std::stoul(serial));
    EXPECT_EQ(input, name + padded);
    EXPECT_EQ(id, Md5Hex(input));
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(MachineId, NothingIsLoggedWithoutDebug) {
    std::ostringstream out, err;
    Log log(out, err);
    const std::string id = ComputeMachineId(log);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(ComputeMachineId(log), id) << "the same machine, the same identifier";
}

}  // namespace
}  // namespace tessaro
