#include "journal/PrintKeep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

namespace tessaro {
namespace {

constexpr const char* kKeptColumns =
    "k.id, k.item_id, i.run_id, k.path, k.size, k.sha256, k.job_ids, "
    "datetime(k.kept_at, 'localtime'), datetime(k.keep_until, 'localtime'), "
    "datetime(k.pruned_at, 'localtime')";

KeptDocument ReadKept(const SqliteStatement& s) {
    KeptDocument kept;
    kept.id = s.integer(0);
    kept.item = s.integer(1);
    kept.run = s.integer(2);
    kept.path = s.text(3);
    kept.size = s.integer(4);
    kept.sha256 = s.text(5);
    kept.jobIds = s.text(6);
    kept.keptAt = s.text(7);
    kept.keepUntil = s.text(8);
    kept.prunedAt = s.optionalText(9);
    return kept;
}

constexpr const char* kReprintColumns =
    "r.id, r.kept_id, r.item_id, datetime(r.at, 'localtime'), r.account, r.printer, r.copies, "
    "r.job_id, r.job_state, r.outcome";

ReprintRecord ReadReprint(const SqliteStatement& s) {
    ReprintRecord reprint;
    reprint.id = s.integer(0);
    reprint.kept = s.integer(1);
    reprint.item = s.integer(2);
    reprint.at = s.text(3);
    reprint.account = s.text(4);
    reprint.printer = s.text(5);
    reprint.copies = s.integer(6);
    reprint.jobId = s.optionalInteger(7);
    reprint.jobState = s.optionalText(8);
    reprint.outcome = s.text(9);
    return reprint;
}

std::vector<ReprintRecord> SelectReprints(DeliveryJournal& journal, const std::string& where,
                                          std::optional<int64_t> value) {
    SqliteStatement query = journal.database().prepare(
        std::string("SELECT ") + kReprintColumns +
        " FROM reprints r JOIN items i ON i.id = " + "r.item_id " + where + " ORDER BY r.id");
    if (value) query.bind(1, *value);
    std::vector<ReprintRecord> result;
    while (query.step()) result.push_back(ReadReprint(query));
    return result;
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string JournalUtcText(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

int64_t AddKeptDocument(DeliveryJournal& journal, const KeptDocument& kept,
                        const std::string& keptAtUtc, const std::string& keepUntilUtc) {
    journal.database()
        .cached(
            "INSERT INTO kept(item_id, path, size, sha256, job_ids, kept_at, keep_until) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, kept.item)
        .bind(2, kept.path)
        .bind(3, kept.size)
        .bind(4, kept.sha256)
        .bind(5, kept.jobIds)
        .bind(6, keptAtUtc)
        .bind(7, keepUntilUtc)
        .run();
    return journal.database().lastInsertId();
}

std::optional<KeptDocument> KeptDocumentOfItem(DeliveryJournal& journal, int64_t item) {
    // A further copy of an attachment is a row of its own with the same bytes in the same run;
    // its document was kept once, with the first copy's row.
    SqliteStatement query = journal.database().prepare(
        std::string("SELECT ") + kKeptColumns +
        " FROM kept k JOIN items i ON i.id = k.item_id WHERE k.item_id = ?1 OR k.item_id = "
        "(SELECT f.id FROM items o JOIN items f ON f.run_id = o.run_id AND f.kind = o.kind "
        "AND f.sha256 = o.sha256 AND f.url IS o.url AND f.id < o.id WHERE o.id = ?1 AND "
        "o.kind = 'attachment' ORDER BY f.id LIMIT 1) ORDER BY k.item_id = ?1 DESC, k.id "
        "LIMIT 1");
    query.bind(1, item);
    if (!query.step()) return std::nullopt;
    return ReadKept(query);
}

std::vector<KeptDocument> KeptDocumentsOfRun(DeliveryJournal& journal, int64_t run) {
    SqliteStatement query = journal.database().prepare(
        std::string("SELECT ") + kKeptColumns +
        " FROM kept k JOIN items i ON i.id = k.item_id WHERE i.run_id = ?1 ORDER BY k.id");
    query.bind(1, run);
    std::vector<KeptDocument> result;
    while (query.step()) result.push_back(ReadKept(query));
    return result;
}

int64_t AddReprint(DeliveryJournal& journal, const ReprintRecord& reprint,
                   const std::string& atUtc) {
    journal.database()
        .prepare(
            "INSERT INTO reprints(kept_id, item_id, at, account, printer, copies, job_id, "
            "job_state, outcome) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .bind(1, reprint.kept)
        .bind(2, reprint.item)
        .bind(3, atUtc)
        .bind(4, reprint.account)
        .bind(5, reprint.printer)
        .bind(6, reprint.copies)
        .bind(7, reprint.jobId)
        .bind(8, reprint.jobState)
        .bind(9, reprint.outcome)
        .run();
    return journal.database().lastInsertId();
}

void SetReprintJobState(DeliveryJournal& journal, int64_t reprint, const std::string& state) {
    journal.database()
        .prepare("UPDATE reprints SET job_state = ?2 WHERE id = ?1")
        .bind(1, reprint)
        .bind(2, state)
        .run();
}

std::vector<ReprintRecord> ReprintsOfRun(DeliveryJournal& journal, int64_t run) {
    return SelectReprints(journal, "WHERE i.run_id = ?1", run);
}

std::vector<ReprintRecord> ReprintsOfItem(DeliveryJournal& journal, int64_t item) {
    return SelectReprints(journal, "WHERE r.item_id = ?1", item);
}

std::vector<ReprintRecord> WaitingReprints(DeliveryJournal& journal) {
    return SelectReprints(journal, "WHERE r.job_state = 'waiting'", std::nullopt);
}

KeptWriter::KeptWriter(AtomicFile file, std::string folderPath)
    : file_(std::move(file)), folderPath_(std::move(folderPath)) {}

void KeptWriter::write(const void* data, size_t size) {
    if (failed() || size == 0) return;
    if (const Result<void> written = file_.write(data, size); !written) {
        error_ = written.error().message;
        file_.discard();
        return;
    }
    digest_.update(data, size);
    size_ += static_cast<int64_t>(size);
}

Result<UniqueFd> OpenKeepFolder(const std::string& folder, bool create) {
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return LastSystemError();
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOTDIR || errno == ELOOP)
            return Error{"it is a symbolic link or not a folder", errno};
        return LastSystemError();
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return LastSystemError();
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return LastSystemError();
    return fd;
}

PrintKeep::PrintKeep(std::string folder, int days, WallClock clock)
    : folder_(std::move(folder)), days_(days < 0 ? 0 : days), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point PrintKeep::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

Result<void> PrintKeep::prepare(DeliveryJournal& journal) {
    pruned_ = 0;
    folderFd_.reset();
    wholeFolder_.clear();
    // The folder is made with the first document kept: a run that prints nothing leaves
    // nothing behind. One that is there is tidied, and emptied when nothing is kept any more.
    Result<UniqueFd> folder = OpenKeepFolder(folder_, false);
    if (!folder) {
        if (folder.error().code == ENOENT) return Ok();
        return folder.error();
    }
    const auto at = now();
    const std::string nowText = JournalUtcText(at);
    const std::string cutoff = JournalUtcText(at - std::chrono::hours(24) * days_);
    SqliteDatabase& db = journal.database();

    // Rows whose time is up, by their own date or by today's setting (a shorter keeping time
    // set since applies to what is kept already).
    std::vector<std::pair<int64_t, std::string>> due;
    {
        SqliteStatement query = db.prepare(
            "SELECT id, path FROM kept WHERE pruned_at IS NULL AND (keep_until <= ?1 OR "
            "kept_at <= ?2)");
        query.bind(1, nowText).bind(2, cutoff);
        while (query.step()) due.emplace_back(query.integer(0), query.text(1));
    }
    for (const auto& [id, path] : due) {
        if (::unlinkat(folder->get(), BaseNameOf(path).c_str(), 0) != 0 && errno != ENOENT)
            return Error{"cannot remove " + path + ": " + std::strerror(errno), errno};
        db.prepare("UPDATE kept SET pruned_at = ?2 WHERE id = ?1")
            .bind(1, id)
            .bind(2, nowText)
            .run();
        ++pruned_;
    }

    // Everything else in the folder that no row keeps goes: a working file of a run that was
    // killed, a file whose row went with its run, anything put there by hand.
    std::set<std::string> named;
    {
        SqliteStatement query = db.prepare("SELECT path FROM kept WHERE pruned_at IS NULL");
        while (query.step()) named.insert(BaseNameOf(query.text(0)));
    }
    const int listFd = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd >= 0) {
        if (DIR* dir = ::fdopendir(listFd)) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == ".." || named.count(name) != 0) continue;
                struct stat info {};
                if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                    S_ISDIR(info.st_mode))
                    continue;
                // A reprint in progress (it takes seconds) keeps its working files; those of
                // a reprint that was killed go an hour later.
                if (name.rfind(kReprintWorkingPrefix, 0) == 0 &&
                    std::chrono::system_clock::from_time_t(info.st_mtime) >
                        at - std::chrono::hours(1))
                    continue;
                ::unlinkat(folder->get(), name.c_str(), 0);
            }
            ::closedir(dir);
        } else {
            ::close(listFd);
        }
    }
    if (keeping()) folderFd_ = std::move(*folder);
    return Ok();
}

