// vastrel-journal: reads the runner's delivery journal. Lists runs, shows one run with its
// items, finds items by path, URL, printer or batch id, and verifies that the files the
// journal names still have the bytes it recorded. Aligned columns for people, --json for
// scripts. The journal is opened read-only, except by reprint, which prints a kept document
// again and records that reprint in the journal.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JournalJson.h"
#include "journal/JournalStore.h"
#include "system/AsciiCase.h"
#include "system/ContentDigest.h"
#include "system/UniqueFd.h"
#include "journal/PrintKeep.h"
#include "reprint/Reprint.h"

namespace tessaro {
namespace {

using nlohmann::json;

// Status 1 has two readings, files changed for verify and not reprinted for reprint, so a script
// must know which command it ran. Status 2 also covers a journal that cannot be opened and a run
// number the journal does not hold.
constexpr int kExitOk = 0;
constexpr int kExitFilesChanged = 1;
constexpr int kExitUsage = 2;
// reprint: the document cannot be printed again (not kept, pruned, changed) or the print
// server did not take it.
constexpr int kExitNotReprinted = 1;

// The defaults named here (20 runs, 1 copy, 30 seconds) repeat the initial values in Arguments.
// Nothing ties the two together, so change both.
constexpr const char* kUsage =
    "Usage: vastrel-journal (--journal FILE | --ini RUNFILE) [--json] COMMAND\n"
    "       vastrel-journal --help | --version (-V)\n"
    "Commands:\n"
    "  runs [--since DATE] [--limit N]   the latest runs (default 20)\n"
    "  show RUN                          one run and its items\n"
    "  find TEXT                         items whose path, URL, printer or batch id holds TEXT\n"
    "  verify [RUN] [--base FOLDER]      re-hash the files the journal names; exit 1 when one\n"
    "                                    is missing or changed. FOLDER: the runner's working\n"
    "                                    folder, for rows written with names relative to it\n"
    "  reprint ITEM [--printer NAME] [--copies N] [--wait SECONDS]\n"
    "                                    print the kept document of a printed item again,\n"
    "                                    marked as a reprint (default: its first queue, 1 copy;\n"
    "                                    follows the job for SECONDS, default 30)\n";

// What Parse read, over the defaults. since and printer are optional, so an absent option differs
// from an empty value; for journal, ini and base, empty means not given. command also receives
// "help" and "version" from their options, so the bare word help prints the usage too.
struct Arguments {
    std::string journal;
    std::string ini;
    bool json = false;
    std::string command;
    std::vector<std::string> operands;
    std::optional<std::string> since;
    int64_t limit = 20;
    std::string base;
    std::optional<std::string> printer;
    int64_t copies = 1;
    int64_t waitSeconds = 30;
};

// Cuts blanks and tabs from both ends and a carriage return from the end, so a line with CRLF
// endings leaves a plain value: " spool \r" gives "spool".
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Changes its own copy. JournalFromRunDescription uses it for keys only, since a path must keep
// its case.
std::string Upper(std::string text) {
    for (char& c : text) c = tessaro::AsciiUpper(c);
    return text;
}

// The journal a run description leads the runner to: JOURNALFILE, else journal.sqlite in
// SPOOLFILEDIRECTORY. Keys in any case; a later line replaces an earlier one.
std::optional<std::string> JournalFromRunDescription(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read run description file " + path;
        return std::nullopt;
    }
    std::string journal, spool, line;
    while (std::getline(file, line)) {
        // The first "=" divides key from value, so a path may hold more of them: "JournalFile =
        // /a=b.sqlite" gives JOURNALFILE and "/a=b.sqlite". Lines without one are passed over.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Upper(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "JOURNALFILE") journal = value;
        if (key == "SPOOLFILEDIRECTORY") spool = value;
    }
    // Decided only after the whole file is read, so the order of the two keys does not matter. A
    // later JOURNALFILE line with nothing after the "=" clears an earlier one and lets the spool
    // folder decide.
    if (!journal.empty()) return journal;
    while (spool.size() > 1 && spool.back() == '/') spool.pop_back();
    // The folder is empty only when its key is absent or blank, because the loop above leaves a
    // lone "/" in place. The bare name is then relative to this tool's current folder.
    if (spool.empty()) return std::string("journal.sqlite");
    return spool + "/journal.sqlite";
}

// Takes decimal digits only, no sign and no blanks, and leaves value untouched on failure.
// Eighteen digits are the limit because 999999999999999999 still fits int64_t, while some numbers
// of nineteen digits do not and would make std::stoll throw.
bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 18)
        return false;
    value = std::stoll(text);
    return true;
}

