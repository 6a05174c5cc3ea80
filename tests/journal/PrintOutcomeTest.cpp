// Print job outcomes and queue readiness against the private CUPS scheduler: a completed
// job, a job on a stopped queue (cupsdisable) that waits and is looked at again by the next
// run, a job canceled while the run follows it (cancel), and a queue that does not exist.
// PDF attachments are printed as jobs of their own and followed the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "CupsFixture.h"
#include "JournalTestSupport.h"
#include "RunTool.h"
#include "control/Main.h"

namespace tessaro {
namespace {

using testing::JournalSite;
using testing::Rows;

// Runs the whole tool against a private print scheduler and compares three views of the same jobs:
// the log text in out, the scheduler's own job list and the rows in the journal. A test sets the
// commands in site, may stop the queue, then calls run(), whose pause hook is the point where a
// test can act while a job is being followed. The site outlives each run, so a second run in the
// same test finds the journal rows of the first. The log starts afresh with each run, while the
// recorded pauses add up until a test clears them.
class PrintOutcome : public testing::CupsTest {
protected:
    void SetUp() override {
        testing::CupsTest::SetUp();
        site.commands = "openPrinter\r\nText^Lab report^1^1\r\nclosePrinter\r\n";
    }

    // The extra text is appended as it is to the run description, so each option in it has to end
    // with its own \r\n; two options are joined as "copies=1\r\nprintWaitSeconds=1\r\n".
    int run(const std::string& printer, const std::string& extra = "") {
        out.str("");
        RunDevices platform = DefaultRunDevices();
        // onPause is called before the sleep, so a job canceled there has the whole wait to reach
        // its end before the run goes on.
        platform.pause = [this](std::chrono::milliseconds wait) {
            pauses.push_back(wait);
            if (onPause) onPause();
            // A real wait: the scheduler needs the time to finish the job.
            std::this_thread::sleep_for(wait);
        };
        return RunTessaro({site.runDescription("printerName=" + printer + "\r\n" + extra)}, out,
                          err, std::move(platform));
    }

    // A CUPS command-line tool run against the private scheduler (CUPS_SERVER is set).
    void Cups(const std::string& command) {
        const testing::ToolResult result = testing::RunTool(command);
        // A fatal assertion needs a function that returns void, and it leaves this helper alone:
        // the calling test goes on after a failure here.
        ASSERT_EQ(result.status, 0) << command << "\n" << result.output << cups().errorLog();
    }

    // The run's commands: one PDF attachment printed in copies jobs.
    void attachmentOnly(int copies) {
        // The number of copies is not part of the commands. It is left in attachmentCopies, and
        // the test has to hand that to run() as extra text for it to count.
        site.files["att.pdf"] = testing::MakeTestPdf("Attachment page");
        site.commands = "PDFReport^" + site.http.url("/files/att.pdf?key=1") + "^0\r\n";
        attachmentCopies = "copies=" + std::to_string(copies) + "\r\n";
    }

    // Ordered by id, so the rows of several copies can be compared as a list in the order they
    // were journaled.
    std::vector<std::vector<std::string>> attachmentRows() {
        return Rows(site.journalPath(),
                    "SELECT run_id, printer, job_id, job_state, copies, outcome FROM items WHERE "
                    "kind = 'attachment' "
                    "ORDER BY id");
    }

    std::vector<std::vector<std::string>> jobRows() {
        return Rows(
            site.journalPath(),
            "SELECT run_id, printer, job_id, job_state, pages FROM items WHERE kind = 'print'");
    }

