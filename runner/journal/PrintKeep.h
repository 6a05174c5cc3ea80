#pragma once
// The printed documents kept for printing again: the exact bytes the print system was handed
// for each print document and each printed attachment, kept for a number of days in one
// folder of their own beneath the spool folder (mode 0700, files 0600) and recorded in the
// delivery journal with their size, SHA-256, the row of the printed document and its job ids.
// These are patient reports: no copy is ever made outside that folder, and every file in it
// that the journal does not name as kept is removed when the folder is tidied.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/JournalStore.h"
#include "system/ContentDigest.h"
#include "system/Files.h"
#include "system/Result.h"
#include "system/UniqueFd.h"

namespace tessaro {

// The folder of the kept documents, beneath the spool folder.
inline constexpr const char* kKeptFolderName = "printed";
// Working files of a reprint in that folder; the runner's tidying leaves them alone for an
// hour.
inline constexpr const char* kReprintWorkingPrefix = ".reprint-";

// The wall clock the keeping and the pruning go by; tests put another one in.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// A time as the journal stores it: UTC, "YYYY-MM-DD HH:MM:SS".
std::string JournalUtcText(std::chrono::system_clock::time_point at);

// A kept document as the journal records it. Times in local time.
struct KeptDocument {
    int64_t id = 0;
    int64_t item = 0;  // the printed document's row (its first job's)
    int64_t run = 0;
    std::string path;  // the whole path of the kept file
    int64_t size = 0;
    std::string sha256;
    std::string jobIds;  // the print system's ids of the document's jobs, comma separated
    std::string keptAt;
    std::string keepUntil;
    std::optional<std::string> prunedAt;  // set once the file is gone
};

// A reprint of a kept document: its own row, never a run's.
struct ReprintRecord {
    int64_t id = 0;
    int64_t kept = 0;
    int64_t item = 0;     // the original document's row
    std::string at;       // local time
    std::string account;  // who asked
    std::string printer;
    int64_t copies = 1;
    std::optional<int64_t> jobId;
    std::optional<std::string> jobState;  // as an item's: kJobWaiting until its end is known
    std::string outcome;                  // "accepted" or "failed: <why>"
};

// The journal's side of keeping: the rows of the kept and reprints tables.
int64_t AddKeptDocument(DeliveryJournal& journal, const KeptDocument& kept,
                        const std::string& keptAtUtc, const std::string& keepUntilUtc);
// The kept document of a printed row: its own, or for a further copy of an attachment the one
// kept with the first copy of the same run and bytes.
std::optional<KeptDocument> KeptDocumentOfItem(DeliveryJournal& journal, int64_t item);
// Every kept document of a run (pruned ones too).
std::vector<KeptDocument> KeptDocumentsOfRun(DeliveryJournal& journal, int64_t run);
int64_t AddReprint(DeliveryJournal& journal, const ReprintRecord& reprint,
                   const std::string& atUtc);
void SetReprintJobState(DeliveryJournal& journal, int64_t reprint, const std::string& state);
// Reprints of the documents of a run, or of one printed row when item is given.
std::vector<ReprintRecord> ReprintsOfRun(DeliveryJournal& journal, int64_t run);
std::vector<ReprintRecord> ReprintsOfItem(DeliveryJournal& journal, int64_t item);
std::vector<ReprintRecord> WaitingReprints(DeliveryJournal& journal);

// One document being kept: written under a working name in the folder while it goes to the
// print system, and given its name once the print system took it.
class KeptWriter {
public:
    KeptWriter(AtomicFile file, std::string folderPath);
    void write(const void* data, size_t size);
    // Whether every byte reached the file so far, and why not.
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    friend class PrintKeep;
    AtomicFile file_;
    std::string folderPath_;
    Sha256 digest_;
    int64_t size_ = 0;
    std::string error_;
};

class PrintKeep {
public:
    // folder: the keep folder's path; days: how long a document stays (0: none is kept).
    PrintKeep(std::string folder, int days, WallClock clock = {});

    bool keeping() const { return days_ > 0; }
    const std::string& folder() const { return folder_; }

    // Removes the kept files whose time is up (or all of them when none are kept any more)
    // and says so in their rows, and removes every other file in the folder that no row
    // names. An error says why the folder cannot be used; nothing is kept then. The folder
    // itself (0700) is made by the first begin().
    Result<void> prepare(DeliveryJournal& journal);
    // How many kept files the last prepare pruned.
    int64_t pruned() const { return pruned_; }

    // Starts a kept copy; an error when the folder cannot take one.
    Result<std::unique_ptr<KeptWriter>> begin();
    // Gives the copy its name and records it for the printed row item with its job ids; the
    // new row's id. A copy that failed on the way is removed and recorded nowhere.
    Result<int64_t> finish(DeliveryJournal& journal, KeptWriter& writer, int64_t item,
                           const std::string& jobIds);

private:
    std::chrono::system_clock::time_point now() const;

    std::string folder_;
    int days_;
    WallClock clock_;
    UniqueFd folderFd_;
    // The folder as the rows name it, found with the first document kept.
    std::string wholeFolder_;
    int64_t pruned_ = 0;
};

// Opens the keep folder for use: made with mode 0700 when missing, refused when it is a link
// or not a folder, its mode set to 0700 when it has another.
Result<UniqueFd> OpenKeepFolder(const std::string& folder, bool create);

}  // namespace tessaro
