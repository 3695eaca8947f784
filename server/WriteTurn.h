// This server's turn on the write lock of its --data database. SQLite lets one
// connection write at a time, and an open transaction keeps the lock until it ends: a
// worker that waited inside SQLite for it would be missing when the holder's next call
// or commit comes, and with every worker waiting nothing would move. So a request that
// needs the lock while another request or transaction of this server holds the turn
// is set aside here, in order, and handed the turn when the holder lets go. Used by the
// request handler; thread-safe, and never waits for anything but its own short lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "server/Request.h"

namespace terv::server {

// Invariant: taken_ is true exactly while one Hold of this turn is alive; a request
// waits in waiting_ only while the turn is taken or requests set aside before it wait.
class WriteTurn {
public:
    using Clock = std::chrono::steady_clock;

    // The turn while it lives; gives it back when it goes.
    class Hold {
    public:
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

    private:
        friend class WriteTurn;
        explicit Hold(WriteTurn& turn) : turn_(&turn) {}
        WriteTurn* turn_;
    };

    // A request taken back from the line: with the turn when its turn came, without it
    // when it waited longer than it may.
    struct Ready {
        Request request;
        std::optional<Hold> turn;
    };

    WriteTurn() = default;
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

    // The turn when it is free and no request waits for it; else keeps the request
    // after those set aside before it and gives none.
    std::optional<Hold> TakeOrSetAside(const Request& request, Clock::time_point now);
    // The first request in line: with the turn once the turn is free, without it once
    // it has waited longer than longestWait; none while neither holds.
    std::optional<Ready> NextReady(Clock::time_point now, Clock::duration longestWait);
    std::size_t Waiting() const;

private:
    struct WaitingRequest {
        Request request;
        Clock::time_point since;
    };
    void GiveBack();

    mutable std::mutex mutex_;
    bool taken_ = false;
    std::deque<WaitingRequest> waiting_;
};

}  // namespace terv::server
