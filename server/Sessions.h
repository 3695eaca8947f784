// The logins the server gave: a login number per session, bound to the user that
// logged in, kept in the session file beside the server's database so that a
// restarted tervd, and every tervd sharing the data file, knows them until they
// expire. The session file's statements are short: they never wait for an open
// transaction's write lock on the database. The request handler asks it whether a
// request's login number is live.
// Never gives a live number twice; every value goes into SQL through bound parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/Database.h"

namespace terv::server {

// The file of the sessions beside the database file.
std::string SessionFilePath(const std::string& databasePath);

// Opens (creating when absent) the session file, which also holds the servers'
// announcements (Peers.h); none with the reason in *error. A new file starts its
// numbering at a random number, so that the numbers of a new file are not those of
// an earlier one.
std::unique_ptr<DatabaseConnection> OpenSessionFile(const std::string& path, int busyTimeoutMilliseconds,
                                                    std::string* error);

// Invariant of the file: every session number is from 1 to 999999999 (it fits the
// 10-digit header field), and the one row of the counter holds the next number to
// try. Times are wall-clock milliseconds, so that they mean the same after a restart
// and in every process. A session's last use is written at most once a second, or a
// quarter of the idle time when that is shorter (WriteInterval), so a session may end
// up to that much before its idle time.
class SessionTable {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::milliseconds kLongestWriteInterval{1000};

    enum class LoginResult { Given, Full, Failed };

    // connection: an open session file, used by one thread at a time. A session ends
    // once unused for longer than idle; the table holds at most maxSessions.
    SessionTable(DatabaseConnection& connection, Clock::duration idle, std::size_t maxSessions)
        : connection_(connection), idle_(idle), maxSessions_(maxSessions) {}

    // A new login number for user in *number (Given), or Full when the table holds
    // maxSessions live sessions, or Failed when the file refused the work.
    LoginResult Login(std::string_view user, Clock::time_point now, std::int64_t* number);
    // True when number is a live session of user; marks it used at now. A session
    // found idle too long is ended here, whether or not housekeeping ran.
    bool Touch(std::int64_t number, std::string_view user, Clock::time_point now);
    // True when number is a session of user not idle too long at now; writes nothing.
    bool Live(std::int64_t number, std::string_view user, Clock::time_point now);
    // Ends the session; false when it was not a session of user.
    bool Logout(std::int64_t number, std::string_view user);
    // Ends every session unused for longer than the idle time; returns how many.
    std::size_t ExpireIdle(Clock::time_point now);
    std::size_t Count();
    // How long after the last written use a use is written again.
    std::chrono::milliseconds WriteInterval() const;

private:
    bool Insert(std::int64_t number, std::string_view user, long long now);
    // The integer of the first row of a one-column query; none on failure.
    std::optional<long long> SingleInteger(const char* sql);
    // False when the file refused the query.
    bool NumberInUse(long long number, bool* inUse);

    DatabaseConnection& connection_;
    Clock::duration idle_;
    std::size_t maxSessions_;
};

// The logins one server process found live in the session file moments ago, so that
// a client's run of calls reads the file once per WriteInterval and not on every call
// (a session then ends up to twice that interval before its idle time). A logout
// through this process forgets its login at once; one through another server of the
// data file is seen here within that interval. Thread-safe.
class RecentLogins {
public:
    using Clock = std::chrono::steady_clock;

    // True when number was confirmed for user less than the interval before now.
    bool Confirmed(std::int64_t number, std::string_view user, Clock::time_point now) const;
    // Records that the session file found number live for user at now, for interval.
    void Confirm(std::int64_t number, std::string_view user, Clock::time_point now, Clock::duration interval);
    void Forget(std::int64_t number);

private:
    struct Confirmation {
        std::string user;
        Clock::time_point until;
    };
    // Past this many entries, a confirmation first drops those run out.
    static constexpr std::size_t kPruneAbove = 4096;
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, Confirmation> confirmed_;
};

}  // namespace terv::server
