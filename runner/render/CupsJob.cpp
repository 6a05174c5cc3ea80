#include "render/CupsJob.h"

#include <cups/cups.h>
#include <unistd.h>

#include "render/PrintServer.h"

namespace tessaro {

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

CupsJob::CupsJob(std::unique_ptr<Stream> stream, std::string queue, int id)
    : stream_(std::move(stream)), queue_(std::move(queue)), id_(id) {}

CupsJob::~CupsJob() {
    if (!done_) cancel();
}

Result<void> CupsJob::write(const char* data, size_t size) {
    if (done_) return Error{"job " + std::to_string(id_) + " is already ended"};
    if (size == 0) return Ok();
    if (cupsWriteRequestData(stream_->lease.http(), data, size) != HTTP_STATUS_CONTINUE) {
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
    ipp_status_t status = cupsFinishDocument(stream_->lease.http(), queue_.c_str());
    if (status > IPP_STATUS_OK_CONFLICTING) {
        Error error{"the print server did not accept job " + std::to_string(id_) + ": " +
                    PrintServerLastError()};
        // What is left of the answer on the connection is not read: the next request gets
        // a fresh connection.
        stream_->lease.drop();
        stream_.reset();
        return error;
    }
    // The connection is free for the next request.
    stream_.reset();
    return Ok();
}

void CupsJob::cancel() {
    if (done_) return;
    done_ = true;
    // The document request is still open on the connection: dropping it leaves the server
    // with a job without a document, which is cancelled over the next connection.
    stream_->lease.drop();
    PrintServerLease lease(stream_->links());
    stream_.reset();
    if (lease.http()) cupsCancelJob2(lease.http(), queue_.c_str(), id_, 0);
}

}  // namespace tessaro
