/*
 * Runs a print scheduler of its own for tests, with its configuration, spool, logs and socket in
 * one temporary folder. The constructor writes the configuration and launches cupsd, and
 * CUPS_SERVER then leads this process's print calls to the private socket. Jobs pass through the
 * scheduler to a shell backend that stores their bytes and arguments as files, which the job
 * methods read back, while ids and attributes are asked for over IPP. stop ends the scheduler,
 * restores the environment and removes the folder. CupsTest does all this anew around each test.
 */
#include "CupsFixture.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <cups/cups.h>

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace tessaro::testing {
namespace {

// The backend of every test queue. It is called by cupsd as
//   keep job-id user title copies options [file]
// with DEVICE_URI "keep:FOLDER", stores the job's bytes as FOLDER/job-ID.data (written
// under another name first, so a file under that name is always complete) and what it was
// told as FOLDER/job-ID.args.
constexpr const char* kKeepBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then
  echo 'direct keep "Unknown" "Byte-keeping test queue"'
  exit 0
fi
folder="${DEVICE_URI#keep:}"
part="$folder/.job-$1.part"
if [ -n "$6" ]; then cat "$6" > "$part" || exit 1; else cat > "$part" || exit 1; fi
printf 'title=%s\ncopies=%s\noptions=%s\n' "$3" "$4" "$5" > "$folder/job-$1.args"
mv "$part" "$folder/job-$1.data"
exit 0
)";

// The mode is set by chmod after the inner block has closed the file, so the umask has no part in
// it.
bool WriteTextFile(const fs::path& path, const std::string& text, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return false;
    }
    return chmod(path.c_str(), mode) == 0;
}

