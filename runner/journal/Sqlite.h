#pragma once
// The SQLite database as the delivery journal uses it: one connection and its prepared
// statements. Every failure throws SqliteError with SQLite's own message, so callers decide
// in one place what a broken journal means.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tessaro {

struct SqliteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SqliteStatement;

class SqliteDatabase {
public:
    enum class Mode { ReadWrite, ReadOnly };

    // Opens (ReadWrite: creates) the database file. Throws SqliteError.
    SqliteDatabase(const std::string& path, Mode mode);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one or more statements that return nothing the caller needs.
    void exec(const std::string& sql);
    SqliteStatement prepare(const std::string& sql);
    // The statement prepared the first time sql is asked for and kept for the connection's
    // life: a statement a run repeats for every delivered item is parsed once. Only for
    // statements run with run(), which leaves them ready for the next use.
    SqliteStatement& cached(const std::string& sql);
    int64_t lastInsertId() const;
    // The first column of the first row of a query (PRAGMA user_version and the like).
    int64_t queryInt(const std::string& sql);

private:
    friend class SqliteStatement;
    [[noreturn]] void fail(const std::string& what) const;
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<SqliteStatement>> cached_;
};

// A prepared statement. Parameters are numbered from 1, columns from 0.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement& operator=(SqliteStatement&&) = delete;

    SqliteStatement& bind(int index, int64_t value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const std::string& value);
    SqliteStatement& bind(int index, const char* value) { return bind(index, std::string(value)); }
    SqliteStatement& bindNull(int index);
    template <typename T>
    SqliteStatement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }

    // Next row: true while there is one.
    bool step();
    // Runs a statement that returns no rows, then makes it ready to run again.
    void run();
    void reset();

    int columns() const;
    std::string columnName(int column) const;
    bool isNull(int column) const;
    int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<int64_t> optionalInteger(int column) const;
    std::optional<std::string> optionalText(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(const SqliteDatabase& db, sqlite3_stmt* statement)
        : db_(&db), statement_(statement) {}
    const SqliteDatabase* db_;
    sqlite3_stmt* statement_;
};

// A write transaction: begun (BEGIN IMMEDIATE) when made, committed by commit(), rolled back
// when it goes without one (an exception on the way). Several rows written in one transaction
// cost one set of locks and one write of the journal's log instead of one per row.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    // Throws SqliteError; the transaction is over either way.
    void commit();

private:
    SqliteDatabase& db_;
    bool open_ = true;
};

}  // namespace tessaro
