#include "journal/JournalStore.h"

#include <array>

namespace tessaro {
namespace {

// Each entry brings the schema from its position to the next version; the file's
// user_version says how many have run. Entries are only ever added at the end.
const std::array<const char*, DeliveryJournal::kSchemaVersion> kMigrations{{
    R"sql(
CREATE TABLE runs (
    id            INTEGER PRIMARY KEY,
    started       TEXT NOT NULL,
    ended         TEXT,
    exit_status   INTEGER,
    pages_printed INTEGER,
    hl7_files     INTEGER,
    pdf_files     INTEGER,
    seconds       REAL,
    server_host   TEXT NOT NULL DEFAULT '',
    retries       INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX runs_started ON runs(started);
CREATE TABLE items (
    id            INTEGER PRIMARY KEY,
    run_id        INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    at            TEXT NOT NULL,
    kind          TEXT NOT NULL,
    path          TEXT,
    printer       TEXT,
    url           TEXT,
    pages         INTEGER,
    copies        INTEGER,
    job_id        INTEGER,
    job_state     TEXT,
    size          INTEGER,
    sha256        TEXT,
    crc_asked     TEXT,
    crc_got       TEXT,
    outcome       TEXT,
    batch_id      TEXT,
    attempts      INTEGER,
    answer        TEXT,
    repeat_of_run INTEGER
);
CREATE INDEX items_run ON items(run_id);
CREATE INDEX items_batch ON items(batch_id) WHERE batch_id IS NOT NULL;
CREATE INDEX items_waiting ON items(job_state) WHERE job_state = 'waiting';
)sql",
    // Whether the run was confined (1) or not (0), and the Landlock ABI whose rules it ran
    // under (0: none); both empty for runs recorded before.
    R"sql(
ALTER TABLE runs ADD COLUMN sandbox INTEGER;
ALTER TABLE runs ADD COLUMN landlock_abi INTEGER;
)sql",
    // Printed documents kept for printing again (journal/PrintKeep.h), and the reprints made
    // of them: a reprint is no run and has no item row.
    R"sql(
CREATE TABLE kept (
    id         INTEGER PRIMARY KEY,
    item_id    INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    path       TEXT NOT NULL,
    size       INTEGER NOT NULL,
    sha256     TEXT NOT NULL,
    job_ids    TEXT NOT NULL,
    kept_at    TEXT NOT NULL,
    keep_until TEXT NOT NULL,
    pruned_at  TEXT
);
CREATE INDEX kept_item ON kept(item_id);
CREATE TABLE reprints (
    id        INTEGER PRIMARY KEY,
    kept_id   INTEGER NOT NULL REFERENCES kept(id) ON DELETE CASCADE,
    item_id   INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    at        TEXT NOT NULL,
    account   TEXT NOT NULL,
    printer   TEXT NOT NULL,
    copies    INTEGER NOT NULL,
    job_id    INTEGER,
    job_state TEXT,
    outcome   TEXT NOT NULL
);
CREATE INDEX reprints_item ON reprints(item_id);
CREATE INDEX reprints_waiting ON reprints(job_state) WHERE job_state = 'waiting';
)sql",
}};

constexpr const char* kNow = "strftime('%Y-%m-%d %H:%M:%S', 'now')";

constexpr const char* kItemColumns =
    "id, run_id, datetime(at, 'localtime'), kind, path, printer, url, pages, copies, job_id, "
    "job_state, size, sha256, crc_asked, crc_got, outcome, batch_id, attempts, answer, "
    "repeat_of_run";

JournalItem ReadItem(const SqliteStatement& s) {
    JournalItem item;
    item.id = s.integer(0);
    item.run = s.integer(1);
    item.at = s.text(2);
    item.kind = s.text(3);
    item.path = s.optionalText(4);
    item.printer = s.optionalText(5);
    item.url = s.optionalText(6);
    item.pages = s.optionalInteger(7);
    item.copies = s.optionalInteger(8);
    item.jobId = s.optionalInteger(9);
    item.jobState = s.optionalText(10);
    item.size = s.optionalInteger(11);
    item.sha256 = s.optionalText(12);
    item.crcAsked = s.optionalText(13);
    item.crcGot = s.optionalText(14);
    item.outcome = s.optionalText(15);
    item.batchId = s.optionalText(16);
    item.attempts = s.optionalInteger(17);
    item.answer = s.optionalText(18);
    item.repeatOfRun = s.optionalInteger(19);
    return item;
}

constexpr const char* kRunColumns =
    "r.id, datetime(r.started, 'localtime'), datetime(r.ended, 'localtime'), r.exit_status, "
    "r.pages_printed, r.hl7_files, r.pdf_files, r.seconds, r.server_host, r.retries, "
    "(SELECT count(*) FROM items i WHERE i.run_id = r.id), r.sandbox, r.landlock_abi";

