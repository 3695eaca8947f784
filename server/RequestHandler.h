// The heart of tervd: turns one joined request (header and body) into its answer
// packages. Checks credentials and the login number, keeps logins and transactions,
// runs the named program inside a database transaction and commits or rolls it back,
// cuts a long answer into packages and records where they wait. Knows nothing of
// queues or chunks (the queue worker does that), so tests drive it directly.
// Thread-safe: every worker thread calls Handle with a WorkerDatabase of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/Credentials.h"
#include "server/Cursors.h"
#include "server/Database.h"
#include "server/Programs.h"
#include "server/Request.h"
#include "server/RequestParameters.h"
#include "server/ServerCodes.h"
#include "server/Sessions.h"
#include "server/Transactions.h"
#include "server/WriteTurn.h"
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
    // A login unused for this long ends.
    std::chrono::milliseconds sessionIdle = std::chrono::hours(1);
    // How long the packages of an answer wait on the reply queue.
    int answerExpirySeconds = 300;
};

struct Answer {
    MessageHeader header;
    // The first package (the whole answer when it is one package).
    std::string body;
    // Packages 2, 3, ...; when there are any, the header carries a transaction id
    // that a close cursor or cancel names to drop them.
    std::vector<std::string> laterPackages;
    // Set when the packages were recorded under that id: the sender tells the handler
    // what it has put (AnswerDropped, AnswerSent).
    std::optional<PendingAnswer> recorded;
    // Answers whose chunks the sender takes off their queues before it sends this one.
    std::vector<PendingAnswer> dropped;
    // Publications the queue worker puts after this answer was built.
    PublicationDeliveries deliveries = {};
    // The work stays uncommitted on the worker's connection until the answer is on
    // its queue; FinishAnswer commits it (or rolls it back when it was not sent). The
    // write turn stays with the answer until then.
    bool commitAfterSending = false;
    std::optional<WriteTurn::Hold> writeTurn;
    // No answer yet: the request waits for the write turn, and ServeSetAside answers
    // it later; the sender sends nothing now.
    bool setAside = false;
};

// The connections a worker uses for calls outside an open transaction, for the cursor
// file and for the session file; each opened on first use and kept.
struct WorkerDatabase {
    std::unique_ptr<DatabaseConnection> connection;
    std::unique_ptr<DatabaseConnection> cursors;
    std::unique_ptr<DatabaseConnection> sessions;
};

class RequestHandler {
public:
    using Clock = std::chrono::steady_clock;

    RequestHandler(HandlerSettings settings, Credentials credentials);

    // The answer to one request. Its header carries the login number, the server
    // number, the transaction id, the program name, the call tag and the return code;
    // chunk fields are left to the sender. A request that needs the database's write
    // lock while another request or transaction of this server holds it is set aside
    // (Answer::setAside) instead of waiting.
    Answer Handle(const Request& request, WorkerDatabase& database);
    // The first set-aside request whose turn came, served, or answered 1007 when it
    // waited longer than the busy time-out; its request (with the address its answer
    // goes to) in *request. None while no set-aside request is ready.
    std::optional<Answer> ServeSetAside(WorkerDatabase& database, Request* request);
    // Whether requests wait set aside for the write turn.
    bool HasSetAside() const { return writeTurn_.Waiting() > 0; }
    // Once the worker tried to send the answer: commits the work an answer with
    // commitAfterSending left open, when it was sent; else rolls it back. False when
    // that work is not kept.
    bool FinishAnswer(const Answer& answer, WorkerDatabase& database, bool sent);
    // The server number of another server whose open transaction the request continues
    // or ends (the number its header carries back); none for a request of this server
    // or of no transaction. Read from the first chunk's header alone.
    std::optional<int> TransactionOwner(const MessageHeader& header) const;
    // The answer that refuses a request before it could be read whole (checksum,
    // missing chunk ...), built from what its first header says.
    Answer Refuse(const MessageHeader& requestHeader, ServerCode code, std::string_view detail = {});

    // For the sender of a recorded answer: true when a close cursor or cancel dropped
    // it while it was being put.
    bool AnswerDropped(const PendingAnswer& answer, WorkerDatabase& database);
    // Every chunk of a recorded answer is put; false when it was dropped meanwhile
    // (the sender then takes it off the queue and calls ForgetAnswer).
    bool AnswerSent(const PendingAnswer& answer, WorkerDatabase& database);
    void ForgetAnswer(const PendingAnswer& answer, WorkerDatabase& database);

    // Rolls back transactions idle longer than transactionIdle and ends sessions idle
    // longer than the settings' session idle time. Called by one thread only.
    void Housekeeping(Clock::duration transactionIdle);
    // From now on long programs end early and new work is refused; open transactions
    // are rolled back.
    void Stop();

    Transactions& TransactionTable() { return transactions_; }

private:
    // One program to run with the request's parameters and the answer's package size.
    struct ProgramCall {
        const Program& program;
        const RequestParameters& parameters;
        std::size_t packageBytes;
    };

    // Handle, for a request that may have been handed the write turn already.
    using HandedTurn = std::optional<WriteTurn::Hold>;
    Answer Serve(const Request& request, WorkerDatabase& database, HandedTurn& handedTurn);
    // The write turn for a request that writes: the one it was handed, else this
    // server's when free; none when the request was set aside to wait for it.
    HandedTurn TakeWriteTurn(const Request& request, HandedTurn& handedTurn);
    Answer Login(const Request& request, WorkerDatabase& database);
    Answer Logout(const Request& request, WorkerDatabase& database);
    Answer Call(const Request& request, WorkerDatabase& database, HandedTurn& handedTurn);
    Answer EndTransaction(const Request& request, WorkerDatabase& database);
    Answer EndOpenTransaction(const Request& request, const std::string& id, const std::string& user, bool cursorFound);
    Answer RunOutside(const Request& request, const ProgramCall& call, WorkerDatabase& database,
                      HandedTurn& handedTurn);
    Answer RunFirstCall(const Request& request, const ProgramCall& call, HandedTurn& handedTurn);
    Answer RunInside(const Request& request, const ProgramCall& call);
    Answer Reply(const Request& request, int returnCode, std::string body);
    // The answer of a program's result, in packages of at most packageBytes.
    Answer Reply(const Request& request, ProgramResult result, std::size_t packageBytes);
    // Gives an answer of several packages its id and records where they wait.
    void RecordPackages(const Request& request, Answer& answer, WorkerDatabase& database);
    // The cursor table over the worker's connection to the cursor file; none when
    // the file cannot be opened.
    std::optional<CursorTable> Cursors(WorkerDatabase& database);
    // The session table over the worker's connection to the session file; none when
    // the file cannot be opened.
    std::optional<SessionTable> Sessions(WorkerDatabase& database);
    Answer Failure(const Request& request, ServerCode code, std::string_view detail = {});
    // The answer of a request set aside to wait for the write turn.
    static Answer SetAside();
    std::unique_ptr<DatabaseConnection> OpenConnection(std::string* error);

    HandlerSettings settings_;
    Credentials credentials_;
    // Declared before the transactions, which hold it: it outlives every Hold.
    WriteTurn writeTurn_;
    Transactions transactions_;
    RecentLogins recentLogins_;
    // The housekeeping thread's own connections.
    WorkerDatabase housekeepingDatabase_;
    std::atomic<bool> stopping_{false};
};

}  // namespace terv::server
