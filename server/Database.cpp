/*
 * Wraps an SQLite connection and its prepared statements. Opening sets the busy timeout, switches
 * the file to WAL and applies a schema in one transaction; the form without a schema argument
 * applies the server's own two schemas in turn. A Statement from Prepare owns its handle, while
 * one from PrepareKept borrows a handle that the connection keeps for reuse, so it must end before
 * the connection does.
 */
#include "server/Database.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "server/PubSub.h"

namespace terv::server {
namespace {

// Amounts are whole numbers of the smallest unit; a balance never goes below 0.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS account ("
    " name TEXT PRIMARY KEY NOT NULL,"
    " balance INTEGER NOT NULL CHECK (balance >= 0 AND balance <= 1000000000000000))";

// Switches a file to WAL. Switching a new file needs it to itself, and SQLite reports a
// file that another process is switching at the same moment as locked without calling
// the busy handler; the switch is tried again until the busy timeout has passed.
bool SwitchToWal(DatabaseConnection& connection, sqlite3* handle, int busyTimeoutMilliseconds) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMilliseconds);
    while (!connection.Execute("PRAGMA journal_mode=WAL")) {
        // The code belongs to the latest call on the handle, so it is read before anything else
        // uses the connection.
        const int reason = sqlite3_errcode(handle);
        if (reason != SQLITE_BUSY && reason != SQLITE_LOCKED) return false;
        // Tested after an attempt, so even a timeout of 0 tries the switch once.
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

std::unique_ptr<DatabaseConnection> DatabaseConnection::Open(const std::string& path, int busyTimeoutMilliseconds,
                                                             std::string* error) {
    // The server's own database: accounts, subscriptions and publisher registrations.
    std::unique_ptr<DatabaseConnection> connection = Open(path, busyTimeoutMilliseconds, error, kSchema);
    std::string failure;
    if (connection != nullptr && !connection->ExecuteWriting(kPubSubSchema, &failure)) {
        *error = "cannot prepare the database " + path + ": " + failure;
        return nullptr;
    }
    return connection;
}

std::unique_ptr<DatabaseConnection> DatabaseConnection::Open(const std::string& path, int busyTimeoutMilliseconds,
                                                             std::string* error, const char* schema) {
    sqlite3* handle = nullptr;
    // NOMUTEX leaves out SQLite's own locking: a connection and its statements may be used by only
    // one thread at a time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        *error =
            "cannot open the database " + path + ": " + (handle != nullptr ? sqlite3_errmsg(handle) : "out of memory");
        // SQLite usually hands out a handle even when opening fails, and it must be closed;
        // closing a null handle does nothing.
        sqlite3_close(handle);
        return nullptr;
    }
    // From here the connection owns the handle, so each early return below closes it.
    std::unique_ptr<DatabaseConnection> connection(new DatabaseConnection(handle));
    sqlite3_busy_timeout(handle, busyTimeoutMilliseconds);
    if (!SwitchToWal(*connection, handle, busyTimeoutMilliseconds)) {
        *error = "cannot prepare the database " + path + ": " + connection->LastError();
        return nullptr;
    }
    std::string failure;
    if (!connection->ExecuteWriting(schema, &failure)) {
        *error = "cannot prepare the database " + path + ": " + failure;
        return nullptr;
    }
    return connection;
}

DatabaseConnection::~DatabaseConnection() {
    // Kept statements are finalized first, because sqlite3_close_v2 holds the database open until
    // its last statement is gone.
    for (const auto& [sql, statement] : kept_) sqlite3_finalize(statement);
    sqlite3_close_v2(handle_);
}

bool DatabaseConnection::Execute(const char* sql) {
    return sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<Statement> DatabaseConnection::Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    return Statement(statement, false);
}

std::optional<Statement> DatabaseConnection::PrepareKept(const char* sql) {
    // The same SQL text gives the same handle again, so one Statement for it must have ended
    // before the next is asked for; otherwise the two would share bindings and position.
    const auto found = kept_.find(sql);
    if (found != kept_.end()) return Statement(found->second, true);
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be held for long, so it avoids
    // using its small pool of quick memory for it.
    if (sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    kept_.emplace(sql, statement);
    return Statement(statement, true);
}

int DatabaseConnection::Changes() const { return sqlite3_changes(handle_); }

// SQLite turns autocommit off for as long as a transaction is open.
bool DatabaseConnection::InTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

std::string DatabaseConnection::LastError() const { return sqlite3_errmsg(handle_); }

bool DatabaseConnection::ExecuteWriting(const char* sql, std::string* failure) {
    if (Begin() && Execute(sql) && Commit()) return true;
    // Read before the rollback, whose success would replace it with "not an error".
    *failure = LastError();
    Rollback();
    return false;
}

bool DatabaseConnection::Rollback() {
    // Some errors make SQLite roll back by itself, and Begin may have failed; a ROLLBACK would
    // then be an error. The result tells whether the transaction is closed, not whether this
    // command ran.
    if (InTransaction()) Execute("ROLLBACK");
    return !InTransaction();
}

Statement::Statement(Statement&& other) noexcept : handle_(other.handle_), kept_(other.kept_) {
    // Without this, the moved-from object's destructor would finalize or reset a handle that now
    // belongs to the new one.
    other.handle_ = nullptr;
}

Statement::~Statement() {
    if (!kept_) {
        sqlite3_finalize(handle_);
    } else if (handle_ != nullptr) {
        // Resetting ends the statement's hold on the database but keeps its bound values, so those
        // are cleared separately; the next user would otherwise inherit any it did not bind.
        sqlite3_reset(handle_);
        sqlite3_clear_bindings(handle_);
    }
}

bool Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
    return sqlite3_bind_text(handle_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::Bind(int index, long long value) { return sqlite3_bind_int64(handle_, index, value) == SQLITE_OK; }

Statement::Step Statement::Next() {
    switch (sqlite3_step(handle_)) {
    case SQLITE_ROW: return Step::Row;
    case SQLITE_DONE: return Step::Done;
    default: return Step::Error;
    }
}

// Columns count from 1 here, like the parameters, but from 0 in SQLite: column 1 is read as 0.
long long Statement::ColumnInteger(int column) const { return sqlite3_column_int64(handle_, column - 1); }

std::string Statement::ColumnText(int column) const {
    // The text is fetched before its length because fetching may convert the value, and the length
    // must be that of the converted text. NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(handle_, column - 1);
    const int length = sqlite3_column_bytes(handle_, column - 1);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length))
                           : std::string();
}

}  // namespace terv::server
