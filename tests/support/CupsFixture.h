#pragma once
// A private CUPS scheduler for tests: a cupsd of our own with its configuration, spool and
// logs under a fresh temporary folder, listening only on a unix socket in that folder. Each
// queue is served by a small backend ("keep") that stores the exact bytes of every job in
// the folder, so a test reads back what the print server received.
//
// The scheduler is started by the constructor and stopped (its own pid only) by the
// destructor. While it runs, CUPS_SERVER points at its socket for the whole process (and
// libcups' server is set too), so the code under test finds it without further setup; the
// previous value comes back afterwards.
//
// Typical use:
//
//   class MyCupsTest : public tessaro::testing::CupsTest {};
//   TEST_F(MyCupsTest, PrintsOneJob) {
//       ... submit a job to queue() ...
//       auto ids = cups().waitForCompletedJobs(1);
//       ASSERT_EQ(ids.size(), 1u);
//       EXPECT_EQ(cups().jobAttribute(ids[0], "job-name"), "Vastrel");
//       std::string bytes = cups().jobBytes(ids[0]);
//   }
//
// Works as root (cupsd's children run as lp, the backend as root) with nothing started by
// hand; needs the Debian package cups-daemon. The folder is made in $TMPDIR (else /tmp).
// Where AppArmor is enabled, a copy of cupsd in that folder runs instead of /usr/sbin/cupsd
// (the confined binary may be denied a configuration outside /etc/cups). For debugging:
// VASTREL_CUPSD names another cupsd, VASTREL_KEEP_CUPS=1 keeps the folder (and its logs).

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace tessaro::testing {

class PrivateCupsServer {
public:
    // Starts cupsd with one byte-keeping queue per name. Check started() afterwards: when
    // the scheduler cannot be started, error() says why and the other calls find nothing.
    // logLevel is the scheduler's LogLevel ("debug" to count its connections).
    explicit PrivateCupsServer(std::vector<std::string> queueNames = {"vastrel-test"},
                               std::string logLevel = "warn");
    ~PrivateCupsServer();
    PrivateCupsServer(const PrivateCupsServer&) = delete;
    PrivateCupsServer& operator=(const PrivateCupsServer&) = delete;

    bool started() const { return cupsd_.running(); }
    const std::string& error() const { return error_; }

    // The first queue, and all of them.
    const std::string& queue() const { return queues_.front(); }
    const std::vector<std::string>& queues() const { return queues_; }
    // The socket path, also the value of CUPS_SERVER while the scheduler runs.
    const std::string& socketPath() const { return socket_; }
    // The temporary folder holding everything (logs in BASE/log).
    const std::string& baseFolder() const { return base_; }

    // Waits until at least count jobs (of all queues) are completed and returns the ids of
    // the completed jobs in ascending order; returns what it has when the timeout passes.
    std::vector<int> waitForCompletedJobs(size_t count,
                                          std::chrono::seconds timeout = std::chrono::seconds(30));
    // The ids of every job the scheduler knows, in any state, in ascending order.
    std::vector<int> allJobs();

    // The job's attributes from IPP Get-Job-Attributes, each as text (ippAttributeString):
    // "job-name", "copies", "collate" ("true"/"false"), "job-state" ("completed" is 9,
    // given as its keyword, e.g. "completed", "canceled"), "print-scaling", ... An unknown
    // job or attribute reads as "".
    std::map<std::string, std::string> jobAttributes(int jobId);
    std::string jobAttribute(int jobId, const std::string& name);

    // The exact bytes the queue's backend received for the job ("" when it printed nothing),
    // and whether the backend received the job at all.
    std::string jobBytes(int jobId) const;
    bool jobPrinted(int jobId) const;
    // What the backend was told besides the bytes: "title", "copies" and "options" (the
    // job's options as one text, e.g. "collate=true print-scaling=none").
    std::map<std::string, std::string> jobBackendArguments(int jobId) const;

    // The scheduler's error log (useful in a failure message).
    std::string errorLog() const;
    // How many client connections the scheduler has accepted so far, as its error log tells
    // at the log level "debug" (0 at any other). The fixture's own calls count as well.
    int acceptedConnections() const;
    // Stops the scheduler and starts it again on the same socket, with its queues and the
    // jobs it kept: every connection to it is closed. False when it did not come back.
    bool restart();

private:
    bool start();
    bool launch();
    void stop();

    std::vector<std::string> queues_;
    std::string logLevel_;
    std::string base_;
    std::string socket_;
    std::string jobsFolder_;
    std::string error_;
    ChildProcess cupsd_;
    std::string cupsdPath_;
    bool serverVariableSet_ = false;
    bool hadServerVariable_ = false;
    std::string previousServerVariable_;
};

// A GoogleTest fixture with one private scheduler per test (started in SetUp, stopped in
// TearDown; a test fails at once when the scheduler cannot start).
class CupsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    PrivateCupsServer& cups() { return *server_; }
    const std::string& queue() const { return server_->queue(); }

private:
    std::unique_ptr<PrivateCupsServer> server_;
};

}  // namespace tessaro::testing
