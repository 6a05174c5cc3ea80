#pragma once
// The runner's delivery journal: opens the journal file at run start, records the run and
// every item the handlers report, and closes the run row at the end. A journal that cannot
// be opened or written is reported once ("Delivery journal unavailable: ...") and then left
// alone: the run goes on exactly as it would without one.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeliveryRecorder.h"
#include "journal/JournalStore.h"
#include "journal/PrintKeep.h"

namespace tessaro {

class Log;

// The journal's name in the spool folder when the run description names none.
inline constexpr const char* kDefaultJournalName = "journal.sqlite";

class RunJournal final : public DeliveryRecorder {
public:
    RunJournal(Log& log, const std::string& path, int keepDays, const std::string& serverUrl);

    bool Available() const { return store_ != nullptr; }
    // The open journal, or nullptr when it is unavailable.
    DeliveryJournal* Store() { return store_.get(); }

    void SetRetries(int retries);
    // Whether the run confined itself, and the Landlock ABI of its rules (0: none).
    void SetSandbox(bool confined, int landlockAbi);
    void Finish(int exitStatus, unsigned pagesPrinted, unsigned hl7Files, unsigned pdfFiles,
                double seconds);
    // Adds an item row; returns its id, or 0 when the journal is (now) unavailable.
    int64_t Add(const JournalItem& item);
    void SetJobState(int64_t item, const std::string& state);
    // The states of several rows learnt together (a round of following the run's jobs),
    // written in one transaction.
    void SetJobStates(const std::vector<std::pair<int64_t, std::string>>& states);
    // Keeps what the run prints in folder for days (0: nothing, and what is kept there goes),
    // after pruning what is due; a folder that cannot be used is logged and nothing is kept.
    void KeepPrintedDocuments(const std::string& folder, int days, WallClock clock = {});

    // The print jobs this run handed to the print server, with their journal rows.
    struct FollowedJob {
        int64_t item = 0;
        int jobId = 0;
        std::string printer;
    };
    const std::vector<FollowedJob>& AcceptedJobs() const { return jobs_; }

    void PrintJobAccepted(const std::string& printer, int jobId, int pages, int copies,
                          std::unique_ptr<KeptCopy> kept) override;
    void PrintFileWritten(const std::string& path, int pages,
                          const ContentDigest& written) override;
    void PdfFileWritten(const std::string& path, int pages, const ContentDigest& written) override;
    void Hl7FileWritten(const std::string& path, const ContentDigest& written) override;
    void FileDownloaded(const std::string& url, const std::string& path, uint32_t crcAsked,
                        uint64_t bytes, const ContentDigest& accepted) override;
    void AttachmentHandled(const std::string& url, const std::string& printer,
                           const std::string& path, uint32_t crcAsked, uint64_t bytes,
                           int copiesPrinted, int copies, const std::vector<int>& jobIds,
                           const ContentDigest& accepted) override;
    void PictureFetched(const std::string& url, uint64_t bytes,
                        const std::string& outcome) override;
    void BatchReceiptSent(const std::string& batchId, int requests,
                          const std::string& answer) override;
    std::unique_ptr<KeptCopy> KeepPrintDocument() override;

private:
    // Runs one journal operation; a failure makes the journal unavailable for the rest of
    // the run.
    template <typename Operation>
    void Guarded(Operation&& operation);
    void Unavailable(const std::string& reason);
    // Runs write, which adds a delivery's rows, in one transaction with the rows waiting for
    // one (several: write adds more than one row); a failure makes the journal unavailable.
    template <typename Write>
    void Written(bool several, Write&& write);
    // The whole name a row gives the file at path (see the .cpp).
    std::string WholePath(const std::string& path);
    // Keeps the attachment file printed as jobIds, recorded with the first job's row item.
    void KeepAttachment(const std::string& path, int64_t item, const std::vector<int>& jobIds);

    Log& log_;
    std::unique_ptr<DeliveryJournal> store_;
    int64_t run_ = 0;
    std::vector<FollowedJob> jobs_;
    std::unique_ptr<PrintKeep> keep_;  // none: printed documents are not kept
    // Rows that are no delivery of their own (a picture's) wait to be written in the
    // transaction of the next row, their document's, at most this many of them: a run
    // killed meanwhile loses them with the document it was drawing.
    static constexpr size_t kMaxWaitingRows = 64;
    std::vector<JournalItem> waiting_;
    // Folders files were written into, as given (made whole) and as their rows name them:
    // resolving the links on the way costs a look at every folder of the path.
    std::map<std::string, std::string> wholeFolders_;
};

// The answer of a receipt kept in the journal is cut to this many characters.
inline constexpr size_t kMaxJournalAnswer = 200;

}  // namespace tessaro
