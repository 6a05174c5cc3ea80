// The private print scheduler itself: a job submitted through libcups arrives byte for byte
// with its attributes, so the printer tests can trust what they read back.

#include <cups/cups.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "CupsFixture.h"

namespace tessaro::testing {
namespace {

// Checks a private print scheduler from both ends: jobs go in through plain libcups calls and come
// back out through the fixture's accessors. A job is submitted, waited for and then compared,
// since its bytes and state are settled only on completion. A second server is built by hand in an
// inner scope, so that its teardown can be observed.
class CupsFixtureTest : public CupsTest {};

TEST_F(CupsFixtureTest, KeepsTheExactBytesAndOptionsOfAJob) {
    static constexpr char kBinary[] = "%PDF-1.4\n\x00\x01\xff binary tail\n";
    // The length is given because the data holds a zero byte, where a plain C string would end;
    // the 1 taken off is the literal's own terminator.
    const std::string bytes(kBinary, sizeof kBinary - 1);
    const std::string path = cups().baseFolder() + "/sample.bin";
    std::ofstream(path, std::ios::binary) << bytes;

    cups_option_t* options = nullptr;
    int count = cupsAddOption("copies", "3", 0, &options);
    // Each call returns the new number of options, which the next call and the final free need.
    count = cupsAddOption("collate", "false", count, &options);
    int job = cupsPrintFile(queue().c_str(), path.c_str(), "Sample", count, options);
    cupsFreeOptions(count, options);
    ASSERT_GT(job, 0) << cupsLastErrorString() << "\n" << cups().errorLog();

    auto done = cups().waitForCompletedJobs(1);
    ASSERT_EQ(done, std::vector<int>{job}) << cups().errorLog();
    EXPECT_EQ(cups().jobBytes(job), bytes);
    EXPECT_EQ(cups().jobAttribute(job, "job-name"), "Sample");
    EXPECT_EQ(cups().jobAttribute(job, "copies"), "3");
    EXPECT_EQ(cups().jobAttribute(job, "collate"), "false");
    EXPECT_EQ(cups().jobAttribute(job, "job-state"), "completed");
    EXPECT_EQ(cups().jobBackendArguments(job)["copies"], "3");
}

TEST(PrivateCupsServerTest, StopsItsSchedulerAndRemovesItsFolder) {
    // Declared outside the block so that the path outlives the server whose destructor removes it.
    std::string base;
    {
        PrivateCupsServer server({"first", "second"});
        ASSERT_TRUE(server.started()) << server.error();
        base = server.baseFolder();
        EXPECT_EQ(server.queues().size(), 2u);
        int dests = 0;
        cups_dest_t* list = nullptr;
        dests = cupsGetDests2(CUPS_HTTP_DEFAULT, &list);
        EXPECT_EQ(dests, 2);
        cupsFreeDests(dests, list);
    }
    EXPECT_FALSE(std::filesystem::exists(base));
}

}  // namespace
}  // namespace tessaro::testing
