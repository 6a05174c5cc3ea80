#include "journal/RunJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Log.h"
#include "pdf/PdfReader.h"

namespace tessaro {
namespace {

// The start of text, at most maxBytes long, never ending inside a UTF-8 character: a
// receipt answer cut in the middle of one would be stored with half a character.
std::string CutAtCharacter(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    const auto continues = [&](size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    if (!continues(maxBytes)) return text.substr(0, maxBytes);
    // Back to the first byte of the character that would be split (at most three back; what
    // lies further back is no UTF-8 anyway).
    size_t start = maxBytes;
    while (start > 0 && maxBytes - start < 3 && continues(start)) --start;
    return text.substr(0, continues(start) ? maxBytes : start);
}

// As the server writes CRCs: unsigned decimal.
std::string CrcText(uint32_t crc) { return std::to_string(crc); }

// The file an item names (its whole name), with the size and SHA-256 its writer computed of
// the bytes it wrote. The file is never read back for them: that would be a second pass over
// every byte, and a file replaced in the meantime would be recorded as delivered. A writer
// that could not compute a digest leaves the row without one (the verify command then
// reports it).
void AddDigest(JournalItem& item, std::string wholePath, const ContentDigest& written) {
    item.path = std::move(wholePath);
    if (written.known()) {
        item.size = written.size;
        item.sha256 = written.sha256;
    }
}

// What the printer device writes into a kept copy.
class JournalKeptCopy final : public KeptCopy {
public:
    explicit JournalKeptCopy(std::unique_ptr<KeptWriter> writer) : writer_(std::move(writer)) {}
    void write(const unsigned char* data, size_t size) override { writer_->write(data, size); }
    KeptWriter& writer() { return *writer_; }

private:
    std::unique_ptr<KeptWriter> writer_;
};

std::optional<int64_t> PdfPageCount(const std::string& path) {
    const Result<PdfFileFacts> facts = ReadPdfFacts(path);
    if (!facts || facts->locked) return std::nullopt;
    return facts->pages;
}

}  // namespace

RunJournal::RunJournal(Log& log, const std::string& path, int keepDays,
                       const std::string& serverUrl)
    : log_(log) {
    try {
        auto store = std::make_unique<DeliveryJournal>(path, SqliteDatabase::Mode::ReadWrite);
        store->prune(keepDays);
        run_ = store->beginRun(UrlHost(serverUrl));
        store_ = std::move(store);
    } catch (const SqliteError& error) {
        Unavailable(error.what());
    }
}

void RunJournal::Unavailable(const std::string& reason) {
    if (!store_ && run_ < 0) return;  // already reported
    log_.line("Delivery journal unavailable: " + reason);
    store_.reset();
    run_ = -1;
}

template <typename Operation>
void RunJournal::Guarded(Operation&& operation) {
    if (!store_) return;
    try {
        operation(*store_);
    } catch (const SqliteError& error) {
        Unavailable(error.what());
    }
}

template <typename Write>
void RunJournal::Written(bool several, Write&& write) {
    Guarded([&](DeliveryJournal& store) {
        if (waiting_.empty() && !several) return write(store);
        SqliteTransaction transaction(store.database());
        for (const JournalItem& item : waiting_) store.addItem(run_, item);
        write(store);
        transaction.commit();
        waiting_.clear();
    });
}

// The journal is read from other folders than the runner's (the journal tool, the history
// window), so a file is kept under its whole name: a relative name is resolved against the
// working folder of the run when the file is written, and the links on the way to its folder
// are resolved, so the row names the folder the bytes really went to. The file's own name
// stays as written. A folder is resolved once a run.
std::string RunJournal::WholePath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path whole = fs::absolute(path, error);
    if (error) return path;
    const std::string given = whole.parent_path().string();
    auto known = wholeFolders_.find(given);
    if (known == wholeFolders_.end()) {
        const fs::path folder = fs::weakly_canonical(whole.parent_path(), error);
        if (error) return whole.lexically_normal().string();
        known = wholeFolders_.emplace(given, folder.string()).first;
    }
    return (fs::path(known->second) / whole.filename()).string();
}

void RunJournal::SetRetries(int retries) {
    Guarded([&](DeliveryJournal& store) { store.setRetries(run_, retries); });
}

void RunJournal::SetSandbox(bool confined, int landlockAbi) {
    Guarded([&](DeliveryJournal& store) { store.setSandbox(run_, confined, landlockAbi); });
}

void RunJournal::Finish(int exitStatus, unsigned pagesPrinted, unsigned hl7Files, unsigned pdfFiles,
                        double seconds) {
    Written(false, [&](DeliveryJournal& store) {
        store.finishRun(run_, exitStatus, pagesPrinted, hl7Files, pdfFiles, seconds);
    });
}

int64_t RunJournal::Add(const JournalItem& item) {
    int64_t row = 0;
    Written(false, [&](DeliveryJournal& store) { row = store.addItem(run_, item); });
    return store_ ? row : 0;
}

void RunJournal::SetJobState(int64_t item, const std::string& state) {
    Guarded([&](DeliveryJournal& store) { store.setJobState(item, state); });
}

void RunJournal::SetJobStates(const std::vector<std::pair<int64_t, std::string>>& states) {
    Guarded([&](DeliveryJournal& store) { store.setJobStates(states); });
}

void RunJournal::KeepPrintedDocuments(const std::string& folder, int days, WallClock clock) {
    keep_.reset();
    if (!store_) return;
    auto keep = std::make_unique<PrintKeep>(folder, days, std::move(clock));
    Result<void> prepared = Error{""};
    Guarded([&](DeliveryJournal& store) { prepared = keep->prepare(store); });
    if (!store_) return;
    if (!prepared) {
        log_.line("The folder " + folder + " cannot keep printed documents for printing again (" +
                  prepared.error().message + "): nothing printed in this run is kept");
        return;
    }
    if (keep->pruned() > 0)
        log_.debug("Removed " + std::to_string(keep->pruned()) +
                   " kept printed documents whose keeping time is over");
    if (keep->keeping()) keep_ = std::move(keep);
}

std::unique_ptr<KeptCopy> RunJournal::KeepPrintDocument() {
    if (!store_ || !keep_) return nullptr;
    Result<std::unique_ptr<KeptWriter>> writer = keep_->begin();
    if (!writer) {
        log_.line("A printed document cannot be kept for printing again: " +
                  writer.error().message);
        return nullptr;
    }
    return std::make_unique<JournalKeptCopy>(std::move(*writer));
}

void RunJournal::PrintJobAccepted(const std::string& printer, int jobId, int pages, int copies,
                                  std::unique_ptr<KeptCopy> copy) {
    if (!store_) return;
    JournalItem item;
    item.kind = kItemPrint;
    item.printer = printer;
    item.pages = pages;
    item.copies = copies;
    item.jobId = jobId;
    item.jobState = kJobWaiting;
    item.outcome = "accepted";
    // The job's row and its kept copy's are written together.
    auto* kept = keep_ ? dynamic_cast<JournalKeptCopy*>(copy.get()) : nullptr;
    int64_t row = 0;
    Result<int64_t> keptRow = Error{""};
    Written(kept != nullptr, [&](DeliveryJournal& store) {
        row = store.addItem(run_, item);
        // A kept file whose transaction then fails names no row: the next run's tidying of
        // the folder removes it.
        if (kept) keptRow = keep_->finish(store, kept->writer(), row, std::to_string(jobId));
    });
    if (!store_) return;
    jobs_.push_back({row, jobId, printer});
    if (kept && !keptRow)
        log_.line("The document of print job " + std::to_string(jobId) +
                  " could not be kept for printing again: " + keptRow.error().message);
}

void RunJournal::PrintFileWritten(const std::string& path, int pages,
                                  const ContentDigest& written) {
    if (!store_) return;
    JournalItem item;
    item.kind = kItemPrint;
    AddDigest(item, WholePath(path), written);
    item.pages = pages;
    item.copies = 1;
    item.outcome = "written";
    Add(item);
}

void RunJournal::PdfFileWritten(const std::string& path, int pages,
                                const ContentDigest& written) {
    if (!store_) return;
    JournalItem item;
    item.kind = kItemPdf;
    AddDigest(item, WholePath(path), written);
    // The writer knows how many pages it wrote; reading the file back costs a PDF parser.
    item.pages = pages >= 0 ? std::optional<int64_t>(pages) : PdfPageCount(path);
    item.outcome = "written";
    Add(item);
}

void RunJournal::Hl7FileWritten(const std::string& path, const ContentDigest& written) {
    if (!store_) return;
    JournalItem item;
    item.kind = kItemHl7;
    AddDigest(item, WholePath(path), written);
    item.outcome = "written";
    Add(item);
}

void RunJournal::FileDownloaded(const std::string& url, const std::string& path, uint32_t crcAsked,
                                uint64_t bytes, const ContentDigest& accepted) {
    if (!store_) return;
    JournalItem item;
    item.kind = kItemDownload;
    item.url = UrlWithoutQuery(url);
    item.path = WholePath(path);
    if (crcAsked != 0) item.crcAsked = CrcText(crcAsked);
    if (bytes > 0) {
        AddDigest(item, *item.path, accepted);
        item.crcGot = CrcText(accepted.crc32);
        item.outcome = "saved";
    } else {
        item.outcome = "failed";
    }
    Add(item);
}

void RunJournal::AttachmentHandled(const std::string& url, const std::string& printer,
                                   const std::string& path, uint32_t crcAsked, uint64_t bytes,
                                   int copiesPrinted, int copies, const std::vector<int>& jobIds,
                                   const ContentDigest& accepted) {
    if (!store_) return;
    JournalItem item;
    item.kind = kItemAttachment;
    item.url = UrlWithoutQuery(url);
    item.printer = printer;
    item.copies = copies;
    item.size = static_cast<int64_t>(bytes);
    if (crcAsked != 0) item.crcAsked = CrcText(crcAsked);
    if (bytes == 0) {
        item.outcome = "download failed";
    } else {
        // The attachment is a temporary file that goes once printed: its bytes are kept as a
        // hash, not its name.
        if (accepted.known()) item.sha256 = accepted.sha256;
        item.crcGot = CrcText(accepted.crc32);
        item.pages = PdfPageCount(path);
        item.outcome = copiesPrinted == copies ? "printed"
                                               : "printed " + std::to_string(copiesPrinted) +
                                                     " of " + std::to_string(copies);
    }
    // A row holds one print job: the attachment's row names the first copy's job, and each
    // further copy's job gets a row of its own with the same bytes, so that every job is
    // followed to its end like a report's.
    int64_t firstRow = 0;
    for (size_t copy = 0; copy < jobIds.size(); ++copy) {
        if (copy > 0) {
            item.copies = 1;
            item.outcome = "copy " + std::to_string(copy + 1) + " of " + std::to_string(copies);
        }
        item.jobId = jobIds[copy];
        item.jobState = kJobWaiting;
        const int64_t id = Add(item);
        if (id) jobs_.push_back({id, jobIds[copy], printer});
        if (!store_) return;
        if (copy == 0) firstRow = id;
    }
    if (jobIds.empty()) {
        Add(item);
        return;
    }
    if (firstRow) KeepAttachment(path, firstRow, jobIds);
}

void RunJournal::KeepAttachment(const std::string& path, int64_t item,
                                const std::vector<int>& jobIds) {
    if (!store_ || !keep_) return;
    std::unique_ptr<KeptCopy> copy = KeepPrintDocument();
    auto* kept = dynamic_cast<JournalKeptCopy*>(copy.get());
    if (!kept) return;
    // The attachment is printed from this file as it stands: its bytes are what the print
    // system was handed.
    std::string reason;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = std::strerror(errno);
    } else {
        std::vector<unsigned char> buffer(65536);
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) reason = std::strerror(errno);
            if (got <= 0) break;
            kept->write(buffer.data(), static_cast<size_t>(got));
        }
        ::close(fd);
    }
    std::string jobs;
    for (const int id : jobIds) {
        if (!jobs.empty()) jobs += ',';
        jobs += std::to_string(id);
    }
    Result<int64_t> row = Error{reason};
    if (reason.empty())
        Guarded([&](DeliveryJournal& store) {
            row = keep_->finish(store, kept->writer(), item, jobs);
        });
    if (store_ && !row)
        log_.line("The attachment printed as job " + std::to_string(jobIds.front()) +
                  " could not be kept for printing again: " + row.error().message);
}

