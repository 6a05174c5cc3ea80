#pragma once
// The delivery journal file: one row per run and one per delivered item, so that a site can
// show later what was printed, filed and confirmed, when, and with which bytes. Used by the
// runner (writing) and by the journal tool (reading). Times are stored in UTC as
// "YYYY-MM-DD HH:MM:SS"; the read functions give them in local time.
//
// Nothing stored here may carry a secret: callers pass URLs without their query (see
// UrlWithoutQuery) and host names without credentials.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/Sqlite.h"

namespace tessaro {

// The kinds of items, as stored in the kind column.
inline constexpr const char* kItemPrint = "print";
inline constexpr const char* kItemPdf = "pdf";
inline constexpr const char* kItemHl7 = "hl7";
inline constexpr const char* kItemDownload = "download";
inline constexpr const char* kItemAttachment = "attachment";
inline constexpr const char* kItemPicture = "picture";
inline constexpr const char* kItemBatch = "batch";

// The state of a followed print job while it is still in the print system.
inline constexpr const char* kJobWaiting = "waiting";

struct JournalItem {
    int64_t id = 0;
    int64_t run = 0;
    std::string at;                      // when it was recorded
    std::string kind;                    // one of kItem...
    std::optional<std::string> path;     // the file it names (final name)
    std::optional<std::string> printer;  // queue, or the printer an attachment went to
    std::optional<std::string> url;      // without its query
    std::optional<int64_t> pages;
    std::optional<int64_t> copies;
    std::optional<int64_t> jobId;
    std::optional<std::string> jobState;  // "completed", "aborted: ...", "canceled", kJobWaiting
    std::optional<int64_t> size;          // bytes of the file, or bytes downloaded
    std::optional<std::string> sha256;    // lower-case hex of the file's bytes
    std::optional<std::string> crcAsked;
    std::optional<std::string> crcGot;
    std::optional<std::string> outcome;
    std::optional<std::string> batchId;
    std::optional<int64_t> attempts;
    std::optional<std::string> answer;
    std::optional<int64_t> repeatOfRun;  // a batch receipt already confirmed by that run
};

struct JournalRun {
    int64_t id = 0;
    std::string started;
    std::optional<std::string> ended;  // none: the run never finished (killed, crashed)
    std::optional<int64_t> exitStatus;
    std::optional<int64_t> pagesPrinted;
    std::optional<int64_t> hl7Files;
    std::optional<int64_t> pdfFiles;
    std::optional<double> seconds;
    std::string serverHost;
    int64_t retries = 0;
    int64_t items = 0;
    std::optional<int64_t> sandbox;      // 1: the run was confined, 0: it was not
    std::optional<int64_t> landlockAbi;  // the Landlock ABI it ran under; 0: none
};

struct ConfirmedBatch {
    std::string at;  // local time
    int64_t run = 0;
};

class DeliveryJournal {
public:
    static constexpr int kSchemaVersion = 3;

    // Opens the journal. ReadWrite creates the file, switches it to WAL and brings its schema
    // up to date; ReadOnly refuses a journal written by a newer program. Throws SqliteError.
    DeliveryJournal(const std::string& path, SqliteDatabase::Mode mode);

    int schemaVersion();

    // Writing (the runner).
    int64_t beginRun(const std::string& serverHost);
    void setRetries(int64_t run, int64_t retries);
    void setSandbox(int64_t run, bool confined, int landlockAbi);
    void finishRun(int64_t run, int exitStatus, int64_t pagesPrinted, int64_t hl7Files,
                   int64_t pdfFiles, double seconds);
    int64_t addItem(int64_t run, const JournalItem& item);
    void setJobState(int64_t item, const std::string& state);
    // Several rows' job states in one transaction: all of them are written, or none.
    void setJobStates(const std::vector<std::pair<int64_t, std::string>>& states);
    // Removes runs (and their items) started more than keepDays ago; returns how many runs.
    int64_t prune(int keepDays);

    // Reading.
    std::optional<ConfirmedBatch> confirmedBatch(const std::string& batchId, int64_t exceptRun);
    std::vector<JournalRun> runs(const std::optional<std::string>& since, int64_t limit);
    std::optional<JournalRun> run(int64_t id);
    std::vector<JournalItem> items(std::optional<int64_t> run);
    // Items whose path, URL, printer or batch id contains text.
    std::vector<JournalItem> find(const std::string& text);
    // Print jobs still waiting in the print system.
    std::vector<JournalItem> waitingJobs();

    SqliteDatabase& database() { return db_; }

private:
    void migrate();
    std::vector<JournalItem> selectItems(const std::string& where, const std::string& argument,
                                         std::optional<int64_t> number);

    SqliteDatabase db_;
    // The item insert, prepared once: a run adds a row for every picture it draws. Declared
    // after the database, so it is finalized before the database closes.
    std::optional<SqliteStatement> insertItem_;
};

// The URL without its query and fragment, and without user and password in its authority:
// what may be stored and shown.
std::string UrlWithoutQuery(const std::string& url);
// The host (and port) of a URL, without user, password, path or query.
std::string UrlHost(const std::string& url);

}  // namespace tessaro
