#include "render/PrintServerSession.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "Log.h"
#include "render/PrintServer.h"
#include "system/UniqueFd.h"

namespace tessaro {
namespace {

// A connection to the print server named by the environment (CUPS_SERVER, client.conf);
// none when the server could not be reached.
http_t* Connect() {
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                        nullptr);
}

// Whether an idle connection was closed by the server (its idle timeout, a restart): the
// end of its stream, or an error, is waiting on the socket. Bytes the server sent unasked
// on an idle connection put it out of step just as well.
bool ClosedByServer(http_t* http) {
    const int fd = httpGetFd(http);
    if (fd < 0) return true;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return false;
    if (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void SayReconnected(const PrintServerLinks& links, bool connected) {
    if (!links.log) return;
    links.log->debug(connected ? "The print server had closed the connection; connected again"
                               : "The print server had closed the connection and cannot be "
                                 "reached again");
}

struct Response {
    ipp_t* ipp;
    ~Response() { ippDelete(ipp); }
};

// Sends the request that make builds; a request the server gave no answer to because it
// had closed the connection meanwhile is sent once more on a new one. Only for requests
// that change nothing on the server, which may be sent twice.
ipp_t* AskOnce(PrintServerLease& lease, const std::function<ipp_t*()>& make) {
    ipp_t* response = cupsDoRequest(lease.http(), make(), "/");
    if (!response && lease.reconnectIfClosed()) response = cupsDoRequest(lease.http(), make(), "/");
    return response;
}

// A request of operation op on the printer (queue or server) at uri, asking for the
// attributes named; the caller adds what else the operation takes.
ipp_t* NewRequest(ipp_op_t op, const char* uri, std::initializer_list<const char*> attributes) {
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(attributes.size()), nullptr, attributes.begin());
    return request;
}

// The URI of a queue ("name" or "name/instance": the instance is the client's alone).
std::string QueueUri(const std::string& printerName) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", SplitQueueName(printerName).printer.c_str());
    return uri;
}

// Whether the server answered and did what was asked (PrintServerLastError says why not).
bool Answered(const Response& response) {
    return response.ipp && ippGetStatusCode(response.ipp) <= IPP_STATUS_OK_CONFLICTING;
}

// The keywords of a multi-valued attribute, "none" left out, comma separated.
std::string Keywords(ipp_attribute_t* attribute) {
    std::string text;
    for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
        const char* value = ippGetString(attribute, i, nullptr);
        if (!value || std::string(value) == "none") continue;
        if (!text.empty()) text += ", ";
        text += value;
    }
    return text;
}

// A job's outcome from its job-state, job-state-reasons and job-printer-state-message.
JobOutcome OutcomeOf(ipp_attribute_t* state, ipp_attribute_t* reasons, ipp_attribute_t* message) {
    JobOutcome result;
    if (!state || ippGetValueTag(state) != IPP_TAG_ENUM) return result;
    switch (ippGetInteger(state, 0)) {
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
        // Stopped by the server or an operator; it may still go on.
        result.phase = JobPhase::Waiting;
        break;
    case IPP_JSTATE_ABORTED:
        result.phase = JobPhase::Aborted;
        break;
    case IPP_JSTATE_CANCELED:
        result.phase = JobPhase::Canceled;
        break;
    case IPP_JSTATE_COMPLETED:
        result.phase = JobPhase::Completed;
        break;
    default:
        break;
    }
    result.reason = Keywords(reasons);
    const char* text = message && ippGetValueTag(message) == IPP_TAG_TEXT
                           ? ippGetString(message, 0, nullptr)
                           : nullptr;
    if (text && *text) result.reason += (result.reason.empty() ? "" : ", ") + std::string(text);
    return result;
}