    JournalSite site;
    std::ostringstream out, err;
    std::vector<std::chrono::milliseconds> pauses;
    // May be empty, in which case a pause just waits.
    std::function<void()> onPause;
    std::string attachmentCopies;
};

TEST_F(PrintOutcome, CompletedJobIsLoggedAndJournaled) {
    ASSERT_EQ(run(queue()), kExitCompleted) << out.str();
    const std::vector<int> jobs = cups().allJobs();
    ASSERT_EQ(jobs.size(), 1u);
    const std::string id = std::to_string(jobs[0]);
    EXPECT_NE(out.str().find("Print job " + id + " on " + queue() + ": completed\n"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(out.str().find("is stopped"), std::string::npos);
    EXPECT_EQ(jobRows(),
              (std::vector<std::vector<std::string>>{{"1", queue(), id, "completed", "1"}}));
}

TEST_F(PrintOutcome, StoppedQueueIsReportedAndItsJobLookedAtAgainNextRun) {
    Cups("cupsdisable " + queue());
    // A stopped queue never finishes the job, so this limit is what ends the wait. The run still
    // counts as completed.
    ASSERT_EQ(run(queue(), "printWaitSeconds=2\r\n"), kExitCompleted) << out.str();
    const std::vector<int> jobs = cups().allJobs();
    ASSERT_EQ(jobs.size(), 1u);
    const std::string id = std::to_string(jobs[0]);
    const std::string log = out.str();
    EXPECT_NE(
        log.find("Printer " + queue() + " is stopped: paused \u2014 jobs will wait in its queue\n"),
        std::string::npos)
        << log;
    // Once per queue, before the job is created.
    EXPECT_EQ(log.find("is stopped", log.find("is stopped") + 1), std::string::npos);
    // Without a stop line the left side is npos, the largest size_t, and the check fails. Without
    // a job line the right side is npos and it passes, which is why the job line is checked on its
    // own next.
    EXPECT_LT(log.find("is stopped"), log.find("Print job"));
    EXPECT_NE(log.find("Print job " + id + " on " + queue() + ": still waiting after 2 s\n"),
              std::string::npos)
        << log;
    // The wait went through the run's pauses, no more than the option allows.
    std::chrono::milliseconds waited{0};
    for (auto pause : pauses) waited += pause;
    // The sum is compared, not the number or length of the pauses: two of 1000 ms or four of 500
    // ms both make the 2 s.
    EXPECT_EQ(waited, std::chrono::seconds(2));
    EXPECT_EQ(jobRows(),
              (std::vector<std::vector<std::string>>{{"1", queue(), id, "waiting", "1"}}));

    // Next run, the queue is going again: the old row is updated before the new commands.
    Cups("cupsenable " + queue());
    // The job has to be finished before the second run starts, so that this run can find it
    // completed.
    ASSERT_EQ(cups().waitForCompletedJobs(1).size(), 1u) << cups().errorLog();
    // With no commands the second run prints nothing new, so a job line in its log can only
    // concern the earlier job.
    site.commands = "";
    ASSERT_EQ(run(queue()), kExitCompleted);
    EXPECT_NE(out.str().find("Print job " + id + " on " + queue() + ": completed (run 1)\n"),
              std::string::npos)
        << out.str();
    // Still one row and still run 1: the state changed from waiting to completed in place.
    EXPECT_EQ(jobRows(),
              (std::vector<std::vector<std::string>>{{"1", queue(), id, "completed", "1"}}));
}

TEST_F(PrintOutcome, JobCanceledWhileFollowedAndNoWaitAtAll) {
    Cups("cupsdisable " + queue());
    // This happens at each pause, so a job may be canceled a second time. The result of the
    // command is therefore not checked, as Cups() would do.
    onPause = [this] {
        for (int job : cups().allJobs())
            testing::RunTool("cancel " + std::to_string(job));
    };
    ASSERT_EQ(run(queue()), kExitCompleted) << out.str();
    const std::string id = std::to_string(cups().allJobs().at(0));
    EXPECT_NE(out.str().find("Print job " + id + " on " + queue() + ": canceled\n"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(jobRows().at(0).at(3), "canceled");

    // printWaitSeconds=0: asked once, no pause.
    onPause = nullptr;
    // run() does not empty the list, and the pauses of the first run would make the check below
    // fail.
    pauses.clear();
    // The queue is still stopped, so the new job cannot complete. The option name in capitals
    // works like the mixed-case one.
    ASSERT_EQ(run(queue(), "PRINTWAITSECONDS=0\r\n"), kExitCompleted) << out.str();
    EXPECT_TRUE(pauses.empty());
    EXPECT_NE(out.str().find(": still waiting after 0 s\n"), std::string::npos) << out.str();
}

// The run asks about all the jobs of a queue at once: a later job that ended first (canceled
// here, on a stopped queue) gets its end recorded beside the ones that wait.
TEST_F(PrintOutcome, LaterJobThatEndedFirstIsRecordedBesideTheWaitingOnes) {
    Cups("cupsdisable " + queue());
    site.commands =
        "openPrinter\r\nText^One^1^1\r\nclosePrinter\r\nopenPrinter\r\nText^Two^1^1\r\n"
        "closePrinter\r\nopenPrinter\r\nText^Three^1^1\r\nclosePrinter\r\n";
    // Nothing is canceled until all three jobs exist. The scheduler numbers jobs upwards, so the
    // highest id is the last document, and later pauses pick the same job again.
    onPause = [this] {
        const std::vector<int> jobs = cups().allJobs();
        if (jobs.size() == 3)
            testing::RunTool("cancel " +
                             std::to_string(*std::max_element(jobs.begin(), jobs.end())));
    };
    ASSERT_EQ(run(queue(), "PRINTWAITSECONDS=1\r\n"), kExitCompleted) << out.str();
    std::vector<int> jobs = cups().allJobs();
    ASSERT_EQ(jobs.size(), 3u);
    std::sort(jobs.begin(), jobs.end());
    const std::string log = out.str();
    for (int job : {jobs[0], jobs[1]})
        EXPECT_NE(log.find("Print job " + std::to_string(job) + " on " + queue() +
                           ": still waiting after 1 s\n"),
                  std::string::npos)
            << log;
    EXPECT_NE(log.find("Print job " + std::to_string(jobs[2]) + " on " + queue() + ": canceled\n"),
              std::string::npos)
        << log;
    std::vector<std::string> states;
    for (const auto& row : jobRows()) states.push_back(row.at(3));
    EXPECT_EQ(states, (std::vector<std::string>{"waiting", "waiting", "canceled"}));
}

TEST_F(PrintOutcome, MissingQueueGetsOneLineAndNoJobRow) {
    ASSERT_EQ(run("no-such-queue"), kExitCompleted) << out.str();
    const std::string log = out.str();
    // The text ends before the reason that follows the colon, whose wording is not compared.
    const size_t line = log.find("Printer no-such-queue is not known to the print server: ");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("Printer no-such-queue could not be opened"), std::string::npos) << log;
    EXPECT_EQ(log.find("Print job "), std::string::npos) << log;
    EXPECT_TRUE(jobRows().empty());
}

TEST_F(PrintOutcome, AttachmentJobsAreFollowedAndJournaledOnePerCopy) {
    attachmentOnly(2);
    ASSERT_EQ(run(queue(), attachmentCopies), kExitCompleted) << out.str();
    std::vector<int> jobs = cups().allJobs();
    ASSERT_EQ(jobs.size(), 2u) << out.str() << cups().errorLog();
    std::sort(jobs.begin(), jobs.end());
    const std::string first = std::to_string(jobs[0]), second = std::to_string(jobs[1]);
    for (const std::string& id : {first, second})
        EXPECT_NE(out.str().find("Print job " + id + " on " + queue() + ": completed\n"),
                  std::string::npos)
            << out.str();
    EXPECT_EQ(out.str().find("Printing PDF Failed"), std::string::npos) << out.str();
    // Two copies make two jobs and two rows: the lower job id has 2 in copies and the outcome
    // "printed", the other has 1 and "copy 2 of 2".
    EXPECT_EQ(attachmentRows(), (std::vector<std::vector<std::string>>{
                                    {"1", queue(), first, "completed", "2", "printed"},
                                    {"1", queue(), second, "completed", "1", "copy 2 of 2"}}));
    EXPECT_TRUE(jobRows().empty());
}

TEST_F(PrintOutcome, AttachmentOnStoppedQueueStillWaitsAndIsLookedAtAgainNextRun) {
    Cups("cupsdisable " + queue());
    attachmentOnly(1);
    ASSERT_EQ(run(queue(), attachmentCopies + "printWaitSeconds=1\r\n"), kExitCompleted)
        << out.str();
    const std::vector<int> jobs = cups().allJobs();
    ASSERT_EQ(jobs.size(), 1u) << out.str() << cups().errorLog();
    const std::string id = std::to_string(jobs[0]);
    const std::string log = out.str();
    EXPECT_NE(
        log.find("Printer " + queue() + " is stopped: paused \u2014 jobs will wait in its queue\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Print job " + id + " on " + queue() + ": still waiting after 1 s\n"),
              std::string::npos)
        << log;
    // The outcome is already "printed" while the job waits; whether the job has ended is told by
    // job_state.
    EXPECT_EQ(
        attachmentRows(),
        (std::vector<std::vector<std::string>>{{"1", queue(), id, "waiting", "1", "printed"}}));

    Cups("cupsenable " + queue());
    ASSERT_EQ(cups().waitForCompletedJobs(1).size(), 1u) << cups().errorLog();
    site.commands = "";
    ASSERT_EQ(run(queue()), kExitCompleted);
    EXPECT_NE(out.str().find("Print job " + id + " on " + queue() + ": completed (run 1)\n"),
              std::string::npos)
        << out.str();
    // Compared with the row after the first run, job_state alone has changed.
    EXPECT_EQ(
        attachmentRows(),
        (std::vector<std::vector<std::string>>{{"1", queue(), id, "completed", "1", "printed"}}));
}

}  // namespace
}  // namespace tessaro