JournalRun ReadRun(const SqliteStatement& s) {
    JournalRun run;
    run.id = s.integer(0);
    run.started = s.text(1);
    run.ended = s.optionalText(2);
    run.exitStatus = s.optionalInteger(3);
    run.pagesPrinted = s.optionalInteger(4);
    run.hl7Files = s.optionalInteger(5);
    run.pdfFiles = s.optionalInteger(6);
    if (!s.isNull(7)) run.seconds = s.real(7);
    run.serverHost = s.text(8);
    run.retries = s.integer(9);
    run.items = s.integer(10);
    run.sandbox = s.optionalInteger(11);
    run.landlockAbi = s.optionalInteger(12);
    return run;
}

}  // namespace

DeliveryJournal::DeliveryJournal(const std::string& path, SqliteDatabase::Mode mode)
    : db_(path, mode) {
    if (mode == SqliteDatabase::Mode::ReadOnly) {
        if (schemaVersion() > kSchemaVersion)
            throw SqliteError("the journal was written by a newer version (schema " +
                              std::to_string(schemaVersion()) + ")");
        return;
    }
    // WAL: a reader never blocks the runner, and a killed runner leaves a journal that the
    // next open recovers to its last committed transaction. NORMAL: a committed row survives
    // the runner being killed at once (it is in the system's cache); the WAL reaches the disk
    // at checkpoints and when the journal is closed at the end of the run, so a power cut
    // can lose the rows of the run in progress but never leaves the file inconsistent. A
    // sync per row would double the cost of every delivered file.
    // The journal's statements touch a few pages: a small page cache keeps the runner lean.
    // Temporary tables and indices stay in memory: the runner may change files only in its
    // own folders, never in the system's temporary folder.
    {
        SqliteStatement wal = db_.prepare("PRAGMA journal_mode=WAL");
        if (!wal.step() || wal.text(0) != "wal")
            throw SqliteError("the journal cannot use WAL mode");
    }
    db_.exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA cache_size=-256; "
             "PRAGMA temp_store=MEMORY;");
    migrate();
}

int DeliveryJournal::schemaVersion() {
    return static_cast<int>(db_.queryInt("PRAGMA user_version"));
}

void DeliveryJournal::migrate() {
    int version = schemaVersion();
    if (version > kSchemaVersion)
        throw SqliteError("the journal was written by a newer version (schema " +
                          std::to_string(version) + ")");
    for (; version < kSchemaVersion; ++version) {
        SqliteTransaction migration(db_);
        db_.exec(kMigrations[static_cast<size_t>(version)]);
        db_.exec("PRAGMA user_version=" + std::to_string(version + 1));
        migration.commit();
    }
}

int64_t DeliveryJournal::beginRun(const std::string& serverHost) {
    db_.prepare(std::string("INSERT INTO runs(started, server_host) VALUES (") + kNow + ", ?1)")
        .bind(1, serverHost)
        .run();
    return db_.lastInsertId();
}

void DeliveryJournal::setRetries(int64_t run, int64_t retries) {
    db_.prepare("UPDATE runs SET retries = ?2 WHERE id = ?1").bind(1, run).bind(2, retries).run();
}

void DeliveryJournal::setSandbox(int64_t run, bool confined, int landlockAbi) {
    db_.prepare("UPDATE runs SET sandbox = ?2, landlock_abi = ?3 WHERE id = ?1")
        .bind(1, run)
        .bind(2, int64_t{confined ? 1 : 0})
        .bind(3, int64_t{landlockAbi})
        .run();
}

void DeliveryJournal::finishRun(int64_t run, int exitStatus, int64_t pagesPrinted, int64_t hl7Files,
                                int64_t pdfFiles, double seconds) {
    db_.prepare(std::string("UPDATE runs SET ended = ") + kNow +
                ", exit_status = ?2, pages_printed = ?3, hl7_files = ?4, pdf_files = ?5, "
                "seconds = ?6 WHERE id = ?1")
        .bind(1, run)
        .bind(2, int64_t{exitStatus})
        .bind(3, pagesPrinted)
        .bind(4, hl7Files)
        .bind(5, pdfFiles)
        .bind(6, seconds)
        .run();
}

int64_t DeliveryJournal::addItem(int64_t run, const JournalItem& item) {
    if (!insertItem_) {
        insertItem_.emplace(db_.prepare(
            std::string("INSERT INTO items(run_id, at, kind, path, printer, url, pages, copies, "
                        "job_id, job_state, size, sha256, crc_asked, crc_got, outcome, batch_id, "
                        "attempts, answer, repeat_of_run) VALUES (?1, ") +
            kNow +
            ", ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)"));
    }
    insertItem_->bind(1, run)
        .bind(2, item.kind)
        .bind(3, item.path)
        .bind(4, item.printer)
        .bind(5, item.url)
        .bind(6, item.pages)
        .bind(7, item.copies)
        .bind(8, item.jobId)
        .bind(9, item.jobState)
        .bind(10, item.size)
        .bind(11, item.sha256)
        .bind(12, item.crcAsked)
        .bind(13, item.crcGot)
        .bind(14, item.outcome)
        .bind(15, item.batchId)
        .bind(16, item.attempts)
        .bind(17, item.answer)
        .bind(18, item.repeatOfRun)
        .run();
    return db_.lastInsertId();
}

