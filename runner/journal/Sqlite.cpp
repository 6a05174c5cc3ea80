#include "journal/Sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace tessaro {

SqliteDatabase::SqliteDatabase(const std::string& path, Mode mode) {
    int flags =
        mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (mode == Mode::ReadWrite) {
        // A database that is written is opened as named, like the run lock: a symbolic link
        // (to a missing path, to /dev/null) would have the database and its -wal and -shm
        // files made wherever it points. SQLite refuses the link itself when it opens; the
        // look before gives the reason in words, and refuses what is no regular file.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                throw SqliteError(path + ": a symbolic link, which is never followed");
            if (!S_ISREG(info.st_mode)) throw SqliteError(path + ": not a regular file");
        }
        flags |= SQLITE_OPEN_NOFOLLOW;
    }
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(path + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another program reading the journal (the history window, the journal tool) holds its
    // lock only briefly; wait for it rather than fail.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
    if (!open_) return;
    try {
        db_.exec("ROLLBACK");
    } catch (const SqliteError&) {
        // SQLite has ended the transaction itself already (it does so on some errors); the
        // error that got here is the one to report.
    }
}

void SqliteTransaction::commit() {
    open_ = false;
    try {
        db_.exec("COMMIT");
    } catch (...) {
        // A failed COMMIT can leave the transaction open: nothing of it is kept.
        try {
            db_.exec("ROLLBACK");
        } catch (const SqliteError&) {
            // It had ended already; the COMMIT's error is the one to report.
        }
        throw;
    }
}

SqliteDatabase::~SqliteDatabase() {
    // Every statement is finalized before the connection closes.
    cached_.clear();
    sqlite3_close_v2(db_);
}

void SqliteDatabase::fail(const std::string& what) const {
    throw SqliteError(what + ": " + sqlite3_errmsg(db_));
}

void SqliteDatabase::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw SqliteError(text);
    }
}

SqliteStatement SqliteDatabase::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK)
        fail("cannot prepare statement");
    return SqliteStatement(*this, statement);
}

SqliteStatement& SqliteDatabase::cached(const std::string& sql) {
    auto found = cached_.find(sql);
    if (found == cached_.end())
        found = cached_.emplace(sql, std::make_unique<SqliteStatement>(prepare(sql))).first;
    return *found->second;
}

int64_t SqliteDatabase::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int64_t SqliteDatabase::queryInt(const std::string& sql) {
    SqliteStatement statement = prepare(sql);
    return statement.step() ? statement.integer(0) : 0;
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(other.statement_) {
    other.statement_ = nullptr;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) db_->fail("cannot bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) db_->fail("cannot bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::string& value) {
    if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        db_->fail("cannot bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) db_->fail("cannot bind");
    return *this;
}

bool SqliteStatement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    sqlite3_reset(statement_);
    db_->fail("statement failed");
}

void SqliteStatement::run() {
    while (step()) {
    }
    reset();
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int SqliteStatement::columns() const { return sqlite3_column_count(statement_); }

std::string SqliteStatement::columnName(int column) const {
    const char* name = sqlite3_column_name(statement_, column);
    return name ? name : "";
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string SqliteStatement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (!data) return {};
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<int64_t> SqliteStatement::optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
}

std::optional<std::string> SqliteStatement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

}  // namespace tessaro