Result<std::unique_ptr<KeptWriter>> PrintKeep::begin() {
    if (!keeping()) return Error{"no document is kept"};
    if (!folderFd_) {
        Result<UniqueFd> folder = OpenKeepFolder(folder_, true);
        if (!folder)
            return Error{"the folder " + folder_ + " cannot be used (" + folder.error().message +
                         ")"};
        folderFd_ = std::move(*folder);
    }
    // The kept file's name is fixed now: a random one that no file in the folder has yet.
    const auto names = AtomicFile::RandomNames("document-", ".pdf");
    std::string target;
    for (unsigned attempt = 0; attempt < 100 && target.empty(); ++attempt) {
        const std::string candidate = names(attempt);
        struct stat info {};
        if (::fstatat(folderFd_.get(), candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            target = candidate;
    }
    if (target.empty()) return Error{"no free name in " + folder_};
    UniqueFd folder(::fcntl(folderFd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) return LastSystemError();
    Result<AtomicFile> file = AtomicFile::CreateUnique(
        std::move(folder), target, AtomicFile::RandomNames(".keep-", ".part"), 100);
    if (!file) return file.error();
    // Only the run's own account may read a patient's report, whatever the umask lets
    // through: the mode is narrowed before the first byte is written.
    if (::fchmod(file->fd(), 0600) != 0) return LastSystemError();
    // The journal is read from other folders (the tool, the history window): the row names
    // the folder as the bytes really went there. The run holds the folder open, so it is
    // looked up once.
    if (wholeFolder_.empty()) {
        std::error_code error;
        const std::filesystem::path whole =
            std::filesystem::weakly_canonical(std::filesystem::absolute(folder_, error), error);
        wholeFolder_ = error ? folder_ : whole.string();
    }
    return std::make_unique<KeptWriter>(std::move(*file), wholeFolder_);
}

Result<int64_t> PrintKeep::finish(DeliveryJournal& journal, KeptWriter& writer, int64_t item,
                                  const std::string& jobIds) {
    if (writer.failed()) return Error{writer.error()};
    const std::string name = writer.file_.target();
    // Not forced to disk: a copy that a power cut damaged no longer matches the SHA-256 its
    // row holds, and a reprint refuses it; forcing every copy to disk would cost a morning's
    // batch a sync per document on top of the print system's own.
    if (const Result<void> committed = writer.file_.commit(Durability::Temporary); !committed)
        return committed.error();
    KeptDocument kept;
    kept.item = item;
    kept.path = writer.folderPath_ + "/" + name;
    kept.size = writer.size_;
    kept.sha256 = writer.digest_.hex();
    kept.jobIds = jobIds;
    const auto at = now();
    try {
        return AddKeptDocument(journal, kept, JournalUtcText(at),
                               JournalUtcText(at + std::chrono::hours(24) * days_));
    } catch (...) {
        // A file that no row names is no kept document.
        ::unlinkat(folderFd_.get(), name.c_str(), 0);
        throw;
    }
}

}  // namespace tessaro
