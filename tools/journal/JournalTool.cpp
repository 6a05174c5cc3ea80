// vastrel-journal: reads the runner's delivery journal. Lists runs, shows one run with its
// items, finds items by path, URL, printer or batch id, and verifies that the files the
// journal names still have the bytes it recorded. Aligned columns for people, --json for
// scripts. The journal is opened read-only: this tool never changes it.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "journal/JournalStore.h"

namespace tessaro {
namespace {

using nlohmann::json;

constexpr int kExitOk = 0;
constexpr int kExitFilesChanged = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: vastrel-journal (--journal FILE | --ini RUNFILE) [--json] COMMAND\n"
    "       vastrel-journal --help | --version (-V)\n"
    "Commands:\n"
    "  runs [--since DATE] [--limit N]   the latest runs (default 20)\n"
    "  show RUN                          one run and its items\n"
    "  find TEXT                         items whose path, URL, printer or batch id holds TEXT\n"
    "  verify [RUN] [--base FOLDER]      re-hash the files the journal names; exit 1 when one\n"
    "                                    is missing or changed. FOLDER: the runner's working\n"
    "                                    folder, for rows written with names relative to it\n";

struct Arguments {
    std::string journal;
    std::string ini;
    bool json = false;
    std::string command;
    std::vector<std::string> operands;
    std::optional<std::string> since;
    int64_t limit = 20;
    std::string base;
};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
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
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Upper(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "JOURNALFILE") journal = value;
        if (key == "SPOOLFILEDIRECTORY") spool = value;
    }
    if (!journal.empty()) return journal;
    while (spool.size() > 1 && spool.back() == '/') spool.pop_back();
    if (spool.empty()) return std::string("journal.sqlite");
    return spool + "/journal.sqlite";
}

bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 18)
        return false;
    value = std::stoll(text);
    return true;
}

std::optional<Arguments> Parse(int argc, char** argv, std::string& error) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
        } else if (arg == "--help" || arg == "-h") {
            args.command = "help";
        } else if (arg == "--version" || arg == "-V") {
            args.command = "version";
        } else if (arg.size() > 1 && arg[0] == '-') {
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
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        std::cout << line << '\n';
    }
}

template <typename T>
json Optional(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

std::string Show(const std::optional<std::string>& value) { return value ? *value : "-"; }
std::string Show(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : "-";
}

std::string RunOutcome(const JournalRun& run) {
    if (!run.ended) return "unfinished";
    if (run.exitStatus && *run.exitStatus == 0) return "completed";
    return "exit " + Show(run.exitStatus);
}

json RunJson(const JournalRun& run) {
    return {{"run", run.id},
            {"started", run.started},
            {"ended", Optional(run.ended)},
            {"outcome", RunOutcome(run)},
            {"exitStatus", Optional(run.exitStatus)},
            {"pagesPrinted", Optional(run.pagesPrinted)},
            {"hl7Files", Optional(run.hl7Files)},
            {"pdfFiles", Optional(run.pdfFiles)},
            {"seconds", Optional(run.seconds)},
            {"serverHost", run.serverHost},
            {"retries", run.retries},
            {"items", run.items}};
}

json ItemJson(const JournalItem& item) {
    return {{"id", item.id},
            {"run", item.run},
            {"at", item.at},
            {"kind", item.kind},
            {"path", Optional(item.path)},
            {"printer", Optional(item.printer)},
            {"url", Optional(item.url)},
            {"pages", Optional(item.pages)},
            {"copies", Optional(item.copies)},
            {"jobId", Optional(item.jobId)},
            {"jobState", Optional(item.jobState)},
            {"size", Optional(item.size)},
            {"sha256", Optional(item.sha256)},
            {"crcAsked", Optional(item.crcAsked)},
            {"crcGot", Optional(item.crcGot)},
            {"outcome", Optional(item.outcome)},
            {"batchId", Optional(item.batchId)},
            {"attempts", Optional(item.attempts)},
            {"answer", Optional(item.answer)},
            {"repeatOfRun", Optional(item.repeatOfRun)}};
}

// What an item is about, in one column: its file, else its URL, else its batch or queue.
std::string ItemSubject(const JournalItem& item) {
    if (item.batchId) return "batch " + *item.batchId;
    if (item.kind == kItemPrint && item.jobId)
        return "job " + std::to_string(*item.jobId) + " on " + Show(item.printer);
    if (item.path && item.kind != kItemDownload) return *item.path;
    if (item.url) return *item.url + (item.path ? " -> " + *item.path : "");
    return Show(item.path);
}

std::string ItemOutcome(const JournalItem& item) {
    std::string outcome = Show(item.outcome);
    if (item.jobState) outcome += " (" + *item.jobState + ")";
    if (item.repeatOfRun) outcome += " (repeat of run " + std::to_string(*item.repeatOfRun) + ")";
    return outcome;
}

void PrintItems(const std::vector<JournalItem>& items, bool withRun) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"RUN", "TIME", "KIND", "OUTCOME", "PAGES", "BYTES", "ITEM"});
    for (const JournalItem& item : items)
        rows.push_back({std::to_string(item.run), item.at, item.kind, ItemOutcome(item),
                        Show(item.pages), Show(item.size), ItemSubject(item)});
    if (!withRun)
        for (auto& row : rows) row.erase(row.begin());
    PrintTable(rows);
}

