// The real printer: a cairo device whose PDF stream goes either to the print server as one
// job or into the output file.

#include "render/CupsPrinter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <vector>

#include "Log.h"
#include "DeliveryRecorder.h"
#include "render/CairoPrinterDevice.h"
#include "render/CupsJob.h"
#include "render/PrintServerSession.h"
#include "system/Beneath.h"
#include "system/Files.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

// Resolution of print-to-file, and of a queue that states none (a raw queue, say).
constexpr int kDefaultDpi = 600;
// Resolutions outside this range are taken for a broken answer of the server.
constexpr int kMinDpi = 72;
constexpr int kMaxDpi = 4800;
// The print server takes at most this many copies of a job (its default MaxCopies).
constexpr int kMaxCopies = 9999;
// Bytes are handed on in pieces of about this size, and at the end of every page.
constexpr size_t kPieceSize = 64 * 1024;

// The PDF goes into a temporary file beside the output file and takes the output file's
// name only when the document is complete and on disk, so no half-written file ever carries
// that name. A name from the server is reached beneath the current folder without following
// any symbolic link; the output file of the run description is the site's own choice and its
// folder is opened as named. The temporary file is created exclusively in that folder and
// renamed within it; like every other output it gets the mode the umask leaves.
class FileSink final : public PdfStreamSink {
public:
    static std::unique_ptr<FileSink> Create(const std::string& path, bool namedByServer,
                                            std::string& error) {
        Result<PlaceBeneath> place = SystemError(EISDIR);
        if (namedByServer) {
            const Result<UniqueFd> working = OpenFolder(".");
            place = working ? ResolveBeneath(working->get(), path)
                            : Result<PlaceBeneath>(working.error());
        } else {
            Result<UniqueFd> folder = OpenFolder(FolderOf(path));
            const std::string name = BaseName(path);
            if (!folder)
                place = folder.error();
            else if (!name.empty())
                place = PlaceBeneath{std::move(*folder), name};
        }
        if (!place) {
            const int code = place.error().code;
            error = code == ELOOP || code == EXDEV
                        ? std::string("the path leads through a symbolic link")
                        : place.error().message;
            return nullptr;
        }
        const std::string& name = place->name;
        Result<AtomicFile> file = AtomicFile::CreateUnique(
            std::move(place->folder), name, AtomicFile::RandomNames(name + ".", ""), 100);
        if (!file) {
            error = file.error().message;
            return nullptr;
        }
        return std::unique_ptr<FileSink>(new FileSink(path, std::move(*file)));
    }

    ~FileSink() override { abandon(); }

    bool write(const unsigned char* data, size_t size) override {
        if (failed_) return false;
        buffer_.insert(buffer_.end(), data, data + size);
        return buffer_.size() < kPieceSize || flush();
    }

    bool pageEnded() override { return flush(); }

    bool commit(int pages) override {
        bool ok = flush();
        // The new name itself is made durable; a folder that cannot be synced is no error.
        if (ok) {
            if (const Result<void> committed = file_.commit(Durability::Synced); !committed)
                ok = fail(committed.error().message);
        }
        file_.discard();
        if (ok && recorder_) recorder_->PrintFileWritten(path_, pages, hash_.digest());
        return ok;
    }

    void abandon() override { file_.discard(); }

    void setLog(Log* log) { log_ = log; }
    void setRecorder(DeliveryRecorder* recorder) { recorder_ = recorder; }

private:
    FileSink(std::string path, AtomicFile file) : path_(std::move(path)), file_(std::move(file)) {}

    bool flush() {
        if (failed_) {
            buffer_.clear();
            return false;
        }
        const Result<void> written = file_.write(buffer_.data(), buffer_.size());
        if (written) hash_.update(buffer_.data(), buffer_.size());
        buffer_.clear();
        return written || fail(written.error().message);
    }

    // Says once per document why the file could not be written.
    bool fail(const std::string& reason) {
        if (log_ && !failed_)
            log_->line("The print file " + log_->maskSecrets(path_) +
                       " could not be written: " + reason);
        failed_ = true;
        return false;
    }

    std::string path_;
    AtomicFile file_;
    std::vector<unsigned char> buffer_;
    Log* log_ = nullptr;
    DeliveryRecorder* recorder_ = nullptr;
    // The bytes as they went into the file, for the journal.
    Sha256 hash_;
    bool failed_ = false;
};

class CupsSink final : public PdfStreamSink {
public:
    CupsSink(std::unique_ptr<CupsJob> job, std::string printer, Log& log,
             DeliveryRecorder* recorder, int copies)
        : job_(std::move(job)),
          printer_(std::move(printer)),
          log_(log),
          recorder_(recorder),
          copies_(copies),
          kept_(recorder ? recorder->KeepPrintDocument() : nullptr) {}

