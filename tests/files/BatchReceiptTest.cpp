// Batch receipts counted by the in-process server.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "FilesTestSupport.h"
#include "commands/ReportContext.h"
#include "TestHttpServer.h"
#include "commands/Dispatch.h"

namespace tessaro {
namespace {

using testing::CountOccurrences;

class BatchReceiptTest : public ::testing::Test {
protected:
    BatchReceiptTest() : log(out, out), context(log, RunDevices{}, options) {
        http.server().Get(
            "/receipt.asp", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex);
                ++requests;
                batches.push_back(req.get_param_value("batch"));
                sites.push_back(req.get_param_value("site"));
                const size_t n = std::min(answers.size() - 1, static_cast<size_t>(requests - 1));
                res.set_content(answers[n], "text/html");
            });
        parameters["receiptURL"] = http.url("/receipt.asp?site=S42");
        context.parameters = &parameters;
        log.setDebug(true);
    }

    std::string Output() const { return out.str(); }

    testing::TestHttpServer http;
    std::mutex mutex;
    std::vector<std::string> answers{"confirmed"};  // answer n to request n; the last repeats
    int requests = 0;
    std::vector<std::string> batches;
    std::vector<std::string> sites;
    ParameterMap parameters;
    std::ostringstream out;
    Log log;
    RunOptions options;
    ReportContext context;
};

TEST_F(BatchReceiptTest, RepeatsUntilTheAnswerHoldsConfirmAtMostElevenRequests) {
    struct Case {
        std::vector<std::string> answers;
        int requests;
    };
    const Case cases[] = {
        {{"confirm"}, 1},
        {{"<html>Batch B7 confirmed</html>"}, 1},
        {{"unconfirmed"}, 1},
        {{"CONFIRM"}, 11},
        {{"Confirmed"}, 11},
        {{""}, 11},
        {{"pending", "pending", "ok confirm"}, 3},
        {{"no", "no", "no", "no", "no", "no", "no", "no", "no", "no", "confirm"}, 11},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex);
            answers = c.answers;
            requests = 0;
        }
        out.str("");
        DispatchCommand(context, "closeBatch^B7");
        std::lock_guard lock(mutex);
        EXPECT_EQ(requests, c.requests) << c.answers.back();
        EXPECT_EQ(CountOccurrences(Output(), "Trying to submit batch receipt again...\n"),
                  c.requests - 1);
        EXPECT_EQ(CountOccurrences(Output(), "Closing batch....\n"), 1);
        EXPECT_EQ(CountOccurrences(Output(), "Finished CloseBatch function...\n"), 1);
    }
}

TEST_F(BatchReceiptTest, SendsTheBatchAfterTheServersQueryAndNeverLogsTheUrl) {
    answers = {"nothing yet"};
    DispatchCommand(context, "closeBatch^B-2024-17");
    std::lock_guard lock(mutex);
    ASSERT_EQ(requests, 11);
    EXPECT_EQ(batches, std::vector<std::string>(11, "B-2024-17"));
    EXPECT_EQ(sites, std::vector<std::string>(11, "S42"));
    EXPECT_EQ(Output().find("receipt.asp"), std::string::npos) << Output();
    EXPECT_EQ(Output().find(std::to_string(http.port())), std::string::npos) << Output();
}

TEST_F(BatchReceiptTest, OnlyTheStartOfALongAnswerIsReadAndCompared) {
    struct Case {
        const char* name;
        std::string answer;
        int requests;
    };
    const Case cases[] = {
        {"confirm at the start of a long answer", "confirm" + std::string(200000, 'x'), 1},
        {"confirm only beyond the limit", std::string(70000, 'x') + "confirm", 11},
        {"confirm just inside the limit",
         std::string(65536 - 7, 'x') + "confirm" + std::string(9, 'x'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            answers = {c.answer};
            requests = 0;
        }
        out.str("");
        DispatchCommand(context, "closeBatch^B7");
        std::lock_guard lock(mutex);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(
            CountOccurrences(Output(),
                             "The batch receipt answer is longer than 65536 bytes (maxReceiptKB)"),
            c.requests);
    }
}

TEST_F(BatchReceiptTest, EndlessAnswerIsAbortedAtTheLimit) {
    http.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
            static const std::string piece(10000, 'x');
            // Ends by itself far beyond the limit, should the limit not hold.
            return offset < (256u << 20) && sink.write(piece.data(), piece.size());
        });
    });
    parameters["receiptURL"] = http.url("/endless?site=S42");
    options.maxReceiptKB = 1;
    DispatchCommand(context, "closeBatch^B7");
    EXPECT_EQ(CountOccurrences(Output(),
                               "The batch receipt answer is longer than 1024 bytes (maxReceiptKB)"),
              11);
}

TEST_F(BatchReceiptTest, BatchIdThatAUrlCannotCarryIsEncoded) {
    DispatchCommand(context, "closeBatch^B 7#2%&x");
    std::lock_guard lock(mutex);
    ASSERT_EQ(requests, 1) << Output();
    // "&" travels as it always did and ends the value for the server.
    EXPECT_EQ(batches, std::vector<std::string>{"B 7#2%"});
}

TEST_F(BatchReceiptTest, MissingReceiptUrlFailsElevenTimesAndTheRunGoesOn) {
    parameters.erase("receiptURL");
    DispatchCommand(context, "closeBatch^B1");
    EXPECT_EQ(CountOccurrences(Output(), "Error downloading data : "), 11);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(Output().find("&batch="), std::string::npos);
}

TEST_F(BatchReceiptTest, UnreachableServerCountsAsUnconfirmed) {
    parameters["receiptURL"] = http.url("/receipt.asp?site=S42");
    http.stop();
    DispatchCommand(context, "closeBatch^B1");
    EXPECT_EQ(CountOccurrences(Output(), "Error downloading data : "), 11);
    EXPECT_EQ(Output().find("receipt.asp"), std::string::npos) << Output();
}

}  // namespace
}  // namespace tessaro