void DeliveryJournal::setJobState(int64_t item, const std::string& state) {
    db_.cached("UPDATE items SET job_state = ?2 WHERE id = ?1").bind(1, item).bind(2, state).run();
}

void DeliveryJournal::setJobStates(const std::vector<std::pair<int64_t, std::string>>& states) {
    if (states.empty()) return;
    if (states.size() == 1) return setJobState(states.front().first, states.front().second);
    SqliteTransaction round(db_);
    for (const auto& [item, state] : states) setJobState(item, state);
    round.commit();
}

int64_t DeliveryJournal::prune(int keepDays) {
    if (keepDays < 0) return 0;
    SqliteStatement remove = db_.prepare("DELETE FROM runs WHERE started < datetime('now', ?1)");
    // Built in steps: GCC 12 warns (falsely) of the one-line sum in a release build.
    std::string modifier = "-";
    modifier += std::to_string(keepDays);
    modifier += " days";
    remove.bind(1, modifier).run();
    return db_.queryInt("SELECT changes()");
}

std::optional<ConfirmedBatch> DeliveryJournal::confirmedBatch(const std::string& batchId,
                                                              int64_t exceptRun) {
    SqliteStatement query = db_.prepare(
        "SELECT datetime(at, 'localtime'), run_id FROM items WHERE kind = 'batch' AND batch_id = "
        "?1 "
        "AND outcome = 'confirmed' AND run_id <> ?2 ORDER BY id LIMIT 1");
    query.bind(1, batchId).bind(2, exceptRun);
    if (!query.step()) return std::nullopt;
    return ConfirmedBatch{query.text(0), query.integer(1)};
}

std::vector<JournalRun> DeliveryJournal::runs(const std::optional<std::string>& since,
                                              int64_t limit) {
    // since is a local date or date and time; the stored times are UTC.
    SqliteStatement query = db_.prepare(std::string("SELECT ") + kRunColumns +
                                        " FROM runs r WHERE ?1 IS NULL OR r.started >= "
                                        "datetime(?1, 'utc') ORDER BY r.id DESC LIMIT ?2");
    query.bind(1, since).bind(2, limit < 0 ? int64_t{-1} : limit);
    std::vector<JournalRun> result;
    while (query.step()) result.push_back(ReadRun(query));
    return result;
}

std::optional<JournalRun> DeliveryJournal::run(int64_t id) {
    SqliteStatement query =
        db_.prepare(std::string("SELECT ") + kRunColumns + " FROM runs r WHERE r.id = ?1");
    query.bind(1, id);
    if (!query.step()) return std::nullopt;
    return ReadRun(query);
}

std::vector<JournalItem> DeliveryJournal::selectItems(const std::string& where,
                                                      const std::string& argument,
                                                      std::optional<int64_t> number) {
    SqliteStatement query = db_.prepare(std::string("SELECT ") + kItemColumns +
                                        " FROM items WHERE " + where + " ORDER BY id");
    if (number)
        query.bind(1, *number);
    else if (!argument.empty())
        query.bind(1, argument);
    std::vector<JournalItem> result;
    while (query.step()) result.push_back(ReadItem(query));
    return result;
}

std::vector<JournalItem> DeliveryJournal::items(std::optional<int64_t> run) {
    return run ? selectItems("run_id = ?1", "", run) : selectItems("1", "", std::nullopt);
}

std::vector<JournalItem> DeliveryJournal::find(const std::string& text) {
    // instr, not LIKE: the text is taken literally, "%" and "_" included.
    return selectItems(
        "instr(path, ?1) OR instr(url, ?1) OR instr(batch_id, ?1) OR instr(printer, ?1)", text,
        std::nullopt);
}

std::vector<JournalItem> DeliveryJournal::waitingJobs() {
    return selectItems("job_state = 'waiting'", "", std::nullopt);
}

std::string UrlWithoutQuery(const std::string& url) {
    std::string result = url.substr(0, url.find_first_of("?#"));
    // user:password@ in the authority is dropped as well.
    const size_t scheme = result.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t slash = result.find('/', authority);
    const size_t at = result.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at != std::string::npos && at >= authority) result.erase(authority, at + 1 - authority);
    return result;
}

std::string UrlHost(const std::string& url) {
    const std::string clean = UrlWithoutQuery(url);
    const size_t scheme = clean.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = clean.find('/', start);
    return clean.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace tessaro
