// The journal's read side on a journal made from the input's rows: every query of the
// journal store and the JSON the journal tool writes from what they return.
//
// Each input line is one row, its fields separated by "^": "R" rows go into the runs table
// (id, started, ended, exit status, pages, HL7 files, PDF files, seconds, server, retries),
// "I" rows into the items table (id, run, time, kind, then the item's columns in the
// table's order), a "V" row sets the schema version, and a "Q" row gives the query texts
// (find text, since, limit). A field is NULL when empty, an integer after "#", a real number
// after "~", and text otherwise: whatever a damaged or hand-edited journal may hold, type
// for type. Rows the schema refuses are left out, as they would never have been written.
//
// The tool's JSON must read back as JSON with one entry per run or item.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "JournalJson.h"
#include "fields/Fields.h"
#include "journal/JournalStore.h"

namespace {

using namespace tessaro;

void BindField(SqliteStatement& statement, int index, const std::string& field) {
    if (field.empty())
        statement.bindNull(index);
    else if (field[0] == '#')
        statement.bind(index, static_cast<int64_t>(std::strtoll(field.c_str() + 1, nullptr, 10)));
    else if (field[0] == '~')
        statement.bind(index, std::strtod(field.c_str() + 1, nullptr));
    else
        statement.bind(index, field);
}

void InsertRow(SqliteDatabase& db, const std::string& table, int columns, std::string_view line) {
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (int i = 1; i <= columns; ++i) sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
    SqliteStatement insert = db.prepare(sql + ")");
    for (int i = 1; i <= columns; ++i) BindField(insert, i, GetField(line, '^', i + 1));
    insert.run();
}

struct Queries {
    std::string find;
    std::optional<std::string> since;
    int64_t limit = 20;
};

void CheckCount(const std::string& text, size_t count) {
    const nlohmann::json parsed = nlohmann::json::parse(text);
    if (!parsed.is_array() || parsed.size() != count) std::abort();
}

void ReadEverything(DeliveryJournal& journal, const Queries& queries) {
    (void)journal.schemaVersion();
    const std::vector<JournalRun> runs = journal.runs(queries.since, queries.limit);
    CheckCount(RunsJsonText(runs), runs.size());
    const std::vector<JournalRun> all = journal.runs(std::nullopt, -1);
    for (const JournalRun& run : all) {
        const std::optional<JournalRun> again = journal.run(run.id);
        if (!again || again->id != run.id) std::abort();
        const std::vector<JournalItem> items = journal.items(run.id);
        const nlohmann::json shown = nlohmann::json::parse(RunWithItemsJsonText(run, items));
        if (shown.at("itemList").size() != items.size()) std::abort();
    }
    const std::vector<JournalItem> items = journal.items(std::nullopt);
    CheckCount(ItemsJsonText(items), items.size());
    const std::vector<JournalItem> found = journal.find(queries.find);
    CheckCount(ItemsJsonText(found), found.size());
    CheckCount(ItemsJsonText(journal.waitingJobs()), journal.waitingJobs().size());
    // The lookups by an item's own texts, for the first items only: each reads the whole
    // table, and a journal of thousands of rows would spend the input's time on them.
    for (size_t i = 0; i < items.size() && i < 16; ++i) {
        const JournalItem& item = items[i];
        if (item.batchId) (void)journal.confirmedBatch(*item.batchId, item.run);
        if (item.url) {
            (void)UrlWithoutQuery(*item.url);
            (void)UrlHost(*item.url);
        }
        if (item.path && !item.path->empty()) (void)journal.find(*item.path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchFolder() + "/journal.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());

    Queries queries;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    {
        DeliveryJournal writer(path, SqliteDatabase::Mode::ReadWrite);
        SqliteDatabase& db = writer.database();
        while (!input.empty()) {
            const size_t end = input.find('\n');
            const std::string_view line = input.substr(0, end);
            input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
            const std::string kind = GetField(line, '^', 1);
            try {
                if (kind == "R") {
                    InsertRow(db, "runs", 10, line);
                } else if (kind == "I") {
                    InsertRow(db, "items", 20, line);
                } else if (kind == "V") {
                    db.exec("PRAGMA user_version=" +
                            std::to_string(std::strtoll(GetField(line, '^', 2).c_str(), nullptr, 10)));
                } else if (kind == "Q") {
                    queries.find = GetField(line, '^', 2);
                    if (CountFields(line, '^') >= 3) queries.since = GetField(line, '^', 3);
                    queries.limit = std::strtoll(GetField(line, '^', 4).c_str(), nullptr, 10);
                    if (queries.limit == 0) queries.limit = 20;
                }
            } catch (const SqliteError&) {
                // A row the schema refuses: the journal goes on without it.
            }
        }
    }
    // Read as the tool reads: a journal of its own, opened read-only. A journal it refuses
    // (a newer schema) or a query that fails ends with the error the tool reports.
    try {
        DeliveryJournal reader(path, SqliteDatabase::Mode::ReadOnly);
        ReadEverything(reader, queries);
    } catch (const SqliteError&) {
    }
    return 0;
}