    bool write(const unsigned char* data, size_t size) override {
        buffer_.insert(buffer_.end(), data, data + size);
        return buffer_.size() < kPieceSize || flush();
    }

    bool pageEnded() override { return flush(); }

    bool commit(int pages) override {
        if (pages == 0) {
            // A document without pages prints nothing, not a blank sheet.
            job_->cancel();
            log_.debug("Print job " + std::to_string(job_->id()) +
                       " had no pages and was cancelled");
            return true;
        }
        if (!flush()) return false;
        if (Result<void> finished = job_->finish(); !finished) {
            log_.line("Printing on " + printer_ + " failed: " + finished.error().message);
            return false;
        }
        log_.debug("Print job " + std::to_string(job_->id()) + " sent to " + printer_ + " with " +
                   std::to_string(pages) + " pages");
        if (recorder_)
            recorder_->PrintJobAccepted(printer_, job_->id(), pages, copies_, std::move(kept_));
        return true;
    }

    void abandon() override { job_->cancel(); }

private:
    bool flush() {
        // The kept copy takes the same pieces as the job: cairo hands its stream over in
        // pieces of a few bytes, and a write for each of them cost the run a thousand system
        // calls a document.
        if (kept_) kept_->write(buffer_.data(), buffer_.size());
        const Result<void> sent =
            job_->write(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
        buffer_.clear();
        if (!sent) log_.line("Printing on " + printer_ + " failed: " + sent.error().message);
        return sent.ok();
    }

    std::unique_ptr<CupsJob> job_;
    std::string printer_;
    Log& log_;
    DeliveryRecorder* recorder_;
    int copies_;
    std::unique_ptr<KeptCopy> kept_;  // the bytes as they are sent, for printing again
    std::vector<unsigned char> buffer_;
};

}  // namespace

Result<std::unique_ptr<PrinterDevice>> OpenCupsPrinter(const PrintJobRequest& request, Log& log) {
    PrintServerSession server;
    return OpenCupsPrinterOn(server, request, log);
}

Result<std::unique_ptr<PrinterDevice>> OpenCupsPrinterOn(PrintServerSession& server,
                                                       const PrintJobRequest& request, Log& log) {
    if (!request.outputFile.empty()) {
        // Print to file: the same PDF, no print server needed.
        std::string error;
        auto sink = FileSink::Create(request.outputFile, request.outputNamedByServer, error);
        if (!sink) {
            const int code = errno;
            log.line("Cannot create the print file " + log.maskSecrets(request.outputFile) + ": " +
                     error);
            return Error{error, code};
        }
        sink->setLog(&log);
        sink->setRecorder(request.recorder);
        return NewCairoPrinterDevice(kDefaultDpi, kDefaultDpi, std::move(sink), log,
                                     request.maxPageBytes);
    }

    const Result<CupsDestination> destination = server.destination(request.printerName);
    if (!destination) {
        log.line("Cannot open the printer: " + destination.error().message);
        return destination.error();
    }
    int dpiX = destination->dpiX;
    int dpiY = destination->dpiY;
    if (dpiX == 0 && dpiY == 0) {
        dpiX = dpiY = kDefaultDpi;
    } else if (dpiX < kMinDpi || dpiX > kMaxDpi || dpiY < kMinDpi || dpiY > kMaxDpi) {
        log.line("Printer " + request.printerName + " states the resolution " +
                 std::to_string(dpiX) + "x" + std::to_string(dpiY) + "; " +
                 std::to_string(kDefaultDpi) + " dpi is used");
        dpiX = dpiY = kDefaultDpi;
    }

    CupsJobOptions options;
    options.title = request.documentName;
    options.collate = request.collate;
    options.copies = request.copies;
    if (options.copies < 1 || options.copies > kMaxCopies) {
        options.copies = options.copies < 1 ? 1 : kMaxCopies;
        log.line("Copies " + std::to_string(request.copies) + " cannot be printed; " +
                 std::to_string(options.copies) + " is used");
    }
    Result<std::unique_ptr<CupsJob>> job = server.startJob(request.printerName, options);
    if (!job) {
        log.line("Cannot open the printer: " + job.error().message);
        return job.error();
    }
    return NewCairoPrinterDevice(dpiX, dpiY,
                                 std::make_unique<CupsSink>(std::move(*job), request.printerName,
                                                            log, request.recorder, options.copies),
                                 log, request.maxPageBytes);
}

}  // namespace tessaro