// The outcomes a Get-Jobs answer gives of the jobs asked about, in the order of jobIds;
// answered marks the ones it gave. The answer holds one group of attributes per job, each
// group ended by a separator.
void TakeJobOutcomes(ipp_t* response, const std::vector<int>& jobIds,
                     std::vector<JobOutcome>& outcomes, std::vector<bool>& answered) {
    ipp_attribute_t* attribute = ippFirstAttribute(response);
    while (attribute) {
        if (ippGetGroupTag(attribute) != IPP_TAG_JOB) {
            attribute = ippNextAttribute(response);
            continue;
        }
        int id = 0;
        ipp_attribute_t* state = nullptr;
        ipp_attribute_t* reasons = nullptr;
        ipp_attribute_t* message = nullptr;
        for (; attribute && ippGetGroupTag(attribute) == IPP_TAG_JOB;
             attribute = ippNextAttribute(response)) {
            const char* name = ippGetName(attribute);
            if (!name) continue;
            const std::string_view named(name);
            if (named == "job-id" && ippGetValueTag(attribute) == IPP_TAG_INTEGER)
                id = ippGetInteger(attribute, 0);
            else if (named == "job-state")
                state = attribute;
            else if (named == "job-state-reasons")
                reasons = attribute;
            else if (named == "job-printer-state-message")
                message = attribute;
        }
        for (size_t i = 0; i < jobIds.size(); ++i) {
            if (jobIds[i] != id || answered[i]) continue;
            outcomes[i] = OutcomeOf(state, reasons, message);
            answered[i] = state != nullptr;
        }
    }
}

// Asks the server for the queue; "name/instance" names an instance with its own options.
Result<std::unique_ptr<KnownDestination>> LookUp(http_t* http, const std::string& printerName) {
    if (printerName.empty()) return Error{"no printer name is set"};
    const QueueName queue = SplitQueueName(printerName);
    auto known = std::make_unique<KnownDestination>();
    known->dest = cupsGetNamedDest(http, queue.printer.c_str(),
                                   queue.instance.empty() ? nullptr : queue.instance.c_str());
    if (!known->dest)
        return Error{"\"" + printerName + "\" is not known to the print server (" +
                     PrintServerLastError() + ")"};
    known->info = cupsCopyDestInfo(http, known->dest);
    if (cups_dinfo_t* info = known->info) {
        ipp_attribute_t* attribute =
            cupsFindDestDefault(http, known->dest, info, "printer-resolution");
        if (attribute && ippGetValueTag(attribute) == IPP_TAG_RESOLUTION) {
            int yres = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            int xres = ippGetResolution(attribute, 0, &yres, &units);
            double factor = units == IPP_RES_PER_CM ? 2.54 : 1.0;
            known->resolution.dpiX = static_cast<int>(std::lround(xres * factor));
            known->resolution.dpiY = static_cast<int>(std::lround(yres * factor));
        }
    }
    return known;
}

// The queue as this session found it, asked for on the lease's connection the first time.
Result<const KnownDestination*> Destination(PrintServerLinks& links, PrintServerLease& lease,
                                            const std::string& printerName) {
    if (const auto found = links.destinations.find(printerName); found != links.destinations.end())
        return found->second.get();
    if (!lease.http()) return Error{PrintServerUnreachable()};
    Result<std::unique_ptr<KnownDestination>> looked = LookUp(lease.http(), printerName);
    if (!looked) return looked.error();
    const KnownDestination* known = looked->get();
    links.destinations[printerName] = std::move(*looked);
    return known;
}

}  // namespace

PrintServerLease::PrintServerLease(std::shared_ptr<PrintServerLinks> links)
    : links_(std::move(links)) {
    if (links_->busy) {
        http_ = Connect();
        return;
    }
    bool reconnected = false;
    if (links_->http && ClosedByServer(links_->http)) {
        httpClose(links_->http);
        links_->http = nullptr;
        reconnected = true;
    }
    if (!links_->http) links_->http = Connect();
    if (reconnected) SayReconnected(*links_, links_->http != nullptr);
    http_ = links_->http;
    shared_ = http_ != nullptr;
    links_->busy = shared_;
}