void RunJournal::PictureFetched(const std::string& url, uint64_t bytes,
                                const std::string& outcome) {
    if (!store_) return;
    JournalItem item;
    item.kind = kItemPicture;
    item.url = UrlWithoutQuery(url);
    item.size = static_cast<int64_t>(bytes);
    item.outcome = outcome;
    waiting_.push_back(std::move(item));
    // A report of many pictures and no document yet writes them in transactions of their own.
    if (waiting_.size() >= kMaxWaitingRows) Written(false, [](DeliveryJournal&) {});
}

void RunJournal::BatchReceiptSent(const std::string& batchId, int requests,
                                  const std::string& answer) {
    if (!store_) return;
    JournalItem item;
    item.kind = kItemBatch;
    item.batchId = batchId;
    item.attempts = requests;
    item.answer = CutAtCharacter(answer, kMaxJournalAnswer);
    item.outcome = answer.find("confirm") != std::string::npos ? "confirmed" : "not confirmed";
    Guarded([&](DeliveryJournal& store) {
        if (const std::optional<ConfirmedBatch> earlier = store.confirmedBatch(batchId, run_)) {
            log_.line("Batch " + log_.maskSecrets(batchId) + " was already confirmed on " +
                      earlier->at + " (run " + std::to_string(earlier->run) + ")");
            item.repeatOfRun = earlier->run;
        }
    });
    Add(item);
}

}  // namespace tessaro
