/*
 * Keeps the announcements of servers in an SQLite table and tells whether one still holds.
 * Announce inserts or renews a server's row, Withdraw deletes it, and Alive compares the stored
 * end time with the caller's time. The times are wall-clock ones because separate processes write
 * and compare them.
 */
#include "server/Peers.h"

#include "transport/vmsgapi.h"

namespace terv::server {
namespace {

long long Milliseconds(PeerTable::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

const char* const kPeerSchema =
    "CREATE TABLE IF NOT EXISTS peer ("
    " request_queue TEXT NOT NULL,"
    " number INTEGER NOT NULL,"
    " alive_until INTEGER NOT NULL,"
    " PRIMARY KEY (request_queue, number))";

std::string OwnQueueName(const std::string& requestQueue, int serverNumber) {
    std::string name = requestQueue + "." + std::to_string(serverNumber);
    // Too long a name gives an empty result and is not cut short, since cutting could give two
    // servers the same queue.
    return name.size() <= kVmsgQueueNameSize ? name : std::string();
}

bool PeerTable::Announce(const std::string& requestQueue, int serverNumber, Clock::time_point now) {
    std::optional<Statement> upsert = connection_.Prepare(
        "INSERT INTO peer (request_queue, number, alive_until) VALUES (?1, ?2, ?3)"
        " ON CONFLICT (request_queue, number) DO UPDATE SET alive_until = excluded.alive_until");
    return upsert && upsert->Bind(1, requestQueue) && upsert->Bind(2, static_cast<long long>(serverNumber)) &&
           upsert->Bind(3, Milliseconds(now + kLifetime)) && upsert->Next() == Statement::Step::Done;
}

bool PeerTable::Withdraw(const std::string& requestQueue, int serverNumber) {
    std::optional<Statement> remove = connection_.Prepare("DELETE FROM peer WHERE request_queue = ?1 AND number = ?2");
    return remove && remove->Bind(1, requestQueue) && remove->Bind(2, static_cast<long long>(serverNumber)) &&
           remove->Next() == Statement::Step::Done;
}

bool PeerTable::Alive(const std::string& requestQueue, int serverNumber, Clock::time_point now) {
    std::optional<Statement> select =
        connection_.Prepare("SELECT alive_until FROM peer WHERE request_queue = ?1 AND number = ?2");
    // No row, an expired row and a database error all read as not alive. The comparison is strict:
    // a row announced at 10000 holds 13000 and counts up to 12999.
    return select && select->Bind(1, requestQueue) && select->Bind(2, static_cast<long long>(serverNumber)) &&
           select->Next() == Statement::Step::Row && select->ColumnInteger(1) > Milliseconds(now);
}

}  // namespace terv::server
