/*
 * Prints a kept document a second time with a mark on its pages, and keeps the journal informed
 * about the new job. PrintAgain does the main work: it looks the item up, copies the kept file
 * while hashing it, has qpdf lay a one-page mark over the copy, submits the result and adds a
 * reprint row. That row's id and the job number travel in ReprintDone to FollowReprint, which
 * polls the job for a limited time. RecheckWaitingReprints asks later about jobs that were still
 * waiting then. The print server, pause, clock and qpdf program come in through ReprintServices,
 * so the same steps run with other parts in their place.
 */
#include "reprint/Reprint.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "render/CupsJob.h"
#include "render/PrintServerSession.h"
#include "render/PrintStatus.h"
#include "system/Files.h"
#include "system/ProgramRun.h"

namespace tessaro {
namespace {

// The mark: small, bold, at the top right of a US Letter page, inside the margin any
// printer can print.
constexpr double kPageWidth = 612;
constexpr double kPageHeight = 792;
// Lengths are in points, 1/72 inch, the unit of a cairo PDF surface. The baseline is measured from
// the top edge, since y grows down there.
constexpr double kMarkSize = 9;
constexpr double kMarkMargin = 36;
constexpr double kMarkBaseline = 27;

// The pause between two questions about the same job in FollowReprint.
constexpr int kPollMilliseconds = 500;


// What the journal says of the first print. The printer and the job number may be null in the
// table, so PrintAgain has to check them before use.
struct PrintedRow {
    std::string kind;
    std::optional<std::string> printer;
    std::optional<int64_t> jobId;
    std::string at;  // local time
};

// Returns nothing when the id has no row. SQLite turns the stored time into local time here, and
// that text is what the mark later shows.
std::optional<PrintedRow> ReadPrintedRow(DeliveryJournal& journal, int64_t item) {
    SqliteStatement query = journal.database().prepare(
        "SELECT kind, printer, job_id, datetime(at, 'localtime') FROM items WHERE id = ?1");
    query.bind(1, item);
    if (!query.step()) return std::nullopt;
    return PrintedRow{query.text(0), query.optionalText(1), query.optionalInteger(2),
                      query.text(3)};
}

// "/keep/a.pdf" gives "/keep", "/a.pdf" gives "/" and "a.pdf" gives ".", so the result can always
// be opened as a folder name.
std::string FolderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file of the reprint in the keep folder, mode 0600, removed when the reprint ends.
struct WorkingFile {
    UniqueFd fd;
    std::string path;
    // Held by pointer so that moving a WorkingFile hands the removal over, and the moved-from
    // object has nothing left to remove.
    std::unique_ptr<RemoveOnExit> remove;
};

// Tries up to 100 random names and moves on only when a name is taken; another error ends the
// search at once, as a new name would not help. The tag tells the three files of one reprint
// apart.
Result<WorkingFile> CreateWorkingFile(int folder, const std::string& folderPath,
                                      const std::string& tag) {
    const auto names =
        AtomicFile::RandomNames(std::string(kReprintWorkingPrefix), "-" + tag + ".pdf");
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = names(attempt);
        // O_EXCL makes the creation fail on an existing name, a symbolic link included, so no
        // other file is opened or overwritten. The later fchmod sets exactly 0600 whatever the
        // umask took away.
        UniqueFd fd(::openat(folder, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return LastSystemError();
        }
        ::fchmod(fd.get(), 0600);
        const std::string path = folderPath + "/" + name;
        return WorkingFile{std::move(fd), path, std::make_unique<RemoveOnExit>(path)};
    }
    return Error{"no free name in " + folderPath};
}

// Cairo's stream callback. It can report only a status, so the system's reason for a failed write
// is lost and WriteMarkPage returns cairo's general text instead.
cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length) {
    const int fd = *static_cast<int*>(closure);
    return WriteAll(fd, data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// One page holding only the mark, for laying over every page of the document.
Result<void> WriteMarkPage(int fd, const std::string& mark) {
    // Cairo keeps the address of this variable and writes through it until the surface is
    // finished, so it must live as long as the surface.
    int target = fd;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(WriteToFd, &target, kPageWidth, kPageHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, kMarkSize);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, mark.c_str(), &extents);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Right-aligns the mark: with an advance of 150 points it starts at 612 - 36 - 150 = 426 and
    // ends at 576, whatever its length.
    cairo_move_to(cr, kPageWidth - kMarkMargin - extents.x_advance, kMarkBaseline);
    cairo_show_text(cr, mark.c_str());
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes out the rest of the PDF, so the status is read after it; read earlier, it
    // would miss a failure in the last writes. It must also be read before the surface is
    // destroyed.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return Error{cairo_status_to_string(status)};
    return Ok();
}

// qpdf lays the mark page over every page of the document (scaled to a page of another size)
// and writes the result; nothing of the document is parsed by this program.
Result<void> LayMarkOver(const std::string& qpdf, const std::string& document,
                         const std::string& mark, const std::string& output) {
    ProgramRun run;
    run.program = qpdf;
    // --to=1-z selects all pages of the document and --repeat=1 uses the mark's single page again
    // once it has run out: of three pages, the first takes it directly and the other two by
    // repetition. --warning-exit-0 lets a document that qpdf reads with warnings still count as a
    // success.
    run.arguments = {"--warning-exit-0", document, "--overlay", mark, "--to=1-z", "--repeat=1",
                     "--", output};
    // Two failures are told apart: a program that could not be started, often because it is not
    // installed, and one that ran and ended badly.
    const Result<ProgramEnd> ended = RunProgram(run);
    if (!ended)
        return Error{"the mark cannot be drawn: " + qpdf + " cannot be started (" +
                     ended.error().message + ")"};
    if (!ended->succeeded())
        return Error{"the mark cannot be drawn: " + qpdf + " could not read the document"};
    return Ok();
}

// The error is either the system's, when the file cannot be opened, or the session's own. The
// descriptor is closed on return in both cases.
Result<int> SubmitToPrintServer(PrintServerSession& server, const std::string& printer,
                                const std::string& title, int copies, const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return LastSystemError();
    CupsJobOptions options;
    options.title = title;
    options.copies = copies;
    return server.submitFile(printer, file.get(), options);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new phase is left out. Unknown leaves
// it for the text at the end.
std::string JobStateText(const JobOutcome& outcome) {
    switch (outcome.phase) {
    case JobPhase::Completed:
        return "completed";
    case JobPhase::Aborted:
        return "aborted: " +
               (outcome.reason.empty() ? std::string("no reason given") : outcome.reason);
    case JobPhase::Canceled:
        return "canceled";
    case JobPhase::Waiting:
        return kJobWaiting;
    case JobPhase::Unknown:
        break;
    }
    return "unknown to the print server";
}

// The clock is left unset, for which PrintAgain takes the system clock.
ReprintServices DefaultReprintServices() {
    ReprintServices services;
    // The reprint's job and the questions about it share one connection.
    auto server = std::make_shared<PrintServerSession>();
    // The lambda and services.status each hold a share of the session, so it lives until the last
    // copy of either is gone.
    services.submit = [server](const std::string& printer, const std::string& title, int copies,
                               const std::string& path) {
        return SubmitToPrintServer(*server, printer, title, copies, path);
    };
    services.status = server;
    services.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    return services;
}

// Uses the effective user id. getpwuid_r can return 0 and still find no entry, hence the test of
// found; a failed lookup gives a text such as "uid 1000". The name points into buffer and is
// copied into the returned string before buffer is freed.
std::string CurrentAccount() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string ReprintMark(const std::string& firstPrinted) { return "Reprint of " + firstPrinted; }

std::string ReprintJobName(int64_t originalJob) {
    return "Vastrel reprint of job " + std::to_string(originalJob);
}

// The pruning date is looked at first, because a pruned document still has its row and its
// keepUntil.
std::string ReprintAvailability(const std::optional<KeptDocument>& kept) {
    if (!kept) return "not kept";
    if (kept->prunedAt) return "pruned on " + *kept->prunedAt;
    return "can be printed again until " + kept->keepUntil;
}

// Journals below schema version 3 are answered without a query for kept documents, so PrintAgain
// reports them as not kept.
std::optional<KeptDocument> KeptDocumentOrNone(DeliveryJournal& journal, int64_t item) {
    if (journal.schemaVersion() < 3) return std::nullopt;
    return KeptDocumentOfItem(journal, item);
}

// Refusals before the submission return without adding a journal row; once submit has been tried,
// its result is recorded either way. The working files are owned by locals, so they are removed on
// every return path.
Result<ReprintDone> PrintAgain(DeliveryJournal& journal, const ReprintRequest& request,
                               const ReprintServices& services) {
    const std::string item = "item " + std::to_string(request.item);
    const std::optional<PrintedRow> row = ReadPrintedRow(journal, request.item);
    if (!row) return Error{"The journal holds no " + item + "."};
    // Past this test the job number is known to be present, which the later *row->jobId relies on.
    if ((row->kind != kItemPrint && row->kind != kItemAttachment) || !row->jobId)
        return Error{"The journal's " + item +
                     " is no document printed on a print queue: it cannot be printed again."};
    if (request.copies < 1 || request.copies > kMaxReprintCopies)
        return Error{"Copies must be from 1 to " + std::to_string(kMaxReprintCopies) + "."};
    const std::optional<KeptDocument> kept = KeptDocumentOrNone(journal, request.item);
    if (!kept)
        return Error{"The document of " + item +
                     " was not kept (it was printed while printKeepDays was 0, or before "
                     "printed documents were kept): it cannot be printed again."};
    if (kept->prunedAt)
        return Error{"The document of " + item + " was pruned on " + *kept->prunedAt +
                     " (it was kept until " + kept->keepUntil + "): it cannot be printed again."};

    // The kept file is read once, into a working copy hashed on the way: the bytes that are
    // checked are the bytes that are printed.
    const std::string folderPath = FolderPart(kept->path);
    Result<UniqueFd> folder = OpenKeepFolder(folderPath, false);
    if (!folder)
        return Error{"The folder of kept documents " + folderPath + " cannot be opened (" +
                     folder.error().message + "): " + item + " cannot be printed again."};
    // O_NONBLOCK keeps the open from hanging if a FIFO stands under this name; the S_ISREG test
    // then refuses it. Opening relative to the folder's descriptor stays in the folder just
    // opened, even if its path is renamed meanwhile.
    UniqueFd source(::openat(folder->get(), NamePart(kept->path).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!source || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Error{"The kept document of " + item + " (" + kept->path +
                     ") is missing or unreadable: it cannot be printed again."};
    Result<WorkingFile> copy = CreateWorkingFile(folder->get(), folderPath, "document");
    if (!copy)
        return Error{"No working copy can be made in " + folderPath + ": " + copy.error().message};
    Sha256 digest;
    int64_t size = 0;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal has delivered nothing, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            return Error{"The kept document of " + item +
                         " cannot be read: " + std::strerror(errno)};
        if (got == 0) break;
        // The hash and the working copy take the same buffer, so a change to the kept file after
        // this read cannot reach the printer unnoticed.
        digest.update(buffer.data(), static_cast<size_t>(got));
        size += got;
        if (Result<void> written =
                WriteAll(copy->fd.get(), buffer.data(), static_cast<size_t>(got));
            !written)
            return Error{"No working copy can be made in " + folderPath + ": " +
                         written.error().message};
    }
    const std::string sha256 = digest.hex();
    if (sha256 != kept->sha256 || size != kept->size)
        return Error{"The kept document of " + item + " (" + kept->path +
                     ") no longer matches the SHA-256 recorded when it was printed (" +
                     kept->sha256 + ", now " + sha256 + "): it is not printed again."};
    // Only the descriptor is closed. The file stays until copy goes out of scope, since qpdf opens
    // it by its path.
    copy->fd.reset();

    const std::string mark = ReprintMark(row->at);
    Result<WorkingFile> markPage = CreateWorkingFile(folder->get(), folderPath, "mark");
    if (!markPage) return markPage.error();
    if (Result<void> drawn = WriteMarkPage(markPage->fd.get(), mark); !drawn)
        return Error{"The mark cannot be drawn: " + drawn.error().message};
    markPage->fd.reset();
    Result<WorkingFile> marked = CreateWorkingFile(folder->get(), folderPath, "marked");
    if (!marked) return marked.error();
    // This file only reserves a private name; qpdf fills it by path.
    marked->fd.reset();
    if (Result<void> laid = LayMarkOver(services.qpdf, copy->path, markPage->path, marked->path);
        !laid)
        return Error{"The document of " + item +
                     " cannot be printed again: " + laid.error().message};

    ReprintDone done;
    // An empty printer name in the request counts as none given. If the row names no queue either,
    // the reprint is refused before anything is sent.
    done.printer =
        request.printer && !request.printer->empty() ? *request.printer : row->printer.value_or("");
    done.copies = request.copies;
    done.originalJob = *row->jobId;
    done.firstPrinted = row->at;
    if (done.printer.empty()) return Error{"No queue is named for the reprint of " + item + "."};
    const Result<int> job = services.submit
                                ? services.submit(done.printer, ReprintJobName(done.originalJob),
                                                  done.copies, marked->path)
                                : Result<int>(Error{"no print server"});

    ReprintRecord record;
    record.kept = kept->id;
    record.item = request.item;
    record.account = request.account.empty() ? CurrentAccount() : request.account;
    record.printer = done.printer;
    record.copies = done.copies;
    // A refused job is recorded with neither a number nor a job state, and RecheckWaitingReprints
    // skips rows without a number.
    if (job) {
        record.jobId = *job;
        record.jobState = kJobWaiting;
        record.outcome = "accepted";
    } else {
        record.outcome = "failed: " + job.error().message;
    }
    const auto now = services.clock ? services.clock() : std::chrono::system_clock::now();
    // The row is added before the failure is returned, so a refused attempt leaves its trace too.
    // Its id is what FollowReprint needs to record the end state.
    done.reprint = AddReprint(journal, record, JournalUtcText(now));
    if (!job)
        return Error{"The print server did not take the reprint of " + item + " on " +
                     done.printer + ": " + job.error().message};
    done.jobId = *job;
    return done;
}

std::string FollowReprint(DeliveryJournal& journal, const ReprintDone& done,
                          const ReprintServices& services, std::chrono::seconds wait) {
    // With nobody to ask or no job number, the journal is left as PrintAgain wrote it.
    if (!services.status || done.jobId <= 0) return kJobWaiting;
    std::chrono::milliseconds waited{0};
    for (;;) {
        const JobOutcome outcome = services.status->job(done.jobId);
        // Any phase but Waiting ends the polling, so a job the server no longer knows is recorded
        // as unknown and not asked about again here.
        if (outcome.phase != JobPhase::Waiting) {
            const std::string state = JobStateText(outcome);
            SetReprintJobState(journal, done.reprint, state);
            return state;
        }
        // Tested after the question, so a wait of zero still asks once. A wait of 2 seconds asks
        // up to five times, with four pauses of 500 ms between.
        if (waited >= wait) return kJobWaiting;
        const auto step =
            std::min(std::chrono::milliseconds(kPollMilliseconds),
                     std::chrono::duration_cast<std::chrono::milliseconds>(wait) - waited);
        if (services.pause) services.pause(step);
        // Counts the pauses asked for, not the time the questions take, so the call can last
        // longer than wait. It also ends the loop when no pause function is set.
        waited += step;
    }
}

// Asks once per reprint and never pauses; a job still waiting keeps its row unchanged for the next
// call.
void RecheckWaitingReprints(DeliveryJournal& journal, PrintStatus& status,
                            const std::function<void(const std::string&)>& say) {
    if (journal.schemaVersion() < 3) return;
    for (const ReprintRecord& reprint : WaitingReprints(journal)) {
        if (!reprint.jobId) continue;
        // The number fits an int, because PrintAgain stored it from the int that submit returned.
        const JobOutcome outcome = status.job(static_cast<int>(*reprint.jobId));
        if (outcome.phase == JobPhase::Waiting) continue;
        const std::string state = JobStateText(outcome);
        // The state is recorded before say is called, so the journal is already up to date when
        // the line is shown; say itself may be empty.
        SetReprintJobState(journal, reprint.id, state);
        if (say)
            say("Print job " + std::to_string(*reprint.jobId) + " on " + reprint.printer + ": " +
                state + " (reprint of item " + std::to_string(reprint.item) + ")");
    }
}

}  // namespace tessaro