// Goes through the words once. Options may stand before or after the command; the first word that
// is not an option becomes the command and later ones its operands. Of a repeated option the last
// value counts. On failure error holds the message, which Main prints with the usage.
std::optional<Arguments> Parse(int argc, char** argv, std::string& error) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next word as the option's value and moves i past it, so the loop does not read
        // it again. The word is taken whatever it looks like: after "--base --json" the folder is
        // "--json".
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (arg == "--json") {
            args.json = true;
        } else if (arg == "--journal") {
            if (!value(args.journal)) return std::nullopt;
        } else if (arg == "--ini") {
            if (!value(args.ini)) return std::nullopt;
        } else if (arg == "--since") {
            std::string since;
            if (!value(since)) return std::nullopt;
            args.since = since;
        } else if (arg == "--base") {
            if (!value(args.base)) return std::nullopt;
        } else if (arg == "--limit") {
            std::string limit;
            if (!value(limit)) return std::nullopt;
            if (!ParseNumber(limit, args.limit)) {
                error = "--limit needs a number";
                return std::nullopt;
            }
        } else if (arg == "--printer") {
            std::string printer;
            if (!value(printer)) return std::nullopt;
            args.printer = printer;
        } else if (arg == "--copies" || arg == "--wait") {
            std::string number;
            if (!value(number)) return std::nullopt;
            // Both options share one branch, but only copies has a range: --wait 0 is accepted and
            // --copies 0 refused. Reprint counts on that range when it narrows copies to int.
            int64_t& into = arg == "--copies" ? args.copies : args.waitSeconds;
            if (!ParseNumber(number, into) ||
                (arg == "--copies" && (into < 1 || into > kMaxReprintCopies))) {
                error = arg + (arg == "--copies" ? " needs a number from 1 to " +
                                                       std::to_string(kMaxReprintCopies)
                                                 : std::string(" needs a number of seconds"));
                return std::nullopt;
            }
        } else if (arg == "--help" || arg == "-h") {
            // Replaces a command already read, so "runs --help" shows the usage and does not list
            // runs.
            args.command = "help";
        } else if (arg == "--version" || arg == "-V") {
            args.command = "version";
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not come here: it has one character and counts as a command or
            // operand.
            error = "unknown option " + arg;
            return std::nullopt;
        } else if (args.command.empty()) {
            args.command = arg;
        } else {
            args.operands.push_back(arg);
        }
    }
    return args;
}

// A table with aligned columns; the last column is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    // Widths must be known before the first row is written, hence two passes. The vector grows as
    // longer rows come, so rows need not have equal length.
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Fills the cell to its column's width plus a gap of two: in a column of width 3, "12"
            // gets 3 - 2 + 2 = 3 blanks. The width is the largest size in the column, so the
            // unsigned subtraction cannot wrap.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        std::cout << line << '\n';
    }
}

template <typename T>
json Optional(const std::optional<T>& value) {
    // Puts the value in as it stands, without ForJson, which is why Show converts the queue name
    // by hand.
    return value ? json(*value) : json(nullptr);
}

