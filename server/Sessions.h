// The logins the server gave: a login number per session, bound to the user that
// logged in. The request handler asks it whether a request's login number is one it
// gave and not yet logged out. Thread-safe. A login number is never 0 and never
// given twice in one run of the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace terv::server {

// Invariant: every key of sessions_ is a login number from 1 to 999999999 (it fits the
// 10-digit header field), at most maxSessions_ of them; nextNumber_ is larger than all.
class Sessions {
public:
    using Clock = std::chrono::steady_clock;

    // firstNumber: where numbering starts (1 to 999999999); a random start keeps the
    // numbers of one run from being those of an earlier run.
    Sessions(std::int64_t firstNumber, std::size_t maxSessions);

    // A new login number for user, or 0 when the table is full.
    std::int64_t Login(std::string_view user, Clock::time_point now);
    // True when number is a live session of user; marks it used at now.
    bool Touch(std::int64_t number, std::string_view user, Clock::time_point now);
    // Ends the session; false when it was not one of user.
    bool Logout(std::int64_t number, std::string_view user);
    // Ends every session unused since before now - idle; returns how many.
    std::size_t ExpireIdle(Clock::time_point now, Clock::duration idle);
    std::size_t Count() const;

    // A random first number for a new server run.
    static std::int64_t RandomFirstNumber();

private:
    struct Session {
        std::string user;
        Clock::time_point lastUsed;
    };
    mutable std::mutex mutex_;
    std::map<std::int64_t, Session> sessions_;
    std::int64_t nextNumber_;
    std::size_t maxSessions_;
};

}  // namespace terv::server
