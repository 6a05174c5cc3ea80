// The run's one connection to the print server, against the private CUPS scheduler at log
// level debug, whose error log names every client connection it accepts: a whole run of
// several print documents and a PDF attachment, with the queue check and the following of
// its jobs, is one connection; a scheduler restarted between two documents is connected
// to again and the second document still prints. The jobs of a queue are followed with one
// request a round.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "CupsFixture.h"
#include "JournalTestSupport.h"
#include "control/Main.h"
#include "render/PrintServerSession.h"

namespace tessaro {
namespace {

using testing::JournalSite;
using testing::PrivateCupsServer;

class PrintServerConnection : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cups.started()) << cups.error(); }

    int run(const std::string& extra = "") {
        out.str("");
        RunDevices platform = DefaultRunDevices();
        // A real wait: the scheduler needs the time to finish the jobs that are followed.
        platform.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
        return RunTessaro({site.runDescription("printerName=" + cups.queue() + "\r\n" + extra)},
                          out, err, std::move(platform));
    }

    static std::string Document(const std::string& text) {
        return "openPrinter\r\nText^" + text + "^1^1\r\nclosePrinter\r\n";
    }

    int completedLines() const {
        int count = 0;
        const std::string log = out.str();
        for (size_t at = log.find(": completed\n"); at != std::string::npos;
             at = log.find(": completed\n", at + 1))
            ++count;
        return count;
    }

    PrivateCupsServer cups{{"vastrel-test"}, "debug"};
    JournalSite site;
    std::ostringstream out, err;
};

TEST_F(PrintServerConnection, WholeRunOfSeveralDocumentsIsOneConnection) {
    site.files["att.pdf"] = testing::MakeTestPdf("Attachment page");
    site.commands = Document("One") + Document("Two") +
                    "PDFReport^" + site.http.url("/files/att.pdf?key=1") + "^0\r\n" +
                    Document("Three") + Document("Four");
    const int before = cups.acceptedConnections();
    ASSERT_EQ(run("printWaitSeconds=30\r\n"), kExitCompleted) << out.str();
    EXPECT_EQ(cups.acceptedConnections() - before, 1) << out.str() << cups.errorLog();
    // Every job was followed to its end over that connection, and printed.
    EXPECT_EQ(completedLines(), 5) << out.str();
    const std::vector<int> jobs = cups.waitForCompletedJobs(5);
    ASSERT_EQ(jobs.size(), 5u) << cups.errorLog();
    for (int id : jobs) EXPECT_TRUE(cups.jobPrinted(id)) << "job " << id;
}

TEST_F(PrintServerConnection, ServerRestartedBetweenTwoDocumentsIsConnectedToAgain) {
    // The receipt between the documents is answered once the first job has printed and the
    // scheduler has been restarted, which closes the run's connection.
    bool restarted = false;
    site.onReceipt = [&] {
        if (cups.waitForCompletedJobs(1).size() == 1) restarted = cups.restart();
    };
    site.commands = Document("Before the restart") + "closeBatch^B1\r\n" +
                    Document("After the restart");
    ASSERT_EQ(run("debug=1\r\nprintWaitSeconds=30\r\n"), kExitCompleted) << out.str();
    ASSERT_TRUE(restarted) << cups.errorLog();
    const std::string log = out.str();
    EXPECT_NE(log.find("The print server had closed the connection; connected again"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Cannot open the printer"), std::string::npos) << log;
    EXPECT_EQ(completedLines(), 2) << log;
    const std::vector<int> jobs = cups.waitForCompletedJobs(2);
    ASSERT_EQ(jobs.size(), 2u) << cups.errorLog();
    for (int id : jobs) EXPECT_TRUE(cups.jobPrinted(id)) << "job " << id;
}

// A run never asks while a job streams, but the session must not mix a request into a
// document on the wire: the request goes over a second connection, and the next one after
// the job over the session's own again.
TEST_F(PrintServerConnection, RequestWhileAJobStreamsGetsAConnectionOfItsOwn) {
    const std::string pdf = testing::MakeTestPdf("Streamed while asked");
    const int before = cups.acceptedConnections();
    PrintServerSession session;
    Result<std::unique_ptr<CupsJob>> job = session.startJob(cups.queue(), CupsJobOptions{});
    ASSERT_TRUE(job) << job.error().message;
    const size_t half = pdf.size() / 2;
    ASSERT_TRUE((*job)->write(pdf.data(), half));
    EXPECT_TRUE(session.queue(cups.queue()).known);
    ASSERT_TRUE((*job)->write(pdf.data() + half, pdf.size() - half));
    ASSERT_TRUE((*job)->finish());
    // The session's connection and the one for the request during the job.
    EXPECT_EQ(cups.acceptedConnections() - before, 2) << cups.errorLog();
    const std::vector<int> jobs = cups.waitForCompletedJobs(1);
    ASSERT_EQ(jobs.size(), 1u) << cups.errorLog();
    EXPECT_EQ(cups.jobBytes(jobs[0]), pdf);
    const int afterJob = cups.acceptedConnections();
    EXPECT_EQ(session.job((*job)->id()).phase, JobPhase::Completed);
    EXPECT_EQ(cups.acceptedConnections(), afterJob) << "the session's own connection is used";
}

// The jobs of a queue that a run follows are asked about in one request; a job the answer
// leaves out (here one of another queue) is asked about on its own: every job gets its end.
TEST(PrintServerJobs, QueuesJobsAreAskedAboutTogetherAndOneLeftOutOnItsOwn) {
    PrivateCupsServer cups{{"front", "back"}, "debug"};
    ASSERT_TRUE(cups.started()) << cups.error();
    testing::TempFolder folder;
    testing::WriteFile(folder / "report.pdf", testing::MakeTestPdf("Followed"));
    PrintServerSession session;
    std::vector<int> ids;
    for (const char* queue : {"front", "back", "front"}) {
        const Result<int> job = session.submitPdfFile(queue, folder / "report.pdf");
        ASSERT_TRUE(job) << job.error().message;
        ids.push_back(*job);
    }
    ASSERT_EQ(cups.waitForCompletedJobs(3).size(), 3u) << cups.errorLog();
    const size_t before = cups.errorLog().size();
    const std::vector<JobOutcome> outcomes = session.jobs("front", ids);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const JobOutcome& outcome : outcomes) EXPECT_EQ(outcome.phase, JobPhase::Completed);
    const std::string asked = cups.errorLog().substr(before);
    EXPECT_EQ(testing::CountOccurrences(asked, "Returning IPP successful-ok for Get-Jobs "), 1)
        << asked;
    EXPECT_EQ(
        testing::CountOccurrences(asked, "Returning IPP successful-ok for Get-Job-Attributes "), 1)
        << asked;
}

}  // namespace
}  // namespace tessaro
