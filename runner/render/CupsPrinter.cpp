// The real printer: a cairo device whose PDF stream goes either to the print server as one
// job or into the output file.

#include "render/CupsPrinter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Log.h"
#include "journal/DeliveryRecorder.h"
#include "render/CairoPrinterDevice.h"
#include "render/CupsJob.h"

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
// name only when the document is complete, so no half-written file ever carries that name.
class FileSink final : public PdfStreamSink {
public:
    static std::unique_ptr<FileSink> Create(const std::string& path, std::string& error) {
        std::vector<char> name(path.begin(), path.end());
        static constexpr char kSuffix[] = ".XXXXXX";
        name.insert(name.end(), kSuffix, kSuffix + sizeof kSuffix);  // with the final NUL
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        return std::unique_ptr<FileSink>(new FileSink(path, name.data(), fd));
    }

    ~FileSink() override { abandon(); }

    bool write(const unsigned char* data, size_t size) override {
        buffer_.insert(buffer_.end(), data, data + size);
        return buffer_.size() < kPieceSize || flush();
    }

    bool pageEnded() override { return flush(); }

    bool commit(int pages) override {
        bool ok = flush();
        // mkostemp makes the file private; an output file is an ordinary document.
        if (ok && fchmod(fd_, 0644) != 0) ok = fail("cannot set its permissions");
        if (close(fd_) != 0 && ok) ok = fail(std::strerror(errno));
        fd_ = -1;
        if (ok && std::rename(temporary_.c_str(), path_.c_str()) != 0) ok = fail(std::strerror(errno));
        if (!ok) {
            unlink(temporary_.c_str());
        }
        done_ = true;
        if (ok && recorder_) recorder_->PrintFileWritten(path_, pages);
        return ok;
    }

    void abandon() override {
        if (done_) return;
        done_ = true;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        unlink(temporary_.c_str());
    }

    void setLog(Log* log) { log_ = log; }
    void setRecorder(DeliveryRecorder* recorder) { recorder_ = recorder; }

private:
    FileSink(std::string path, std::string temporary, int fd)
        : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

    bool flush() {
        size_t written = 0;
        while (written < buffer_.size()) {
            ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                buffer_.clear();
                return fail(std::strerror(errno));
            }
            written += static_cast<size_t>(n);
        }
        buffer_.clear();
        return true;
    }

    bool fail(const std::string& reason) {
        if (log_ && !failed_) log_->line("The print file " + path_ + " could not be written: " + reason);
        failed_ = true;
        return false;
    }

    std::string path_;
    std::string temporary_;
    int fd_;
    std::vector<unsigned char> buffer_;
    Log* log_ = nullptr;
    DeliveryRecorder* recorder_ = nullptr;
    bool done_ = false;
    bool failed_ = false;
};

class CupsSink final : public PdfStreamSink {
public:
    CupsSink(std::unique_ptr<CupsJob> job, std::string printer, Log& log, DeliveryRecorder* recorder,
             int copies)
        : job_(std::move(job)), printer_(std::move(printer)), log_(log), recorder_(recorder), copies_(copies) {}

    bool write(const unsigned char* data, size_t size) override {
        buffer_.insert(buffer_.end(), data, data + size);
        return buffer_.size() < kPieceSize || flush();
    }

    bool pageEnded() override { return flush(); }

    bool commit(int pages) override {
        if (pages == 0) {
            // A document without pages prints nothing, not a blank sheet.
            job_->cancel();
            log_.debug("Print job " + std::to_string(job_->id()) + " had no pages and was cancelled");
            return true;
        }
        std::string error;
        if (!flush()) return false;
        if (!job_->finish(error)) {
            log_.line("Printing on " + printer_ + " failed: " + error);
            return false;
        }
        log_.debug("Print job " + std::to_string(job_->id()) + " sent to " + printer_ + " with " +
                   std::to_string(pages) + " pages");
        if (recorder_) recorder_->PrintJobAccepted(printer_, job_->id(), pages, copies_);
        return true;
    }

    void abandon() override { job_->cancel(); }

private:
    bool flush() {
        std::string error;
        bool ok = job_->write(reinterpret_cast<const char*>(buffer_.data()), buffer_.size(), error);
        buffer_.clear();
        if (!ok) log_.line("Printing on " + printer_ + " failed: " + error);
        return ok;
    }

    std::unique_ptr<CupsJob> job_;
    std::string printer_;
    Log& log_;
    DeliveryRecorder* recorder_;
    int copies_;
    std::vector<unsigned char> buffer_;
};

}  // namespace

std::unique_ptr<PrinterDevice> OpenCupsPrinter(const PrintJobRequest& request, Log& log) {
    if (!request.outputFile.empty()) {
        // Print to file: the same PDF, no print server needed.
        std::string error;
        auto sink = FileSink::Create(request.outputFile, error);
        if (!sink) {
            log.line("Cannot create the print file " + request.outputFile + ": " + error);
            return nullptr;
        }
        sink->setLog(&log);
        sink->setRecorder(request.recorder);
        return NewCairoPrinterDevice(kDefaultDpi, kDefaultDpi, std::move(sink), log);
    }

    CupsDestination destination = FindCupsDestination(request.printerName);
    if (!destination.found) {
        log.line("Cannot open the printer: " + destination.error);
        return nullptr;
    }
    int dpiX = destination.dpiX;
    int dpiY = destination.dpiY;
    if (dpiX == 0 && dpiY == 0) {
        dpiX = dpiY = kDefaultDpi;
    } else if (dpiX < kMinDpi || dpiX > kMaxDpi || dpiY < kMinDpi || dpiY > kMaxDpi) {
        log.line("Printer " + request.printerName + " states the resolution " + std::to_string(dpiX) +
                 "x" + std::to_string(dpiY) + "; " + std::to_string(kDefaultDpi) + " dpi is used");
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
    std::string error;
    auto job = CupsJob::Start(request.printerName, options, error);
    if (!job) {
        log.line("Cannot open the printer: " + error);
        return nullptr;
    }
    return NewCairoPrinterDevice(
        dpiX, dpiY, std::make_unique<CupsSink>(std::move(job), request.printerName, log, request.recorder,
                                             options.copies),
        log);
}

std::string SubmitPdfFileToCups(const std::string& printerName, const std::string& path) {
    return SubmitPdfFileToQueue(printerName, path);
}

}  // namespace tessaro
