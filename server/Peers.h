// The tervd processes that serve one request queue from one data file, each under its
// own server number. Each announces itself about once a second in the session file;
// a worker that takes a request of another server's open transaction forwards it to
// that server's own queue only while the server is announced. Called by main
// (Announce, Withdraw) and the queue workers (Alive); never touches a queue itself.
#pragma once

#include <chrono>
#include <string>

#include "server/Database.h"

namespace terv::server {

// The table of the announcements, created with the session file.
extern const char* const kPeerSchema;

// The queue a server also serves, for the requests of its own open transactions that
// another server took: the request queue's name, "." and the server number; empty
// when that is longer than a queue name can be.
std::string OwnQueueName(const std::string& requestQueue, int serverNumber);

// Invariant of the table: one row per request queue and server number, alive until
// the time (wall-clock milliseconds) of its last announcement plus kLifetime.
class PeerTable {
public:
    using Clock = std::chrono::system_clock;
    // How long an announcement holds; a server killed without a word counts as gone
    // that long after its last one.
    static constexpr std::chrono::milliseconds kLifetime{3000};

    // connection: an open session file, used by one thread at a time.
    explicit PeerTable(DatabaseConnection& connection) : connection_(connection) {}

    bool Announce(const std::string& requestQueue, int serverNumber, Clock::time_point now);
    bool Withdraw(const std::string& requestQueue, int serverNumber);
    // True when that server announced itself less than kLifetime before now.
    bool Alive(const std::string& requestQueue, int serverNumber, Clock::time_point now);

private:
    DatabaseConnection& connection_;
};

}  // namespace terv::server
