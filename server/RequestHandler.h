// The heart of tervd: turns one joined request (header and body) into its answer.
// Checks credentials and the login number, keeps logins and transactions, runs the
// named program inside a database transaction and commits or rolls it back. Knows
// nothing of queues or chunks (the queue worker does that), so tests drive it
// directly. Thread-safe: every worker thread calls Handle with a WorkerDatabase of
// its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "server/Credentials.h"
#include "server/Database.h"
#include "server/Programs.h"
#include "server/ServerCodes.h"
#include "server/Sessions.h"
#include "server/Transactions.h"
#include "transport/MessageHeader.h"

namespace terv::server {

// Request kinds (header offset 2) and transaction states (offset 3).
enum RequestKind : int {
    kKindLogin = 0,
    kKindLogout = 1,
    kKindCall = 2,
    kKindCloseCursor = 4,
    kKindCommit = 9,
    kKindRollback = 10,
    kKindCancel = 11,
};
enum TransactionState : int {
    kStateNone = 0,
    kStateFirstCall = 1,
    kStateInside = 2,
    kStateEnd = 4,
    // Added to the state by a client that does not wait for the answer.
    kStateSendOnly = 8,
};

struct HandlerSettings {
    std::string databasePath;
    // Requests with login number 0 are taken without a login (credentials are still
    // checked), for clients that never log in.
    bool acceptWithoutLogin = false;
    int serverNumber = 1;
    int busyTimeoutMilliseconds = 10000;
    std::size_t maxSessions = 100000;
};

struct Request {
    MessageHeader header;
    std::string body;
    // The id of the request message on the queue (of its first chunk).
    std::string messageId = {};
};

struct Answer {
    MessageHeader header;
    std::string body;
    // Publications the queue worker puts after this answer was built.
    PublicationDeliveries deliveries = {};
    // The work stays uncommitted on the worker's connection until the answer is on
    // its queue; FinishAnswer commits it (or rolls it back when it was not sent).
    bool commitAfterSending = false;
};

// The connection a worker uses for calls outside an open transaction; opened on
// first use and kept.
struct WorkerDatabase {
    std::unique_ptr<DatabaseConnection> connection;
};

class RequestHandler {
public:
    using Clock = std::chrono::steady_clock;

    RequestHandler(HandlerSettings settings, Credentials credentials);

    // The answer to one request. Its header carries the login number, the server
    // number, the transaction id, the program name, the call tag and the return code;
    // chunk fields are left to the sender.
    Answer Handle(const Request& request, WorkerDatabase& database);
    // Once the worker tried to send the answer: commits the work an answer with
    // commitAfterSending left open, when it was sent; else rolls it back. False when
    // that work is not kept.
    bool FinishAnswer(const Answer& answer, WorkerDatabase& database, bool sent);
    // The answer that refuses a request before it could be read whole (checksum,
    // missing chunk ...), built from what its first header says.
    Answer Refuse(const MessageHeader& requestHeader, ServerCode code, std::string_view detail = {});

    // Rolls back transactions idle longer than transactionIdle and ends sessions idle
    // longer than sessionIdle.
    void Housekeeping(Clock::duration transactionIdle, Clock::duration sessionIdle);
    // From now on long programs end early and new work is refused; open transactions
    // are rolled back.
    void Stop();

    Sessions& SessionTable() { return sessions_; }
    Transactions& TransactionTable() { return transactions_; }

private:
    Answer Login(const Request& request);
    Answer Logout(const Request& request);
    Answer Call(const Request& request, WorkerDatabase& database);
    Answer EndTransaction(const Request& request);
    Answer RunOutside(const Request& request, const Program& program, WorkerDatabase& database);
    Answer RunFirstCall(const Request& request, const Program& program);
    Answer RunInside(const Request& request, const Program& program);
    Answer Reply(const Request& request, int returnCode, std::string body);
    Answer Failure(const Request& request, ServerCode code, std::string_view detail = {});
    std::unique_ptr<DatabaseConnection> OpenConnection(std::string* error);

    HandlerSettings settings_;
    Credentials credentials_;
    Sessions sessions_;
    Transactions transactions_;
    std::atomic<bool> stopping_{false};
};

}  // namespace terv::server
