// The server's own SQLite database: RAII wrappers for one connection and one prepared
// statement, and the schema of the account programs. Every value goes into SQL
// through bound parameters, never through the statement text. One connection serves
// one thread at a time; each open transaction has a connection of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace terv::server {

class Statement;

// Invariant: handle_ is an open connection in WAL mode with the busy time-out set.
class DatabaseConnection {
public:
    // Opens (creating when absent) the database file and makes sure the schema exists.
    // None on failure, with the reason in *error.
    static std::unique_ptr<DatabaseConnection> Open(const std::string& path, int busyTimeoutMilliseconds,
                                                    std::string* error);
    // The same with another schema (statement text run at every open).
    static std::unique_ptr<DatabaseConnection> Open(const std::string& path, int busyTimeoutMilliseconds,
                                                    std::string* error, const char* schema);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // Runs statement text without parameters (schema, BEGIN, COMMIT ...). False on
    // failure with the reason in LastError().
    bool Execute(const char* sql);
    // Prepares one statement; none on failure (reason in LastError()).
    std::optional<Statement> Prepare(const char* sql);
    // The same for a statement run on every request: prepared on first use and kept
    // with the connection; the Statement given out resets it (ending its read) when
    // it goes. One use at a time per statement text.
    std::optional<Statement> PrepareKept(const char* sql);
    // Number of rows the last INSERT, UPDATE or DELETE changed.
    int Changes() const;
    bool InTransaction() const;
    std::string LastError() const;

    // Transaction steps; BEGIN IMMEDIATE takes the write lock at once, so two open
    // transactions never deadlock on upgrading a read lock.
    bool Begin() { return Execute("BEGIN IMMEDIATE"); }
    // A read transaction on a snapshot; never waits for a writer (WAL).
    bool BeginRead() { return Execute("BEGIN DEFERRED"); }
    bool Commit() { return Execute("COMMIT"); }
    // Rolls back when a transaction is open; true when none remains open.
    bool Rollback();
    // A savepoint around one call inside a longer transaction.
    bool Savepoint() { return Execute("SAVEPOINT call"); }
    bool ReleaseSavepoint() { return Execute("RELEASE call"); }
    bool RollbackToSavepoint() { return Execute("ROLLBACK TO call") && Execute("RELEASE call"); }
    // Runs statement text in a write transaction of its own, rolled back on failure. Schema
    // set-up goes this way: several processes may open a new file at once, and a plain
    // CREATE TABLE IF NOT EXISTS begins as a read, which fails at once without waiting
    // when another connection wrote first; BEGIN IMMEDIATE waits its turn.
    // On failure `failure` holds the reason (LastError() would give the rollback's).
    bool ExecuteWriting(const char* sql, std::string* failure);

private:
    explicit DatabaseConnection(sqlite3* handle) : handle_(handle) {}
    sqlite3* handle_;
    std::map<std::string, sqlite3_stmt*> kept_;
};

// A prepared statement of one connection. Columns and parameters count from 1.
class Statement {
public:
    enum class Step { Row, Done, Error };

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    bool Bind(int index, std::string_view text);
    bool Bind(int index, long long value);
    Step Next();
    long long ColumnInteger(int column) const;
    std::string ColumnText(int column) const;

private:
    friend class DatabaseConnection;
    // kept: the connection owns the statement; this one only resets it at the end.
    Statement(sqlite3_stmt* handle, bool kept) : handle_(handle), kept_(kept) {}
    sqlite3_stmt* handle_;
    bool kept_;
};

}  // namespace terv::server