// Shown on a terminal: "-" for nothing, the text with its control bytes escaped.
std::string Show(const std::optional<std::string>& value) {
    return value ? ForTerminal(*value) : "-";
}
std::string Show(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

// "on, Landlock ABI 7", "on, no Landlock", "off", or "-" for runs recorded before.
std::string SandboxText(const JournalRun& run) {
    if (!run.sandbox) return "-";
    if (*run.sandbox == 0) return "off";
    // Any recorded value but 0 counts as on. An ABI that is absent and one of 0 both read as no
    // Landlock.
    if (run.landlockAbi && *run.landlockAbi > 0)
        return "on, Landlock ABI " + std::to_string(*run.landlockAbi);
    return "on, no Landlock";
}

// What an item is about, in one column: its file, else its URL, else its batch or queue.
std::string ItemSubject(const JournalItem& item) {
    // The batch id is tested first, so an item that has a path as well is still shown by its
    // batch.
    if (item.batchId) return "batch " + ForTerminal(*item.batchId);
    if (item.kind == kItemPrint && item.jobId)
        return "job " + std::to_string(*item.jobId) + " on " + Show(item.printer);
    // A download is held back here so that the next step can show where it came from and where it
    // went, as "URL -> path". One without a URL falls through to the last line, which gives its
    // path or "-".
    if (item.path && item.kind != kItemDownload) return ForTerminal(*item.path);
    if (item.url)
        return ForTerminal(*item.url) + (item.path ? " -> " + ForTerminal(*item.path) : "");
    return Show(item.path);
}

std::string ItemOutcome(const JournalItem& item) {
    // The job state and the repeated run are added only when recorded: no outcome, state "held"
    // and run 12 give "- (held) (repeat of run 12)".
    std::string outcome = Show(item.outcome);
    if (item.jobState) outcome += " (" + ForTerminal(*item.jobState) + ")";
    if (item.repeatOfRun) outcome += " (repeat of run " + std::to_string(*item.repeatOfRun) + ")";
    return outcome;
}

// The rows of documents handed to a print queue (reports and attachments), which may have been
// kept for printing again.
std::vector<JournalItem> PrintedDocuments(const std::vector<JournalItem>& items) {
    // Both the kind and a job id are required: a print row that never got a job is left out, so
    // the result may be empty for a run that has items.
    std::vector<JournalItem> printed;
    for (const JournalItem& item : items)
        if ((item.kind == kItemPrint || item.kind == kItemAttachment) && item.jobId)
            printed.push_back(item);
    return printed;
}

// Show leaves the run out, since its heading already names it; Find needs it, because its items
// may come from different runs.
void PrintItems(const std::vector<JournalItem>& items, bool withRun) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"RUN", "TIME", "KIND", "OUTCOME", "PAGES", "BYTES", "ITEM"});
    for (const JournalItem& item : items)
        rows.push_back({std::to_string(item.run), ForTerminal(item.at), ForTerminal(item.kind),
                        ItemOutcome(item), Show(item.pages), Show(item.size), ItemSubject(item)});
    // The column is taken from the finished rows, heading included, so the rest stay in line. It
    // must remain the first column for this to remove the right one.
    if (!withRun)
        for (auto& row : rows) row.erase(row.begin());
    PrintTable(rows);
}