PrintServerLease::~PrintServerLease() {
    if (shared_)
        links_->busy = false;
    else if (http_)
        httpClose(http_);
}

void PrintServerLease::drop() {
    if (!http_) return;
    httpClose(http_);
    if (shared_) {
        links_->http = nullptr;
        links_->busy = false;
    }
    http_ = nullptr;
    shared_ = false;
}

bool PrintServerLease::reconnectIfClosed() {
    if (!http_ || !ClosedByServer(http_)) return false;
    const bool wasShared = shared_;
    drop();
    http_ = Connect();
    if (wasShared) {
        links_->http = http_;
        links_->busy = http_ != nullptr;
        shared_ = http_ != nullptr;
    }
    SayReconnected(*links_, http_ != nullptr);
    return http_ != nullptr;
}

PrintServerSession::PrintServerSession() : links_(std::make_shared<PrintServerLinks>()) {}

PrintServerSession::~PrintServerSession() {
    // A job still streaming keeps the connection; it tells no log any more.
    links_->log = nullptr;
}

void PrintServerSession::logTo(Log* log) { links_->log = log; }

QueueReadiness PrintServerSession::queue(const std::string& printerName) {
    QueueReadiness result;
    PrintServerLease lease(links_);
    if (!lease.http()) {
        result.error = PrintServerUnreachable();
        return result;
    }
    const std::string uri = QueueUri(printerName);
    Response response{AskOnce(lease, [&] {
        return NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri.c_str(),
                          {"printer-state", "printer-is-accepting-jobs", "printer-state-reasons"});
    })};
    if (!Answered(response)) {
        result.error = PrintServerLastError();
        return result;
    }
    result.known = true;
    ipp_attribute_t* state = ippFindAttribute(response.ipp, "printer-state", IPP_TAG_ENUM);
    result.stopped = state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
    ipp_attribute_t* accepting =
        ippFindAttribute(response.ipp, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    result.accepting = !accepting || ippGetBoolean(accepting, 0);
    result.reasons =
        Keywords(ippFindAttribute(response.ipp, "printer-state-reasons", IPP_TAG_ZERO));
    return result;
}

JobOutcome PrintServerSession::job(int jobId) {
    JobOutcome result;
    PrintServerLease lease(links_);
    if (!lease.http()) {
        result.reason = PrintServerUnreachable();
        return result;
    }
    Response response{AskOnce(lease, [&] {
        ipp_t* request =
            NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, "ipp://localhost/",
                       {"job-state", "job-state-reasons", "job-printer-state-message"});
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
        return request;
    })};
    if (!Answered(response)) {
        result.reason = PrintServerLastError();
        return result;
    }
    return OutcomeOf(ippFindAttribute(response.ipp, "job-state", IPP_TAG_ENUM),
                     ippFindAttribute(response.ipp, "job-state-reasons", IPP_TAG_ZERO),
                     ippFindAttribute(response.ipp, "job-printer-state-message", IPP_TAG_TEXT));
}

std::vector<JobOutcome> PrintServerSession::jobs(const std::string& printerName,
                                                 const std::vector<int>& jobIds) {
    std::vector<JobOutcome> outcomes(jobIds.size());
    if (jobIds.size() == 1) outcomes[0] = job(jobIds[0]);
    if (jobIds.size() <= 1) return outcomes;
    std::vector<bool> answered(jobIds.size(), false);
    {
        PrintServerLease lease(links_);
        if (!lease.http()) {
            for (JobOutcome& outcome : outcomes) outcome.reason = PrintServerUnreachable();
            return outcomes;
        }
        const auto range = std::minmax_element(jobIds.begin(), jobIds.end());
        const int lowest = *range.first;
        const int highest = *range.second;
        const std::string uri = QueueUri(printerName);
        Response response{AskOnce(lease, [&] {
            ipp_t* request = NewRequest(
                IPP_OP_GET_JOBS, uri.c_str(),
                {"job-id", "job-state", "job-state-reasons", "job-printer-state-message"});
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                         "all");
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id", lowest);
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit",
                          highest - lowest + 1);
            return request;
        })};
        if (Answered(response)) TakeJobOutcomes(response.ipp, jobIds, outcomes, answered);
    }
    // A job the answer left out (a server that knows no first-job-id, one that answered
    // nothing) is asked about as before.
    for (size_t i = 0; i < jobIds.size(); ++i)
        if (!answered[i]) outcomes[i] = job(jobIds[i]);
    return outcomes;
}