// A connection to the private scheduler, closed on scope exit.
struct Connection {
    // A host that begins with '/' is taken by libcups as a unix socket. The 1 asks for a blocking
    // connection and 5000 limits the attempt to five seconds. http is null when it fails, which
    // callers test before use.
    explicit Connection(const std::string& socket)
        : http(httpConnect2(socket.c_str(), ippPort(), nullptr, AF_UNSPEC,
                            HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr)) {}
    ~Connection() {
        if (http) httpClose(http);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    http_t* http;
};

// Is the AppArmor module confining programs on this host? A confined /usr/sbin/cupsd may be
// denied a configuration under /tmp, while a copy elsewhere is not confined.
bool AppArmorEnabled() {
    // On a host without the module the file does not open, value stays empty and the answer is no.
    std::ifstream in("/sys/module/apparmor/parameters/enabled");
    std::string value;
    in >> value;
    return value == "Y";
}

// A path from VASTREL_CUPSD is taken without a check, so a wrong one shows up later, when it is
// copied or started; an empty value counts as unset. The usual places are tried only for a file
// that can be executed.
std::string FindCupsd() {
    if (const char* configured = std::getenv("VASTREL_CUPSD"); configured && *configured)
        return configured;
    for (const char* candidate : {"/usr/sbin/cupsd", "/sbin/cupsd"})
        if (access(candidate, X_OK) == 0) return candidate;
    return "";
}

// Asks for the jobs of all queues and all users over a connection of its own. The ids come back in
// ascending order. No connection gives an empty list, and so does a failed request, whose count of
// -1 skips the loop.
std::vector<int> JobIds(const std::string& socket, int which) {
    std::vector<int> ids;
    Connection connection(socket);
    if (!connection.http) return ids;
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(connection.http, &jobs, nullptr, 0, which);
    for (int i = 0; i < count; ++i) ids.push_back(jobs[i].id);
    cupsFreeJobs(count, jobs);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

PrivateCupsServer::PrivateCupsServer(std::vector<std::string> queueNames, std::string logLevel)
    : queues_(std::move(queueNames)), logLevel_(std::move(logLevel)) {
    if (queues_.empty()) queues_.push_back("vastrel-test");
    // A start that failed half way is undone at once, so the folder and the environment do not
    // stay changed until the object goes. error_ is not touched by stop and keeps the reason.
    if (!start()) stop();
}

PrivateCupsServer::~PrivateCupsServer() { stop(); }

bool PrivateCupsServer::start() {
    std::string cupsd = FindCupsd();
    if (cupsd.empty()) {
        error_ = "cupsd not found (package cups-daemon)";
        return false;
    }
    // TMPDIR is honoured unless it would make the socket path too long for a unix socket.
    std::string tempParent = "/tmp";
    // A unix socket path has room for 108 bytes on Linux. The longest accepted folder has 59, the
    // pattern adds 20 and "/cups.sock" 10, which makes 89.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && std::strlen(tmp) < 60)
        tempParent = tmp;
    std::string pattern = tempParent + "/vastrel-cups-XXXXXX";
    // mkdtemp puts the final name into pattern itself. base_ is set only after it succeeded, so
    // after a failure stop finds it empty and removes nothing.
    if (!mkdtemp(pattern.data())) {
        error_ = "cannot create a temporary folder in " + tempParent;
        return false;
    }
    base_ = pattern;
    const fs::path base(base_);
    // cupsd refuses a server root, backend or folder that others could change; the children
    // it runs as lp must still be able to reach its folders.
    chmod(base_.c_str(), 0755);
    std::error_code ec;
    for (const char* folder : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "run", "bin",
                               "bin/backend", "log", "ssl", "jobs"})
        fs::create_directories(base / folder, ec);
    // Open to every user, because the backend may run as another user than this process; the
    // sticky bit lets users delete only their own files.
    for (const char* folder : {"spool/tmp", "jobs"}) chmod((base / folder).c_str(), 01777);
    // Everything but the backends comes from the installed scheduler.
    for (const char* part : {"filter", "daemon", "notifier", "driver", "cgi-bin", "monitor"}) {
        // Links lead to the installed parts, and those a host lacks are left out. bin/backend
        // stays a real folder, so keep is the one backend this scheduler can find.
        fs::path installed = fs::path("/usr/lib/cups") / part;
        if (fs::exists(installed)) fs::create_directory_symlink(installed, base / "bin" / part, ec);
    }
    socket_ = base_ + "/cups.sock";
    jobsFolder_ = base_ + "/jobs";

    std::string user = "lp";
    std::string group = "lp";
    if (geteuid() != 0) {
        // Without root the scheduler and its children run as the calling user.
        if (const passwd* me = getpwuid(geteuid())) user = me->pw_name;
        // The group is written as a number, which needs no lookup of its name.
        group = std::to_string(getegid());
    }

    // What the scheduler writes goes below base_, so it shares no spool, cache, state or log with
    // the system's scheduler; only DataDir points to installed files.
    const std::string files = "ServerRoot " + base_ +
                              "/etc\n"
                              "RequestRoot " +
                              base_ +
                              "/spool\n"
                              "TempDir " +
                              base_ +
                              "/spool/tmp\n"
                              "CacheDir " +
                              base_ +
                              "/cache\n"
                              "StateDir " +
                              base_ +
                              "/run\n"
                              "ServerBin " +
                              base_ +
                              "/bin\n"
                              "ServerKeychain " +
                              base_ +
                              "/ssl\n"
                              "DataDir /usr/share/cups\n"
                              "AccessLog " +
                              base_ +
                              "/log/access_log\n"
                              "ErrorLog " +
                              base_ +
                              "/log/error_log\n"
                              "PageLog " +
                              base_ +
                              "/log/page_log\n"
                              "Printcap " +
                              base_ +
                              "/printcap\n"
                              "FileDevice Yes\n"
                              "User " +
                              user +
                              "\n"
                              "Group " +
                              group +
                              "\n"
                              "SystemGroup root\n"
                              "CreateSelfSignedCerts no\n";
    // The socket is the one place it listens on, so no TCP port can collide. Job history is kept,
    // or finished jobs would vanish before the tests ask for them; the job files need not be, as
    // the backend stores its own copy. The private values are set to none so that all attributes
    // of a job can be read.
    const std::string conf =
        "LogLevel " + logLevel_ +
        "\n"
        // A debug log is read whole by the tests: it is never rotated.
        "MaxLogSize 0\n"
        "Listen " +
        socket_ +
        "\n"
        "Browsing No\n"
        "BrowseLocalProtocols none\n"
        "WebInterface No\n"
        "DefaultAuthType None\n"
        "PreserveJobHistory Yes\n"
        "PreserveJobFiles No\n"
        "MaxJobs 0\n"
        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Policy default>\n"
        "  JobPrivateAccess all\n  JobPrivateValues none\n"
        "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
        "  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n"
        "</Policy>\n";
    // The queues are written before the first start and need no administration request. They are
    // numbered from 1, so two names get 1 and 2. All share one jobs folder without collisions, as
    // the scheduler numbers jobs across its queues.
    std::string printers;
    int printerId = 1;
    for (const std::string& name : queues_)
        printers += "<Printer " + name +
                    ">\n"
                    "PrinterId " +
                    std::to_string(printerId++) +
                    "\n"
                    "Info Byte-keeping test queue\n"
                    "DeviceURI keep:" +
                    jobsFolder_ +
                    "\n"
                    "State Idle\nAccepting Yes\nShared No\n"
                    "</Printer>\n";
    if (!WriteTextFile(base / "etc/cups-files.conf", files, 0644) ||
        !WriteTextFile(base / "etc/cupsd.conf", conf, 0644) ||
        !WriteTextFile(base / "etc/printers.conf", printers, 0600) ||
        // 0700: the scheduler runs a backend that only its owner may execute as root.
        !WriteTextFile(base / "bin/backend/keep", kKeepBackend, 0700)) {
        error_ = "cannot write the scheduler's configuration under " + base_;
        return false;
    }

    // The copy lies outside the path that the confinement names. It is set as the program before
    // cupsdPath_ is stored, so a restart runs the copy too.
    if (AppArmorEnabled()) {
        fs::path copy = base / "bin/cupsd";
        if (!fs::copy_file(cupsd, copy, fs::copy_options::overwrite_existing, ec)) {
            error_ = "cannot copy " + cupsd + ": " + ec.message();
            return false;
        }
        chmod(copy.c_str(), 0755);
        cupsd = copy.string();
    }
    cupsdPath_ = cupsd;
    return launch();
}

// The part that start and restart share: it runs cupsd on the files already written, points this
// process to the socket and waits for an answer. The option -f keeps cupsd in the foreground;
// otherwise it would go on in another process and cupsd_ would see its child end.
bool PrivateCupsServer::launch() {
    const std::string& cupsd = cupsdPath_;
    const std::string confPath = base_ + "/etc/cupsd.conf";
    const std::string filesPath = base_ + "/etc/cups-files.conf";
    const std::string outPath = base_ + "/log/cupsd.out";
    // The scheduler must not outlive a test program that crashes.
    if (!cupsd_.start({cupsd, "-f", "-c", confPath, "-s", filesPath},
                      ChildOptions().outputInto(outPath).nothingToRead().endWithParent())) {
        error_ = "cannot start " + cupsd;
        return false;
    }

    // Clients of this process (the code under test included) talk to this scheduler.
    if (const char* previous = std::getenv("CUPS_SERVER"); previous && !serverVariableSet_) {
        // Saved at the first launch only. On a restart the variable already holds the private
        // socket, and saving that would make stop restore a path that is gone.
        hadServerVariable_ = true;
        previousServerVariable_ = previous;
    }
    serverVariableSet_ = true;
    // The variable reaches programs started from this process, while cupsSetServer changes the
    // server that libcups uses in the current thread.
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    cupsSetServer(socket_.c_str());

    // Ready when it answers a request on its socket.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // A zero limit only looks. A scheduler that has ended, for instance over a bad
        // configuration, is reported at once with its output instead of after 20 seconds.
        if (cupsd_.waitFor(std::chrono::milliseconds(0))) {
            error_ = "cupsd ended at start: " + ReadFile(outPath) + errorLog();
            return false;
        }
        // The file alone is no proof that requests are served, so a connection and a request must
        // succeed as well.
        if (access(socket_.c_str(), F_OK) == 0) {
            Connection connection(socket_);
            if (connection.http) {
                ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
                // cupsDoRequest frees the request itself, so only the response is deleted here. It
                // may be null, which ippDelete accepts. The status codes up to OK_CONFLICTING are
                // the successful ones.
                ipp_t* response = cupsDoRequest(connection.http, request, "/");
                bool ok = response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
                ippDelete(response);
                if (ok) return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "cupsd did not answer on " + socket_ + ": " + errorLog();
    return false;
}

// Folder, configuration and socket path stay the same, so clients need no new address. Returns
// false when no scheduler runs, and otherwise only after the new one answers or has failed.
bool PrivateCupsServer::restart() {
    if (!cupsd_.running()) return false;
    cupsd_.signal(SIGTERM);
    if (!cupsd_.waitFor(std::chrono::seconds(10))) cupsd_.kill();
    // The socket of the scheduler that went must not pass for the new one's.
    unlink(socket_.c_str());
    return launch();
}

// Counts lines of the log, so a log level that leaves them out gives 0. The readiness check and
// the job queries of this class connect too: compare the counts before and after an action rather
// than expect a fixed number.
int PrivateCupsServer::acceptedConnections() const {
    const std::string log = errorLog();
    int count = 0;
    for (size_t at = log.find("] Accepted from "); at != std::string::npos;
         at = log.find("] Accepted from ", at + 1))
        ++count;
    return count;
}

// May run twice, after a failed start and again from the destructor: the second time no child
// runs, the flag is cleared and removing a missing folder does nothing. The scheduler ends before
// its folder goes, so it cannot write there during the removal.
void PrivateCupsServer::stop() {
    if (cupsd_.running()) {
        cupsd_.signal(SIGTERM);
        if (!cupsd_.waitFor(std::chrono::seconds(10))) cupsd_.kill();
    }
    if (serverVariableSet_) {
        serverVariableSet_ = false;
        if (hadServerVariable_)
            setenv("CUPS_SERVER", previousServerVariable_.c_str(), 1);
        else
            unsetenv("CUPS_SERVER");
        // Null makes libcups look up its default server again, from the environment just restored.
        cupsSetServer(nullptr);
    }
    // The variable only has to exist, even empty, for the folder with its logs and jobs to stay
    // for inspection.
    if (!base_.empty() && !std::getenv("VASTREL_KEEP_CUPS")) {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
}

// Looks at least once, even with a zero timeout, and then every 50 ms. When the time runs out it
// returns the jobs found so far, so the caller must check the size. Cancelled and aborted jobs
// count as completed for CUPS.
std::vector<int> PrivateCupsServer::waitForCompletedJobs(size_t count,
                                                         std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<int> ids;
    while (started()) {
        ids = JobIds(socket_, CUPS_WHICHJOBS_COMPLETED);
        if (ids.size() >= count || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ids;
}

std::vector<int> PrivateCupsServer::allJobs() {
    if (!started()) return {};
    return JobIds(socket_, CUPS_WHICHJOBS_ALL);
}

std::map<std::string, std::string> PrivateCupsServer::jobAttributes(int jobId) {
    std::map<std::string, std::string> attributes;
    if (!started()) return attributes;
    Connection connection(socket_);
    if (!connection.http) return attributes;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    ipp_t* response = cupsDoRequest(connection.http, request, "/");
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
        char value[2048];
        for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
             attribute = ippNextAttribute(response)) {
            // The response opens with a group about the operation itself, and separators between
            // groups have no name; neither belongs to the job.
            if (ippGetGroupTag(attribute) != IPP_TAG_JOB || !ippGetName(attribute)) continue;
            // Turns values of any type into text, several values joined by commas, and cuts it to
            // the buffer.
            ippAttributeString(attribute, value, sizeof value);
            attributes[ippGetName(attribute)] = value;
        }
    }
    ippDelete(response);
    return attributes;
}

// An empty string can mean an empty value, a missing attribute or a scheduler that did not answer.
std::string PrivateCupsServer::jobAttribute(int jobId, const std::string& name) {
    auto attributes = jobAttributes(jobId);
    auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

std::string PrivateCupsServer::jobBytes(int jobId) const {
    return ReadFile(jobsFolder_ + "/job-" + std::to_string(jobId) + ".data");
}

// The backend writes the .args file first and then renames the data into place, so once this is
// true both jobBytes and jobBackendArguments have complete files to read.
bool PrivateCupsServer::jobPrinted(int jobId) const {
    return !jobsFolder_.empty() &&
           fs::exists(jobsFolder_ + "/job-" + std::to_string(jobId) + ".data");
}

std::map<std::string, std::string> PrivateCupsServer::jobBackendArguments(int jobId) const {
    std::map<std::string, std::string> arguments;
    std::istringstream lines(ReadFile(jobsFolder_ + "/job-" + std::to_string(jobId) + ".args"));
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=' only, as the options contain more of them: "options=media=A4
        // copies=2" gives the name "options" and the value "media=A4 copies=2".
        auto equals = line.find('=');
        if (equals != std::string::npos)
            arguments[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return arguments;
}

std::string PrivateCupsServer::errorLog() const {
    return base_.empty() ? std::string() : ReadFile(base_ + "/log/error_log");
}

void CupsTest::SetUp() {
    server_ = std::make_unique<PrivateCupsServer>();
    // A failed assertion in SetUp keeps googletest from running the test body, so tests need not
    // check the scheduler again.
    ASSERT_TRUE(server_->started()) << "private print scheduler: " << server_->error();
}

// Destroying the server here restores CUPS_SERVER before the next test saves it in its own launch.
void CupsTest::TearDown() { server_.reset(); }

}  // namespace tessaro::testing