int Runs(DeliveryJournal& journal, const Arguments& args) {
    // The date goes to the store as it was typed, and is absent without --since.
    const std::vector<JournalRun> runs = journal.runs(args.since, args.limit);
    if (args.json) {
        std::cout << RunsJsonText(runs) << '\n';
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows;
    rows.push_back(
        {"RUN", "STARTED", "OUTCOME", "PAGES", "HL7", "PDF", "ITEMS", "RETRIES", "SERVER"});
    for (const JournalRun& run : runs)
        rows.push_back({std::to_string(run.id), ForTerminal(run.started), RunOutcomeText(run),
                        Show(run.pagesPrinted), Show(run.hl7Files), Show(run.pdfFiles),
                        std::to_string(run.items), std::to_string(run.retries),
                        ForTerminal(run.serverHost)});
    PrintTable(rows);
    return kExitOk;
}

// Returns nothing in two cases that callers tell apart by error: a missing operand leaves it as it
// was, an operand that is not a number replaces it. Show therefore starts with its own message in
// error, and Verify with an empty one, since there the run may be left out.
std::optional<int64_t> RunOperand(const Arguments& args, size_t index, std::string& error) {
    if (args.operands.size() <= index) return std::nullopt;
    int64_t run = 0;
    if (!ParseNumber(args.operands[index], run)) {
        error = "not a run number: " + args.operands[index];
        return std::nullopt;
    }
    return run;
}

int Show(DeliveryJournal& journal, const Arguments& args) {
    std::string error = "show needs a run number";
    const std::optional<int64_t> number = RunOperand(args, 0, error);
    const std::optional<JournalRun> run = number ? journal.run(*number) : std::nullopt;
    if (!run) {
        // With a valid number the run itself is missing, so error, which still holds the starting
        // message, is not used.
        std::cerr << "vastrel-journal: " << (number ? "no run " + std::to_string(*number) : error)
                  << '\n';
        return kExitUsage;
    }
    const std::vector<JournalItem> items = journal.items(run->id);
    const std::vector<JournalItem> printed = PrintedDocuments(items);
    // Reprints are asked for only from schema 3 on; an older journal counts as having none, so
    // show still works on it.
    const std::vector<ReprintRecord> reprints = journal.schemaVersion() >= 3
                                                    ? ReprintsOfRun(journal, run->id)
                                                    : std::vector<ReprintRecord>();
    if (args.json) {
        // Starts from the text of the shared library and reads it back, so show --json keeps that
        // library's members and only adds printedDocuments and reprints.
        json result = json::parse(RunWithItemsJsonText(*run, items));
        result["printedDocuments"] = json::array();
        for (const JournalItem& item : printed) {
            // Without a kept document canPrintAgain is false and the three members after it are
            // null. A pruned one is false too, but has its prunedAt, so a script can tell the two
            // apart.
            const std::optional<KeptDocument> kept = KeptDocumentOrNone(journal, item.id);
            result["printedDocuments"].push_back(
                {{"item", item.id},
                 {"jobId", Optional(item.jobId)},
                 {"printer", item.printer ? json(ForJson(*item.printer)) : json(nullptr)},
                 {"canPrintAgain", kept && !kept->prunedAt},
                 {"keptUntil", kept ? json(kept->keepUntil) : json(nullptr)},
                 {"prunedAt", kept ? Optional(kept->prunedAt) : json(nullptr)},
                 {"sha256", kept ? json(kept->sha256) : json(nullptr)}});
        }
        result["reprints"] = json::array();
        for (const ReprintRecord& reprint : reprints)
            result["reprints"].push_back({{"id", reprint.id},
                                          {"item", reprint.item},
                                          {"at", reprint.at},
                                          {"account", ForJson(reprint.account)},
                                          {"printer", ForJson(reprint.printer)},
                                          {"copies", reprint.copies},
                                          {"jobId", Optional(reprint.jobId)},
                                          {"jobState", Optional(reprint.jobState)},
                                          {"outcome", ForJson(reprint.outcome)}});
        std::cout << JsonText(result) << '\n';
        return kExitOk;
    }
    std::cout << "Run " << run->id << "  started " << ForTerminal(run->started) << "  ended "
              << Show(run->ended) << "  " << RunOutcomeText(*run) << "\nServer "
              << (run->serverHost.empty() ? "-" : ForTerminal(run->serverHost)) << "  retries "
              << run->retries << "  pages printed " << Show(run->pagesPrinted) << "  HL7 files "
              << Show(run->hl7Files) << "  PDF files " << Show(run->pdfFiles) << "\nSandbox "
              << SandboxText(*run) << "\n\n";
    PrintItems(items, false);
    // The two tables below appear only when they have rows, whereas the JSON form has both lists
    // even when they are empty.
    if (!printed.empty()) {
        std::cout << '\n';
        std::vector<std::vector<std::string>> rows;
        rows.push_back({"PRINTED", "JOB", "QUEUE", "PRINT AGAIN"});
        for (const JournalItem& item : printed)
            rows.push_back({"item " + std::to_string(item.id), Show(item.jobId), Show(item.printer),
                            ReprintAvailability(KeptDocumentOrNone(journal, item.id))});
        PrintTable(rows);
    }
    if (!reprints.empty()) {
        std::cout << '\n';
        std::vector<std::vector<std::string>> rows;
        rows.push_back({"REPRINT", "OF", "TIME", "ACCOUNT", "QUEUE", "COPIES", "JOB", "OUTCOME"});
        for (const ReprintRecord& reprint : reprints)
            rows.push_back({std::to_string(reprint.id), "item " + std::to_string(reprint.item),
                            reprint.at, ForTerminal(reprint.account), ForTerminal(reprint.printer),
                            std::to_string(reprint.copies), Show(reprint.jobId),
                            ForTerminal(reprint.outcome) +
                                (reprint.jobState ? " (" + ForTerminal(*reprint.jobState) + ")"
                                                  : std::string())});
        PrintTable(rows);
    }
    return kExitOk;
}

int Reprint(DeliveryJournal& journal, const Arguments& args) {
    int64_t item = 0;
    // ParseNumber accepts 0 as well, so whether the item exists is left to PrintAgain.
    if (args.operands.empty() || !ParseNumber(args.operands[0], item)) {
        std::cerr << "vastrel-journal: reprint needs an item number (see show RUN)\n";
        return kExitUsage;
    }
    ReprintRequest request;
    request.item = item;
    request.printer = args.printer;
    request.copies = static_cast<int>(args.copies);
    request.account = CurrentAccount();
    const ReprintServices services = DefaultReprintServices();
    // This call decides the exit status. Once it has succeeded the job is with the print server,
    // and what FollowReprint finds is only reported.
    const Result<ReprintDone> done = PrintAgain(journal, request, services);
    if (!done) {
        std::cerr << "vastrel-journal: " << ForTerminal(done.error().message) << '\n';
        return kExitNotReprinted;
    }
    std::cout << "Item " << item << " (job " << done->originalJob << ", first printed "
              << done->firstPrinted << ") was sent again to " << ForTerminal(done->printer)
              << " as job " << done->jobId << ", " << done->copies
              << (done->copies == 1 ? " copy" : " copies") << " (reprint " << done->reprint
              << ")\n";
    // Uses the same services as PrintAgain and the job described in done. The first message is
    // written before this wait, so the job number does not depend on how the wait ends.
    const std::string state =
        FollowReprint(journal, *done, services, std::chrono::seconds(args.waitSeconds));
    std::cout << "Print job " << done->jobId << " on " << ForTerminal(done->printer) << ": "
              << (state == kJobWaiting
                      ? "still waiting after " + std::to_string(args.waitSeconds) + " s"
                      : ForTerminal(state))
              << '\n';
    return kExitOk;
}

int Find(DeliveryJournal& journal, const Arguments& args) {
    // An empty text is refused like a missing one, before the journal is searched.
    if (args.operands.empty() || args.operands[0].empty()) {
        std::cerr << "vastrel-journal: find needs a text\n";
        return kExitUsage;
    }
    const std::vector<JournalItem> items = journal.find(args.operands[0]);
    if (args.json) {
        std::cout << ItemsJsonText(items) << '\n';
        return kExitOk;
    }
    PrintItems(items, true);
    return kExitOk;
}

// What became of a file the journal recorded. Whatever now lies under its name is looked at
// without following a symbolic link and without waiting (a FIFO, a device); only a regular
// file is read, and only when its size is still the recorded one.
std::string RecordedFileState(const std::string& path, const std::optional<int64_t>& size,
                              const std::string& sha256) {
    // O_NOFOLLOW concerns only the last part of the path; links among its folders are still
    // followed. O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a
    // terminal from becoming this process's controlling one.
    const UniqueFd file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        // ELOOP is what O_NOFOLLOW gives for a link. ENOTDIR counts as missing because a part of
        // the path that should be a folder is now something else.
        if (errno == ELOOP) return "symbolic link";
        if (errno == ENOENT || errno == ENOTDIR) return "missing";
        return "unreadable";
    }
    struct stat info {};
    // Asks about the open descriptor and not the name, so the type and size belong to the very
    // file that is hashed below, even if the name is given to another file meanwhile.
    if (::fstat(file.get(), &info) != 0) return "unreadable";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    // A different size already proves a change and saves reading the file. When no size was
    // recorded, the hash alone decides.
    if (size && info.st_size != *size) return "changed";
    const ContentDigest now = DigestOfRest(file.get());
    if (!now.known()) return "unreadable";
    return now.sha256 == sha256 ? "ok" : "changed";
}

