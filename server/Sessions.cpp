/*
 * Keeps login sessions as rows of an SQLite file and remembers recent confirmations in memory.
 * OpenSessionFile prepares the file and seeds the counter; Login then works in one transaction
 * that expires idle rows, checks the limit, picks a free number, inserts the row and advances the
 * counter, so processes sharing the file cannot hand out the same live number. Touch, Live and
 * ExpireIdle judge idleness by the same rule from last_used. RecentLogins never reads the file: it
 * knows only what is passed to Confirm, until that runs out or Forget drops it.
 */
#include "server/Sessions.h"

#include <algorithm>
#include <random>

#include "server/Peers.h"

namespace terv::server {
namespace {

// The CHECK on session.number in the schema repeats this bound, so the two have to change
// together.
constexpr long long kLargestLoginNumber = 999999999;

// Every statement creates only what is absent, so opening an existing file keeps its rows. The
// CHECK on the counter's primary key allows no second row, and the index lets ExpireIdle find old
// rows without reading the whole table.
constexpr const char* kSessionSchema =
    "CREATE TABLE IF NOT EXISTS session ("
    " number INTEGER PRIMARY KEY NOT NULL CHECK (number BETWEEN 1 AND 999999999),"
    " user TEXT NOT NULL,"
    " last_used INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS session_last_used ON session (last_used);"
    "CREATE TABLE IF NOT EXISTS login_counter ("
    " only INTEGER PRIMARY KEY NOT NULL CHECK (only = 1),"
    " next INTEGER NOT NULL)";

bool Run(std::optional<Statement>& statement) { return statement && statement->Next() == Statement::Step::Done; }

long long Milliseconds(SessionTable::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Draws from the lower half, 1 to 499999999, so a new file can count through at least 500000000
// numbers before it wraps.
long long RandomFirstNumber() {
    std::random_device device;
    std::uniform_int_distribution<long long> distribution(1, kLargestLoginNumber / 2);
    return distribution(device);
}

}  // namespace

std::string SessionFilePath(const std::string& databasePath) { return databasePath + ".sessions"; }

std::unique_ptr<DatabaseConnection> OpenSessionFile(const std::string& path, int busyTimeoutMilliseconds,
                                                    std::string* error) {
    std::unique_ptr<DatabaseConnection> connection =
        DatabaseConnection::Open(path, busyTimeoutMilliseconds, error, kSessionSchema);
    if (!connection) return nullptr;
    if (!connection->Execute("PRAGMA synchronous=NORMAL")) {
        *error = "cannot prepare the session file " + path + ": " + connection->LastError();
        return nullptr;
    }
    std::string failure;
    if (!connection->ExecuteWriting(kPeerSchema, &failure)) {
        *error = "cannot prepare the session file " + path + ": " + failure;
        return nullptr;
    }
    // Only the first process to open a new file seeds the counter; the insert waits its
    // turn for the write lock like the schema above.
    if (!connection->Begin()) {
        *error = "cannot prepare the session file " + path + ": " + connection->LastError();
        return nullptr;
    }
    // In an existing file the row with only = 1 is already there, so OR IGNORE keeps its next
    // number and the new random one is dropped.
    std::optional<Statement> seed =
        connection->Prepare("INSERT OR IGNORE INTO login_counter (only, next) VALUES (1, ?1)");
    const bool seeded = seed && seed->Bind(1, RandomFirstNumber()) && Run(seed);
    seed.reset();
    if (!seeded || !connection->Commit()) {
        *error = "cannot prepare the session file " + path + ": " + connection->LastError();
        // The rollback comes after LastError is read, since it is itself a call on the connection
        // and may change that text.
        connection->Rollback();
        return nullptr;
    }
    return connection;
}

SessionTable::LoginResult SessionTable::Login(std::string_view user, Clock::time_point now, std::int64_t* number) {
    *number = 0;
    if (!connection_.Begin()) return LoginResult::Failed;
    ExpireIdle(now);
    const std::optional<long long> live = SingleInteger("SELECT COUNT(*) FROM session");
    std::optional<long long> candidate = SingleInteger("SELECT next FROM login_counter WHERE only = 1");
    if (live && candidate && *live >= static_cast<long long>(maxSessions_)) {
        // This also undoes the deletions of ExpireIdle; the count was taken after them, so Full
        // still means live sessions only.
        connection_.Rollback();
        return LoginResult::Full;
    }
    if (candidate && (*candidate < 1 || *candidate > kLargestLoginNumber)) candidate = 1;
    // After a wrap, numbers still in use are skipped; the table is not full, so one is free.
    bool inUse = true;
    // The step wraps at the end: 999999999 % 999999999 + 1 is 1, while 41 becomes 42. inUse starts
    // true, so a query that cannot be prepared ends the loop with it still true and the login
    // fails.
    while (live && candidate && NumberInUse(*candidate, &inUse) && inUse)
        *candidate = *candidate % kLargestLoginNumber + 1;
    std::optional<Statement> advance = connection_.Prepare("UPDATE login_counter SET next = ?1 WHERE only = 1");
    // The new row and the advanced counter are committed together or not at all. *number is set
    // only after the commit and stays 0 otherwise.
    const bool done = live && candidate && !inUse && Insert(*candidate, user, Milliseconds(now)) && advance &&
                      advance->Bind(1, *candidate % kLargestLoginNumber + 1) && Run(advance);
    advance.reset();
    if (!done || !connection_.Commit()) {
        connection_.Rollback();
        return LoginResult::Failed;
    }
    *number = *candidate;
    return LoginResult::Given;
}

std::optional<long long> SessionTable::SingleInteger(const char* sql) {
    std::optional<Statement> select = connection_.Prepare(sql);
    if (!select || select->Next() != Statement::Step::Row) return std::nullopt;
    return select->ColumnInteger(1);
}

bool SessionTable::NumberInUse(long long number, bool* inUse) {
    std::optional<Statement> select = connection_.Prepare("SELECT 1 FROM session WHERE number = ?1");
    if (!select || !select->Bind(1, number)) return false;
    const Statement::Step step = select->Next();
    *inUse = step == Statement::Step::Row;
    return step != Statement::Step::Error;
}

bool SessionTable::Insert(std::int64_t number, std::string_view user, long long now) {
    std::optional<Statement> insert =
        connection_.Prepare("INSERT INTO session (number, user, last_used) VALUES (?1, ?2, ?3)");
    return insert && insert->Bind(1, static_cast<long long>(number)) && insert->Bind(2, user) && insert->Bind(3, now) &&
           Run(insert);
}

bool SessionTable::Touch(std::int64_t number, std::string_view user, Clock::time_point now) {
    std::optional<Statement> select =
        connection_.PrepareKept("SELECT last_used FROM session WHERE number = ?1 AND user = ?2");
    if (!select || !select->Bind(1, static_cast<long long>(number)) || !select->Bind(2, user) ||
        select->Next() != Statement::Step::Row)
        return false;
    const long long lastUsed = select->ColumnInteger(1);
    select.reset();
    const long long idleFor = Milliseconds(now) - lastUsed;
    // Idle for exactly idle_ is still live, as in Live and ExpireIdle: with 60 s of idle time and
    // now at 100000 ms, a last use at 40000 stays and one at 39999 ends.
    if (idleFor > std::chrono::duration_cast<std::chrono::milliseconds>(idle_).count()) {
        // Matching last_used too spares a session that another process marked used since the read
        // above.
        std::optional<Statement> end = connection_.Prepare("DELETE FROM session WHERE number = ?1 AND last_used = ?2");
        if (end && end->Bind(1, static_cast<long long>(number)) && end->Bind(2, lastUsed)) Run(end);
        return false;
    }
    // A negative idleFor, from a clock set back or a later use written by another process, also
    // ends here without a write.
    if (idleFor < WriteInterval().count()) return true;
    // MAX keeps a later time written meanwhile by another process from being moved back.
    std::optional<Statement> update =
        connection_.PrepareKept("UPDATE session SET last_used = MAX(last_used, ?3) WHERE number = ?1 AND user = ?2");
    // A failed write (the file busy for the whole time-out) keeps the session live:
    // it was found live, only its last use is not moved on.
    if (update && update->Bind(1, static_cast<long long>(number)) && update->Bind(2, user) &&
        update->Bind(3, Milliseconds(now)))
        Run(update);
    return true;
}

// An idle time of 2 s gives 500 ms; from 4 s on the limit of 1000 ms applies.
std::chrono::milliseconds SessionTable::WriteInterval() const {
    return std::min(kLongestWriteInterval, std::chrono::duration_cast<std::chrono::milliseconds>(idle_) / 4);
}

bool SessionTable::Live(std::int64_t number, std::string_view user, Clock::time_point now) {
    const long long oldest = Milliseconds(now) - std::chrono::duration_cast<std::chrono::milliseconds>(idle_).count();
    std::optional<Statement> select =
        connection_.Prepare("SELECT 1 FROM session WHERE number = ?1 AND user = ?2 AND last_used >= ?3");
    return select && select->Bind(1, static_cast<long long>(number)) && select->Bind(2, user) &&
           select->Bind(3, oldest) && select->Next() == Statement::Step::Row;
}

bool SessionTable::Logout(std::int64_t number, std::string_view user) {
    std::optional<Statement> end = connection_.Prepare("DELETE FROM session WHERE number = ?1 AND user = ?2");
    return end && end->Bind(1, static_cast<long long>(number)) && end->Bind(2, user) && Run(end) &&
           connection_.Changes() == 1;
}

std::size_t SessionTable::ExpireIdle(Clock::time_point now) {
    const long long oldest = Milliseconds(now) - std::chrono::duration_cast<std::chrono::milliseconds>(idle_).count();
    std::optional<Statement> end = connection_.Prepare("DELETE FROM session WHERE last_used < ?1");
    if (!end || !end->Bind(1, oldest) || !Run(end)) return 0;
    return static_cast<std::size_t>(connection_.Changes());
}

std::size_t SessionTable::Count() {
    return static_cast<std::size_t>(SingleInteger("SELECT COUNT(*) FROM session").value_or(0));
}

bool RecentLogins::Confirmed(std::int64_t number, std::string_view user, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto found = confirmed_.find(number);
    // An entry run out may stay in the map but no longer counts: confirmed at 0 ms for 1000 ms, it
    // holds at 999 and not at 1000.
    return found != confirmed_.end() && found->second.user == user && now < found->second.until;
}

void RecentLogins::Confirm(std::int64_t number, std::string_view user, Clock::time_point now,
                           Clock::duration interval) {
    std::lock_guard lock(mutex_);
    if (confirmed_.size() > kPruneAbove)
        std::erase_if(confirmed_, [now](const auto& entry) { return entry.second.until <= now; });
    confirmed_.insert_or_assign(number, Confirmation{std::string(user), now + interval});
}

void RecentLogins::Forget(std::int64_t number) {
    std::lock_guard lock(mutex_);
    confirmed_.erase(number);
}

}  // namespace terv::server
