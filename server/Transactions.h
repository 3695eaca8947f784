// The open transactions of the server: a transaction id per transaction, each with
// its own database connection inside BEGIN, owned by one login. The request handler
// begins, uses and ends them; the housekeeping rolls back those left idle too long.
// Each holds the server's write turn (WriteTurn.h) until it has ended.
// Thread-safe; a transaction is used by one request at a time (Acquire/Release).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/Database.h"
#include "server/WriteTurn.h"

namespace terv::server {

// Width of the transaction id field of the header.
constexpr std::size_t kTransactionIdWidth = 26;

// Invariants: every id in open_ has at most 26 printable characters and is never given
// twice in one run; each entry's connection has a transaction open (BEGIN done); an
// entry whose busy flag is set belongs to exactly one request until Release.
class Transactions {
public:
    using Clock = std::chrono::steady_clock;

    struct Transaction {
        std::string id;
        std::int64_t loginNumber = 0;
        std::string user;
        std::unique_ptr<DatabaseConnection> connection;
        std::optional<WriteTurn::Hold> writeTurn;
        Clock::time_point lastUsed;
        bool busy = false;
    };

    // serverNumber goes into every id, so ids of two servers of a group differ.
    explicit Transactions(int serverNumber);

    // Registers an open transaction (its connection inside BEGIN, holding the write
    // turn) and gives its id.
    std::string Add(std::int64_t loginNumber, const std::string& user, std::unique_ptr<DatabaseConnection> connection,
                    WriteTurn::Hold writeTurn, Clock::time_point now);

    enum class AcquireResult { Acquired, Unknown, Busy };
    // Takes the transaction id of login/user for one request; *transaction then points
    // to it until Release or Remove.
    AcquireResult Acquire(const std::string& id, std::int64_t loginNumber, const std::string& user,
                          Transaction** transaction);
    // Gives the transaction back after a request, marking it used at now.
    void Release(Transaction* transaction, Clock::time_point now);
    // Ends an acquired transaction: takes it out of the table and hands it over (the
    // caller commits or rolls back; the write turn goes with the transaction).
    std::unique_ptr<Transaction> Remove(Transaction* transaction);

    // Rolls back and drops every transaction not busy and unused since now - idle;
    // returns how many.
    std::size_t RollbackIdle(Clock::time_point now, Clock::duration idle);
    // Rolls back and drops every transaction of a login that is not busy.
    std::size_t RollbackLogin(std::int64_t loginNumber, const std::string& user);
    // The logins (number and user) that own open transactions.
    std::vector<std::pair<std::int64_t, std::string>> Owners() const;
    // Rolls back every transaction not busy (at shutdown).
    std::size_t RollbackAll();
    std::size_t Count() const;

    // True when id has the form of a transaction id (and not of a cursor id).
    static bool NamesTransaction(std::string_view id);

private:
    std::string NewId();

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Transaction>> open_;
    int serverNumber_;
    std::uint64_t counter_ = 0;
    std::string runMark_;
};

}  // namespace terv::server