// Checks the items of one run, or of the whole journal when no run is given. Each row that can be
// checked gets a state, and the exit status is 0 only when all of them are "ok".
int Verify(DeliveryJournal& journal, const Arguments& args) {
    std::string error;
    const std::optional<int64_t> run = RunOperand(args, 0, error);
    if (!error.empty()) {
        std::cerr << "vastrel-journal: " << error << '\n';
        return kExitUsage;
    }
    // Without this check an unknown run would have no items and be reported as "All 0 files are as
    // recorded".
    if (run && !journal.run(*run)) {
        std::cerr << "vastrel-journal: no run " << *run << '\n';
        return kExitUsage;
    }
    json list = json::array();
    std::vector<std::vector<std::string>> rows{{"RUN", "STATE", "BYTES", "FILE"}};
    // Two flags, because a row without a base folder was not checked and is neither good nor bad.
    // One "ok" row and one such row give allGood false and allFound true: exit 1 and the hint
    // about --base, but no claim that files are missing or changed.
    bool allGood = true;
    bool allFound = true;  // every file that could be checked is as recorded
    size_t withoutBase = 0;
    for (const JournalItem& item : journal.items(run)) {
        // Only rows that name a file together with its bytes can be checked.
        if (!item.path || !item.sha256) continue;
        // The runner keeps whole names; older runners kept names relative to their working
        // folder, which the journal does not know: such a row is checked below --base, and
        // without it reported as such rather than as missing.
        std::string path = *item.path;
        // An empty path is not treated as relative; it goes to the open as it is and comes out as
        // "missing".
        const bool relative = !path.empty() && path.front() != '/';
        // Only the name used for opening gets the base folder. The table and the JSON show the
        // path as recorded, so it can be found again with find.
        if (relative && !args.base.empty()) path = args.base + "/" + path;
        std::string state;
        if (relative && args.base.empty()) {
            state = "no base folder";
            ++withoutBase;
        } else {
            state = RecordedFileState(path, item.size, *item.sha256);
        }
        if (state != "ok") allGood = false;
        if (state != "ok" && state != "no base folder") allFound = false;
        // With --json the hint and the closing sentence are not printed; a script reads the state
        // of each entry and the exit status.
        list.push_back({{"run", item.run},
                        {"item", item.id},
                        {"path", ForJson(*item.path)},
                        {"state", state},
                        {"sha256", ForJson(*item.sha256)},
                        {"size", Optional(item.size)}});
        rows.push_back({std::to_string(item.run), state, Show(item.size), ForTerminal(*item.path)});
    }
    if (args.json)
        std::cout << JsonText(list) << '\n';
    else {
        PrintTable(rows);
        if (withoutBase > 0)
            std::cout << withoutBase
                      << " file(s) were recorded relative to the runner's working folder, which "
                         "the journal does not hold: give --base FOLDER to check them.\n";
        if (allGood)
            std::cout << "All " << list.size() << " files are as recorded.\n";
        else if (!allFound)
            std::cout << "Some files are missing or changed.\n";
    }
    return allGood ? kExitOk : kExitFilesChanged;
}