int Runs(DeliveryJournal& journal, const Arguments& args) {
    const std::vector<JournalRun> runs = journal.runs(args.since, args.limit);
    if (args.json) {
        json list = json::array();
        for (const JournalRun& run : runs) list.push_back(RunJson(run));
        std::cout << list.dump(2) << '\n';
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows;
    rows.push_back(
        {"RUN", "STARTED", "OUTCOME", "PAGES", "HL7", "PDF", "ITEMS", "RETRIES", "SERVER"});
    for (const JournalRun& run : runs)
        rows.push_back({std::to_string(run.id), run.started, RunOutcome(run),
                        Show(run.pagesPrinted), Show(run.hl7Files), Show(run.pdfFiles),
                        std::to_string(run.items), std::to_string(run.retries), run.serverHost});
    PrintTable(rows);
    return kExitOk;
}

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
        std::cerr << "vastrel-journal: " << (number ? "no run " + std::to_string(*number) : error)
                  << '\n';
        return kExitUsage;
    }
    const std::vector<JournalItem> items = journal.items(run->id);
    if (args.json) {
        json result = RunJson(*run);
        result["itemList"] = json::array();
        for (const JournalItem& item : items) result["itemList"].push_back(ItemJson(item));
        std::cout << result.dump(2) << '\n';
        return kExitOk;
    }
    std::cout << "Run " << run->id << "  started " << run->started << "  ended " << Show(run->ended)
              << "  " << RunOutcome(*run) << "\nServer "
              << (run->serverHost.empty() ? "-" : run->serverHost) << "  retries " << run->retries
              << "  pages printed " << Show(run->pagesPrinted) << "  HL7 files "
              << Show(run->hl7Files) << "  PDF files " << Show(run->pdfFiles) << "\n\n";
    PrintItems(items, false);
    return kExitOk;
}

int Find(DeliveryJournal& journal, const Arguments& args) {
    if (args.operands.empty() || args.operands[0].empty()) {
        std::cerr << "vastrel-journal: find needs a text\n";
        return kExitUsage;
    }
    const std::vector<JournalItem> items = journal.find(args.operands[0]);
    if (args.json) {
        json list = json::array();
        for (const JournalItem& item : items) list.push_back(ItemJson(item));
        std::cout << list.dump(2) << '\n';
        return kExitOk;
    }
    PrintItems(items, true);
    return kExitOk;
}

int Verify(DeliveryJournal& journal, const Arguments& args) {
    std::string error;
    const std::optional<int64_t> run = RunOperand(args, 0, error);
    if (!error.empty()) {
        std::cerr << "vastrel-journal: " << error << '\n';
        return kExitUsage;
    }
    if (run && !journal.run(*run)) {
        std::cerr << "vastrel-journal: no run " << *run << '\n';
        return kExitUsage;
    }
    json list = json::array();
    std::vector<std::vector<std::string>> rows{{"RUN", "STATE", "BYTES", "FILE"}};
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
        const bool relative = !path.empty() && path.front() != '/';
        if (relative && !args.base.empty()) path = args.base + "/" + path;
        std::string state = "ok";
        if (relative && args.base.empty()) {
            state = "no base folder";
            ++withoutBase;
        } else if (const std::optional<FileDigest> now = DigestFile(path); !now) {
            state = access(path.c_str(), F_OK) == 0 ? "unreadable" : "missing";
        } else if (now->sha256 != *item.sha256) {
            state = "changed";
        }
        if (state != "ok") allGood = false;
        if (state != "ok" && state != "no base folder") allFound = false;
        list.push_back({{"run", item.run},
                        {"item", item.id},
                        {"path", *item.path},
                        {"state", state},
                        {"sha256", *item.sha256},
                        {"size", Optional(item.size)}});
        rows.push_back({std::to_string(item.run), state, Show(item.size), *item.path});
    }
    if (args.json)
        std::cout << list.dump(2) << '\n';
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
        std::cout << "vastrel-journal " VASTREL_VERSION "\n";
        return kExitOk;
    }
    if (args.command.empty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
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
    if (access(args.journal.c_str(), R_OK) != 0) {
        std::cerr << "vastrel-journal: cannot read the journal " << args.journal << '\n';
        return kExitUsage;
    }
    try {
        DeliveryJournal journal(args.journal, SqliteDatabase::Mode::ReadOnly);
        if (args.command == "runs") return Runs(journal, args);
        if (args.command == "show") return Show(journal, args);
        if (args.command == "find") return Find(journal, args);
        if (args.command == "verify") return Verify(journal, args);
        std::cerr << "vastrel-journal: unknown command " << args.command << '\n' << kUsage;
        return kExitUsage;
    } catch (const SqliteError& failure) {
        std::cerr << "vastrel-journal: " << args.journal << ": " << failure.what() << '\n';
        return kExitUsage;
    }
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) { return tessaro::Main(argc, argv); }