Result<CupsDestination> PrintServerSession::destination(const std::string& printerName) {
    if (const auto found = links_->destinations.find(printerName);
        found != links_->destinations.end())
        return found->second->resolution;
    PrintServerLease lease(links_);
    Result<const KnownDestination*> known = Destination(*links_, lease, printerName);
    if (!known) return known.error();
    return (*known)->resolution;
}

Result<std::unique_ptr<CupsJob>> PrintServerSession::startJob(const std::string& printerName,
                                                              const CupsJobOptions& jobOptions) {
    auto stream = std::make_unique<CupsJob::Stream>(links_);
    PrintServerLease& lease = stream->lease;
    if (!lease.http()) return Error{PrintServerUnreachable()};
    Result<const KnownDestination*> known = Destination(*links_, lease, printerName);
    if (!known) return known.error();
    cups_dest_t* dest = (*known)->dest;
    // The queue's own options (an instance's, say) first; ours win.
    cups_option_t* options = nullptr;
    int count = 0;
    for (int i = 0; i < dest->num_options; ++i)
        count = cupsAddOption(dest->options[i].name, dest->options[i].value, count, &options);
    count = cupsAddIntegerOption("copies", jobOptions.copies, count, &options);
    count = cupsAddOption("collate", jobOptions.collate ? "true" : "false", count, &options);
    // The pages are US Letter drawn to scale: print them at 100%, never fitted to the paper.
    count = cupsAddOption("print-scaling", "none", count, &options);
    count = cupsAddOption("fit-to-page", "false", count, &options);
    const std::string queue = dest->name;
    // On the queue found before; by its name alone, libcups would look the queue and its
    // attributes up again for every job.
    int id = 0;
    if (cups_dinfo_t* info = (*known)->info)
        cupsCreateDestJob(lease.http(), dest, info, &id, jobOptions.title.c_str(), count, options);
    else
        id = cupsCreateJob(lease.http(), queue.c_str(), jobOptions.title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (id == 0)
        return Error{"the print server refused the job on \"" + printerName +
                     "\": " + PrintServerLastError()};
    std::unique_ptr<CupsJob> job(new CupsJob(std::move(stream), queue, id));
    if (cupsStartDocument(job->stream_->lease.http(), queue.c_str(), id,
                          jobOptions.title.c_str(), CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
        // The job is cancelled as it goes.
        return Error{"the print server refused the document of job " + std::to_string(id) + ": " +
                     PrintServerLastError()};
    }
    return job;
}

Result<int> PrintServerSession::submitPdfFile(const std::string& printerName,
                                              const std::string& path,
                                              const CupsJobOptions& options) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return Error{"cannot read " + path};
    Result<int> sent = submitFile(printerName, file.get(), options);
    if (!sent && sent.error().code != 0) return Error{"cannot read " + path};
    return sent;
}

Result<int> PrintServerSession::submitFile(const std::string& printerName, int fd,
                                           const CupsJobOptions& options) {
    Result<std::unique_ptr<CupsJob>> started = startJob(printerName, options);
    if (!started) return started.error();
    CupsJob& job = **started;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return LastSystemError();  // the job is cancelled with it
        if (got == 0) break;
        if (Result<void> sent = job.write(buffer.data(), static_cast<size_t>(got)); !sent)
            return sent.error();
    }
    if (Result<void> finished = job.finish(); !finished) return finished.error();
    return job.id();
}

}  // namespace tessaro