// Why the journal cannot be opened for reading, or nothing when it can. A FIFO or a device
// under its name is refused without waiting for it.
std::string UnreadableJournal(const std::string& path) {
    // There is no O_NOFOLLOW here, unlike in RecordedFileState: a journal may be named through a
    // symbolic link.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return std::strerror(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return {};
}

// "/a/j.sqlite" gives "/a", "/j.sqlite" gives "/", and "j.sqlite" gives ".", the current folder.
// The middle case needs its own test, since cutting at the slash would leave an empty name.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// access asks for the real user, and the answer serves only to choose an error message in Main;
// nothing is opened on the strength of it.
bool FolderWritable(const std::string& path) { return ::access(FolderOf(path).c_str(), W_OK) == 0; }

// Settles in turn what needs no journal (bad options, help, version, no command), which journal to
// read, and whether it can be read, before it opens it and hands over to the command's function.
int Main(int argc, char** argv) {
    std::string error;
    const std::optional<Arguments> parsed = Parse(argc, argv, error);
    if (!parsed) {
        std::cerr << "vastrel-journal: " << error << '\n' << kUsage;
        return kExitUsage;
    }
    Arguments args = *parsed;
    if (args.command == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (args.command == "version") {
        // VASTREL_VERSION has to be a string literal, because it is joined to its neighbours at
        // compile time.
        std::cout << "vastrel-journal " VASTREL_VERSION "\n";
        return kExitOk;
    }
    if (args.command.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    // --journal wins when both are given, and the run description is then not even opened.
    if (args.journal.empty()) {
        if (args.ini.empty()) {
            std::cerr << "vastrel-journal: give --journal FILE or --ini RUNFILE\n" << kUsage;
            return kExitUsage;
        }
        const std::optional<std::string> path = JournalFromRunDescription(args.ini, error);
        if (!path) {
            std::cerr << "vastrel-journal: " << error << '\n';
            return kExitUsage;
        }
        args.journal = *path;
    }
    // Comes before SQLite is involved, so a missing file or a directory is reported with a plain
    // reason. An empty answer means that it can be read.
    if (const std::string why = UnreadableJournal(args.journal); !why.empty()) {
        std::cerr << "vastrel-journal: cannot read the journal " << ForTerminal(args.journal)
                  << ": " << why << '\n';
        return kExitUsage;
    }
    try {
        // Reprint alone gets a writable journal, as it records what it did. A new command that
        // writes must be added to this condition too.
        DeliveryJournal journal(args.journal, args.command == "reprint"
                                                  ? SqliteDatabase::Mode::ReadWrite
                                                  : SqliteDatabase::Mode::ReadOnly);
        if (args.command == "reprint") return Reprint(journal, args);
        if (args.command == "runs") return Runs(journal, args);
        if (args.command == "show") return Show(journal, args);
        if (args.command == "find") return Find(journal, args);
        if (args.command == "verify") return Verify(journal, args);
        // Reached only after the journal was opened, so a mistyped command together with an
        // unreadable journal is reported as the journal's problem.
        std::cerr << "vastrel-journal: unknown command " << args.command << '\n' << kUsage;
        return kExitUsage;
    } catch (const SqliteError& failure) {
        // SQLite names a folder it cannot write as a database it cannot write or open.
        const std::string what = failure.what();
        // Both signs are needed: the folder refuses writing and SQLite's text is one it uses for
        // that case. Other failures, or the same text with a writable folder, are shown in
        // SQLite's own words. The texts are matched as SQLite spells them, "readonly" being one
        // word.
        const bool folderLocked =
            !FolderWritable(args.journal) && (what.find("readonly database") != std::string::npos ||
                                              what.find("unable to open") != std::string::npos);
        std::cerr << "vastrel-journal: " << ForTerminal(args.journal) << ": "
                  << (!folderLocked
                          ? std::string(failure.what())
                          : "its folder " + ForTerminal(FolderOf(args.journal)) +
                                " cannot be written by this account, and the journal is read "
                                "through files that SQLite keeps beside it (" +
                                ForTerminal(args.journal) +
                                "-shm); read a copy of the journal (with its -wal file) or ask "
                                "for write access to the folder")
                  << '\n';
        return kExitUsage;
    }
}

}  // namespace
}  // namespace tessaro

// Main sits in an unnamed namespace within tessaro, so it can be called from this source file
// only.
int main(int argc, char** argv) { return tessaro::Main(argc, argv); }
