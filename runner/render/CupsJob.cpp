#include "render/CupsJob.h"

#include <cups/cups.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "render/PrintServer.h"

namespace tessaro {
namespace {

struct DestHolder {
    cups_dest_t* dest = nullptr;
    DestHolder() = default;
    ~DestHolder() {
        if (dest) cupsFreeDests(1, dest);
    }
    DestHolder(const DestHolder&) = delete;
    DestHolder& operator=(const DestHolder&) = delete;
};

}  // namespace

std::string PrintServerUnreachable() {
    const std::string server = cupsServer();
    // A print server on this machine is reached through its socket (libcups names
    // "localhost" when the usual socket is not there). Without one, libcups reports what the
    // connection did ("Host is down"), which reads like a network fault.
    const bool onSocket = !server.empty() && server.front() == '/';
    const bool local = onSocket || server == "localhost";
    const std::string socket = onSocket ? server : "/run/cups/cups.sock";
    if (local && access(socket.c_str(), F_OK) != 0)
        return "no print server on this machine (" + server + ": " + PrintServerLastError() + ")";
    return "the print server " + server + " cannot be reached: " + PrintServerLastError();
}

namespace {

// Asks the server for the queue; "name/instance" names an instance with its own options.
Result<void> LookUp(http_t* http, const std::string& printerName, DestHolder& holder) {
    if (printerName.empty()) return Error{"no printer name is set"};
    const QueueName queue = SplitQueueName(printerName);
    holder.dest = cupsGetNamedDest(http, queue.printer.c_str(),
                                   queue.instance.empty() ? nullptr : queue.instance.c_str());
    if (!holder.dest)
        return Error{"\"" + printerName + "\" is not known to the print server (" +
                     PrintServerLastError() + ")"};
    return Ok();
}

}  // namespace

struct CupsJob::Connection : PrintServerConnection {};

Result<CupsDestination> FindCupsDestination(const std::string& printerName) {
    CupsDestination result;
    PrintServerConnection connection;
    if (!connection.http) return Error{PrintServerUnreachable()};
    DestHolder dest;
    if (Result<void> found = LookUp(connection.http, printerName, dest); !found)
        return found.error();
    if (cups_dinfo_t* info = cupsCopyDestInfo(connection.http, dest.dest)) {
        ipp_attribute_t* attribute =
            cupsFindDestDefault(connection.http, dest.dest, info, "printer-resolution");
        if (attribute && ippGetValueTag(attribute) == IPP_TAG_RESOLUTION) {
            int yres = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            int xres = ippGetResolution(attribute, 0, &yres, &units);
            double factor = units == IPP_RES_PER_CM ? 2.54 : 1.0;
            result.dpiX = static_cast<int>(std::lround(xres * factor));
            result.dpiY = static_cast<int>(std::lround(yres * factor));
        }
        cupsFreeDestInfo(info);
    }
    return result;
}

Result<std::unique_ptr<CupsJob>> CupsJob::Start(const std::string& printerName,
                                                const CupsJobOptions& jobOptions) {
    auto connection = std::make_unique<Connection>();
    if (!connection->http) return Error{PrintServerUnreachable()};
    DestHolder dest;
    if (Result<void> found = LookUp(connection->http, printerName, dest); !found)
        return found.error();
    // The queue's own options (an instance's, say) first; ours win.
    cups_option_t* options = nullptr;
    int count = 0;
    for (int i = 0; i < dest.dest->num_options; ++i)
        count =
            cupsAddOption(dest.dest->options[i].name, dest.dest->options[i].value, count, &options);
    count = cupsAddIntegerOption("copies", jobOptions.copies, count, &options);
    count = cupsAddOption("collate", jobOptions.collate ? "true" : "false", count, &options);
    // The pages are US Letter drawn to scale: print them at 100%, never fitted to the paper.
    count = cupsAddOption("print-scaling", "none", count, &options);
    count = cupsAddOption("fit-to-page", "false", count, &options);
    const int id =
        cupsCreateJob(connection->http, dest.dest->name, jobOptions.title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (id == 0)
        return Error{"the print server refused the job on \"" + printerName +
                     "\": " + PrintServerLastError()};
    std::unique_ptr<CupsJob> job(new CupsJob(std::move(connection), dest.dest->name, id));
    if (cupsStartDocument(job->connection_->http, job->queue_.c_str(), id, jobOptions.title.c_str(),
                          CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
        // The job is cancelled as it goes.
        return Error{"the print server refused the document of job " + std::to_string(id) + ": " +
                     PrintServerLastError()};
    }
    return job;
}

CupsJob::CupsJob(std::unique_ptr<Connection> connection, std::string queue, int id)
    : connection_(std::move(connection)), queue_(std::move(queue)), id_(id) {}

CupsJob::~CupsJob() {
    if (!done_) cancel();
}

Result<void> CupsJob::write(const char* data, size_t size) {
    if (done_) return Error{"job " + std::to_string(id_) + " is already ended"};
    if (size == 0) return Ok();
    if (cupsWriteRequestData(connection_->http, data, size) != HTTP_STATUS_CONTINUE) {
        Error error{"the print server stopped taking job " + std::to_string(id_) + ": " +
                    PrintServerLastError()};
        cancel();
        return error;
    }
    return Ok();
}

Result<void> CupsJob::finish() {
    if (done_) return Error{"job " + std::to_string(id_) + " is already ended"};
    done_ = true;
    ipp_status_t status = cupsFinishDocument(connection_->http, queue_.c_str());
    if (status > IPP_STATUS_OK_CONFLICTING)
        return Error{"the print server did not accept job " + std::to_string(id_) + ": " +
                     PrintServerLastError()};
    return Ok();
}

void CupsJob::cancel() {
    if (done_) return;
    done_ = true;
    // The document request is still open on our connection: dropping it leaves the server
    // with a job without a document, which a second connection cancels.
    connection_.reset();
    PrintServerConnection connection;
    if (connection.http) cupsCancelJob2(connection.http, queue_.c_str(), id_, 0);
}

Result<int> SubmitPdfFileToQueue(const std::string& printerName, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"cannot read " + path};
    CupsJobOptions options;
    Result<std::unique_ptr<CupsJob>> started = CupsJob::Start(printerName, options);
    if (!started) return started.error();
    CupsJob& job = **started;
    std::vector<char> buffer(65536);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) {
            if (Result<void> sent = job.write(buffer.data(), static_cast<size_t>(in.gcount()));
                !sent)
                return sent.error();
        }
    }
    if (in.bad()) return Error{"cannot read " + path};  // the job is cancelled with it
    if (Result<void> finished = job.finish(); !finished) return finished.error();
    return job.id();
}

}  // namespace tessaro
