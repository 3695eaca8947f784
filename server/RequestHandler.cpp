/*
 * Turns one request into one answer: checks credentials and login, dispatches on the request kind,
 * runs the named program and maps its result to return code, body and packages. Calls outside a
 * transaction use the worker's own connection, while a first call opens a connection that
 * transactions_ keeps for the calls after it. Work that writes needs the write turn; a request
 * that does not get it is set aside and comes back through ServeSetAside. Some answers carry work
 * for the caller: deliveries to publish, dropped answers to take off their queues, or a commit
 * that FinishAnswer does after sending.
 */
#include "server/RequestHandler.h"

#include <utility>

#include "server/AnswerBody.h"
#include "server/AnswerPackages.h"

namespace terv::server {

// The server number is read from the member, as the parameter has been moved from by then;
// settings_ must therefore be declared before transactions_.
RequestHandler::RequestHandler(HandlerSettings settings, Credentials credentials)
    : settings_(std::move(settings)), credentials_(std::move(credentials)), transactions_(settings_.serverNumber) {}

// Copies the request's identifying fields back, but puts this server's number in the header, which
// is what TransactionOwner compares when a later request carries it. The transaction id is not
// copied: callers that have one set it afterwards.
Answer RequestHandler::Reply(const Request& request, int returnCode, std::string body) {
    Answer answer;
    answer.header.formatNumber = 1;
    answer.header.requestKind = request.header.requestKind;
    answer.header.transactionState = request.header.transactionState;
    answer.header.loginNumber = request.header.loginNumber;
    answer.header.transactionServerNumber = settings_.serverNumber;
    answer.header.programName = request.header.programName;
    answer.header.callTag = request.header.callTag;
    answer.header.returnCode = returnCode;
    answer.body = std::move(body);
    return answer;
}

// Packages the program made itself take precedence over its body. Otherwise a body up to
// packageBytes goes out whole and a longer one is cut: with a limit of 100, 100 bytes stay one
// answer and 101 are cut.
Answer RequestHandler::Reply(const Request& request, ProgramResult result, std::size_t packageBytes) {
    Answer answer = Reply(request, result.returnCode, std::string());
    std::vector<std::string> packages;
    if (!result.packages.empty()) {
        packages = std::move(result.packages);
    } else if (result.body.size() > packageBytes) {
        packages = CutPackages(result.body, packageBytes, result.returnCode);
    } else {
        answer.body = std::move(result.body);
        return answer;
    }
    // front() needs at least one package: the program's list was not empty, or a body longer than
    // the limit was cut. The first becomes the answer itself, the rest follow as laterPackages.
    answer.body = std::move(packages.front());
    answer.laterPackages.assign(std::make_move_iterator(packages.begin() + 1), std::make_move_iterator(packages.end()));
    return answer;
}

// The code goes into both the header's return code and the error body. The detail is appended
// after a colon, and without a detail the code's text stands alone.
Answer RequestHandler::Failure(const Request& request, ServerCode code, std::string_view detail) {
    std::string message = ServerCodeText(code);
    if (!detail.empty()) message += std::string(": ") + std::string(detail);
    return Reply(request, ToInt(code), AnswerBody::ErrorBody(ToInt(code), message));
}

// A marker for the caller and nothing to send: the request now waits in writeTurn_ and is answered
// when ServeSetAside brings it back.
Answer RequestHandler::SetAside() {
    Answer answer;
    answer.setAside = true;
    return answer;
}

// For a request of which only the header is at hand, such as one refused while its chunks were
// being joined. The transaction id is added here because Reply leaves it out.
Answer RequestHandler::Refuse(const MessageHeader& requestHeader, ServerCode code, std::string_view detail) {
    Request request;
    request.header = requestHeader;
    Answer answer = Failure(request, code, detail);
    answer.header.transactionId = requestHeader.transactionId;
    return answer;
}

std::unique_ptr<DatabaseConnection> RequestHandler::OpenConnection(std::string* error) {
    return DatabaseConnection::Open(settings_.databasePath, settings_.busyTimeoutMilliseconds, error);
}

// Gives the number of the other server that holds the transaction, or nothing when the request is
// to be served here. On server 2, a commit whose id names a transaction and whose header says
// server 5 gives 5; the same commit with server 2 gives nothing. A first call gives nothing
// either, as its transaction does not exist yet.
std::optional<int> RequestHandler::TransactionOwner(const MessageHeader& header) const {
    // The send-only bit is masked out, so a call inside a transaction is recognized with or
    // without it.
    const bool callInside =
        header.requestKind == kKindCall && (header.transactionState & ~kStateSendOnly) == kStateInside;
    const bool end = header.requestKind == kKindCommit || header.requestKind == kKindRollback ||
                     header.requestKind == kKindCloseCursor || header.requestKind == kKindCancel;
    if (!(callInside || end) || !Transactions::NamesTransaction(header.transactionId.View()) ||
        header.transactionServerNumber == settings_.serverNumber)
        return std::nullopt;
    return header.transactionServerNumber;
}

// A request fresh from the queue has no write turn yet, so it starts with an empty one and
// TakeWriteTurn asks for it if needed.
Answer RequestHandler::Handle(const Request& request, WorkerDatabase& database) {
    HandedTurn none;
    return Serve(request, database, none);
}

// Gives nothing when no request is ready. Otherwise *request receives the request, whose message
// id and reply queue the caller needs to send the answer, even when that answer is the timeout
// failure.
std::optional<Answer> RequestHandler::ServeSetAside(WorkerDatabase& database, Request* request) {
    std::optional<WriteTurn::Ready> ready =
        writeTurn_.NextReady(Clock::now(), std::chrono::milliseconds(settings_.busyTimeoutMilliseconds));
    if (!ready) return std::nullopt;
    *request = std::move(ready->request);
    // As long as a write would have waited for the lock inside the database.
    if (!ready->turn) return Failure(*request, ServerCode::DatabaseFailure, "database is locked");
    return Serve(*request, database, ready->turn);
}

// A turn handed over by ServeSetAside is used up first, and exchange leaves handedTurn empty so
// that the turn has one holder. Without one, an empty result means that the request has been set
// aside and the caller must return SetAside() without doing any work.
RequestHandler::HandedTurn RequestHandler::TakeWriteTurn(const Request& request, HandedTurn& handedTurn) {
    if (handedTurn) return std::exchange(handedTurn, std::nullopt);
    return writeTurn_.TakeOrSetAside(request, Clock::now());
}

// The order matters: credentials are checked before a login or any other kind is served, and the
// login before anything but a login. A set-aside request passes through all of this again, so one
// whose session ended while it waited can still be refused.
Answer RequestHandler::Serve(const Request& request, WorkerDatabase& database, HandedTurn& handedTurn) {
    const MessageHeader& header = request.header;
    if (stopping_.load()) return Failure(request, ServerCode::ServerStopping);
    if (!credentials_.Check(header.userName.View(), header.password.View()))
        return Failure(request, ServerCode::WrongCredentials);
    if (header.requestKind == kKindLogin) return Login(request, database);

    const bool withoutLogin = header.loginNumber == 0 && settings_.acceptWithoutLogin;
    // A login confirmed recently is accepted from memory; otherwise Touch both checks the session
    // and marks it as used. Login number 0 skips this only where the settings accept requests
    // without a login.
    if (!withoutLogin && !recentLogins_.Confirmed(header.loginNumber, header.userName.View(), Clock::now())) {
        std::optional<SessionTable> sessions = Sessions(database);
        if (!sessions) return Failure(request, ServerCode::DatabaseFailure, "the session file cannot be opened");
        if (!sessions->Touch(header.loginNumber, header.userName.View(), SessionTable::Clock::now()))
            return Failure(request, ServerCode::NotLoggedIn);
        // Within the write interval a read of the file would write nothing either.
        recentLogins_.Confirm(header.loginNumber, header.userName.View(), Clock::now(), sessions->WriteInterval());
    }

    switch (header.requestKind) {
    case kKindLogout: return Logout(request, database);
    case kKindCall: return Call(request, database, handedTurn);
    case kKindCloseCursor:
    case kKindCommit:
    case kKindRollback:
    case kKindCancel: return EndTransaction(request, database);
    default: return Failure(request, ServerCode::UnknownRequestKind);
    }
}

namespace {

// A worker's connection to a file beside the database, opened on first use and kept;
// false when it cannot be opened (tried again on the next use).
using FileOpener = std::unique_ptr<DatabaseConnection> (*)(const std::string&, int, std::string*);
bool OpenOnFirstUse(std::unique_ptr<DatabaseConnection>& connection, FileOpener open, const std::string& path,
                    int busyTimeoutMilliseconds) {
    // The reason stays here: callers either report the failure in their own words or go on without
    // the file.
    std::string error;
    if (!connection) connection = open(path, busyTimeoutMilliseconds, &error);
    return connection != nullptr;
}

}  // namespace

std::optional<SessionTable> RequestHandler::Sessions(WorkerDatabase& database) {
    if (!OpenOnFirstUse(database.sessions, OpenSessionFile, SessionFilePath(settings_.databasePath),
                        settings_.busyTimeoutMilliseconds))
        return std::nullopt;
    return SessionTable(*database.sessions, settings_.sessionIdle, settings_.maxSessions);
}

// Serve has already checked the user name and password, so what is left is to enter a session,
// which can fail because the table is full or the file cannot keep it.
Answer RequestHandler::Login(const Request& request, WorkerDatabase& database) {
    std::optional<SessionTable> sessions = Sessions(database);
    if (!sessions) return Failure(request, ServerCode::DatabaseFailure, "the session file cannot be opened");
    std::int64_t number = 0;
    switch (sessions->Login(request.header.userName.View(), SessionTable::Clock::now(), &number)) {
    case SessionTable::LoginResult::Given: break;
    case SessionTable::LoginResult::Full: return Failure(request, ServerCode::TooManySessions);
    case SessionTable::LoginResult::Failed: return Failure(request, ServerCode::DatabaseFailure, "login not kept");
    }
    Answer answer = Reply(request, 0, AnswerBody::ErrorBody(0, ""));
    // Replaces the number that Reply copied from the request; the client sends the new one with
    // its later requests.
    answer.header.loginNumber = static_cast<int>(number);
    return answer;
}

// Answers success even when the session file cannot be opened. Login number 0 has no session to
// remove, but its transactions are still rolled back.
Answer RequestHandler::Logout(const Request& request, WorkerDatabase& database) {
    const MessageHeader& header = request.header;
    const std::string user(header.userName.View());
    if (header.loginNumber != 0) {
        // The confirmation in memory must go too, or Serve would go on accepting the number
        // without looking at the session file.
        recentLogins_.Forget(header.loginNumber);
        if (std::optional<SessionTable> sessions = Sessions(database)) sessions->Logout(header.loginNumber, user);
    }
    // The session's open transactions can never be ended by their client now.
    transactions_.RollbackLogin(header.loginNumber, user);
    Answer answer = Reply(request, 0, AnswerBody::ErrorBody(0, ""));
    answer.header.loginNumber = 0;
    return answer;
}

Answer RequestHandler::Call(const Request& request, WorkerDatabase& database, HandedTurn& handedTurn) {
    const Program* program = FindProgram(request.header.programName.View());
    if (program == nullptr) return Failure(request, ServerCode::UnknownProgram, request.header.programName.View());
    const RequestParameters parameters(request.body);
    std::size_t packageBytes = kDefaultPackageBytes;
    // A missing parameter means the default size, but one that is there and not a number within
    // the bounds refuses the call before the program runs.
    if (parameters.Get("package")) {
        const auto limit = parameters.GetInteger("package", kSmallestPackageBytes, kLargestPackageBytes);
        if (!limit) return Failure(request, ServerCode::BadParameter, "package must be a number from 64 to 16777216");
        packageBytes = static_cast<std::size_t>(*limit);
    }
    const ProgramCall call{*program, parameters, packageBytes};
    Answer answer;
    // The remaining state decides whose connection the program works on: the worker's, a new one
    // that becomes the transaction's, or that of the open transaction.
    switch (request.header.transactionState & ~kStateSendOnly) {
    case kStateNone: answer = RunOutside(request, call, database, handedTurn); break;
    case kStateFirstCall: answer = RunFirstCall(request, call, handedTurn); break;
    case kStateInside: answer = RunInside(request, call); break;
    default: return Failure(request, ServerCode::UnknownRequestKind);
    }
    // An answer that fits one package leaves nothing waiting to be dropped later, so it needs no
    // record and, outside a transaction, gets no cursor id.
    if (!answer.setAside && !answer.laterPackages.empty()) RecordPackages(request, answer, database);
    return answer;
}

void RequestHandler::RecordPackages(const Request& request, Answer& answer, WorkerDatabase& database) {
    // A call outside a transaction gets a cursor id of its own; inside one, the
    // transaction's id names its packages too.
    if (answer.header.transactionId.Empty()) answer.header.transactionId.Set(NewCursorId(settings_.serverNumber));
    // The id set above goes to the client all the same; without a message id and reply queue there
    // is just nothing to find the packages by later.
    if (request.messageId.empty() || request.replyQueue.empty()) return;
    std::optional<CursorTable> cursors = Cursors(database);
    const PendingAnswer pending{request.messageId, request.replyQueue};
    // A failed record does not fail the call. The answer then goes out without recorded set, and a
    // later close cursor finds no entry for it.
    if (cursors && cursors->Record(std::string(answer.header.transactionId.View()), pending, request.header.loginNumber,
                                   std::string(request.header.userName.View()), settings_.answerExpirySeconds))
        answer.recorded = pending;
}

std::optional<CursorTable> RequestHandler::Cursors(WorkerDatabase& database) {
    if (!OpenOnFirstUse(database.cursors, OpenCursorFile, CursorFilePath(settings_.databasePath),
                        settings_.busyTimeoutMilliseconds))
        return std::nullopt;
    return CursorTable(*database.cursors);
}

// Without the cursor file nothing can be known to be dropped, so the answer counts as still
// wanted.
bool RequestHandler::AnswerDropped(const PendingAnswer& answer, WorkerDatabase& database) {
    std::optional<CursorTable> cursors = Cursors(database);
    return cursors && cursors->Dropped(answer);
}

// Without the cursor file there is no record to update, and the result is true, so that the
// missing file alone does not count against the answer.
bool RequestHandler::AnswerSent(const PendingAnswer& answer, WorkerDatabase& database) {
    std::optional<CursorTable> cursors = Cursors(database);
    return !cursors || cursors->Sent(answer);
}

void RequestHandler::ForgetAnswer(const PendingAnswer& answer, WorkerDatabase& database) {
    if (std::optional<CursorTable> cursors = Cursors(database)) cursors->Forget(answer);
}

namespace {

// A program that declares no database use gets a null database even when its caller passes a
// connection, as the transaction calls do. insideTransaction is true for the first call as well as
// for the later ones.
ProgramResult RunProgram(const Program& program, const Request& request, const RequestParameters& parameters,
                         DatabaseConnection* database, const std::atomic<bool>& stopping,
                         const Credentials& credentials) {
    ProgramContext context{parameters, program.database != DatabaseUse::None ? database : nullptr, stopping};
    context.userName = request.header.userName.View();
    context.messageId = request.messageId;
    context.credentials = &credentials;
    context.insideTransaction = (request.header.transactionState & ~kStateSendOnly) != kStateNone;
    return program.run(context);
}

}  // namespace

// Runs a call as a transaction of its own on the worker's connection, which is kept for later
// calls. Each path must end that transaction before returning, except the one that leaves the
// commit to FinishAnswer.
Answer RequestHandler::RunOutside(const Request& request, const ProgramCall& call, WorkerDatabase& database,
                                  HandedTurn& handedTurn) {
    const Program& program = call.program;
    if (program.database == DatabaseUse::None)
        return Reply(request, RunProgram(program, request, call.parameters, nullptr, stopping_, credentials_),
                     call.packageBytes);
    // A read works on a snapshot and never waits; a write takes the turn first.
    HandedTurn turn;
    // The turn is taken before the database is touched, so a set-aside request has done nothing
    // yet and can be run from the start later. The local variable holds the turn past the commit
    // below.
    if (program.database == DatabaseUse::Writes && !(turn = TakeWriteTurn(request, handedTurn))) return SetAside();
    if (!database.connection) {
        std::string error;
        database.connection = OpenConnection(&error);
        if (!database.connection) return Failure(request, ServerCode::DatabaseFailure, error);
    }
    DatabaseConnection& connection = *database.connection;
    const bool begun = program.database == DatabaseUse::Reads ? connection.BeginRead() : connection.Begin();
    if (!begun) return Failure(request, ServerCode::DatabaseFailure, connection.LastError());
    ProgramResult result = RunProgram(program, request, call.parameters, &connection, stopping_, credentials_);
    // The program's own answer goes to the client, but its changes are undone and its deliveries
    // are not passed on.
    if (result.returnCode != 0) {
        connection.Rollback();
        return Reply(request, std::move(result), call.packageBytes);
    }
    // The transaction is still open when this returns, so the caller must call FinishAnswer before
    // the worker's connection serves another request. The turn travels with the answer, which
    // keeps other writers waiting until then.
    if (result.commitAfterAnswer) {
        Answer answer = Reply(request, std::move(result), call.packageBytes);
        answer.commitAfterSending = true;
        answer.writeTurn = std::move(turn);
        return answer;
    }
    if (!connection.Commit()) {
        // Read before the rollback, which could replace the connection's last error.
        const std::string error = connection.LastError();
        connection.Rollback();
        return Failure(request, ServerCode::DatabaseFailure, error);
    }
    // Taken out before the result is moved into Reply, which passes on just return code, body and
    // packages. This point is reached after the commit, so nothing is published for work that was
    // undone.
    PublicationDeliveries deliveries = std::move(result.deliveries);
    Answer answer = Reply(request, std::move(result), call.packageBytes);
    answer.deliveries = std::move(deliveries);
    return answer;
}

// Opens a connection for this transaction alone: it must outlive this request, and the worker's
// own connection has to stay free for other calls.
Answer RequestHandler::RunFirstCall(const Request& request, const ProgramCall& call, HandedTurn& handedTurn) {
    // BEGIN IMMEDIATE takes the write lock, which the transaction keeps until it ends.
    HandedTurn turn = TakeWriteTurn(request, handedTurn);
    // The turn is needed here even for a program that only reads.
    if (!turn) return SetAside();
    std::string error;
    std::unique_ptr<DatabaseConnection> connection = OpenConnection(&error);
    if (!connection) return Failure(request, ServerCode::DatabaseFailure, error);
    if (!connection->Begin()) return Failure(request, ServerCode::DatabaseFailure, connection->LastError());
    ProgramResult result =
        RunProgram(call.program, request, call.parameters, connection.get(), stopping_, credentials_);
    if (result.returnCode != 0) {
        // The client keeps no id after a failed first call: nothing could continue it.
        connection->Rollback();
        return Reply(request, std::move(result), call.packageBytes);
    }
    const std::string user(request.header.userName.View());
    // From here on transactions_ owns the connection and the turn. They are handed over only after
    // the program succeeded; on the failure paths above, both end with this function.
    const std::string id =
        transactions_.Add(request.header.loginNumber, user, std::move(connection), std::move(*turn), Clock::now());
    Answer answer = Reply(request, std::move(result), call.packageBytes);
    answer.header.transactionId.Set(id);
    return answer;
}

// Acquire gives this call the transaction for itself, and a second request for it meanwhile is
// answered as busy. After that, each path must end in Release or Remove, or the transaction would
// stay busy.
Answer RequestHandler::RunInside(const Request& request, const ProgramCall& call) {
    const std::string id(request.header.transactionId.View());
    const std::string user(request.header.userName.View());
    Transactions::Transaction* transaction = nullptr;
    switch (transactions_.Acquire(id, request.header.loginNumber, user, &transaction)) {
    case Transactions::AcquireResult::Acquired: break;
    case Transactions::AcquireResult::Unknown: return Failure(request, ServerCode::UnknownTransaction, id);
    case Transactions::AcquireResult::Busy: return Failure(request, ServerCode::TransactionBusy, id);
    }
    DatabaseConnection& connection = *transaction->connection;
    Answer answer;
    // The savepoint marks where this call's work starts, so that a failure can be undone without
    // losing the work of earlier calls.
    if (!connection.Savepoint()) {
        answer = Failure(request, ServerCode::DatabaseFailure, connection.LastError());
    } else {
        ProgramResult result = RunProgram(call.program, request, call.parameters, &connection, stopping_, credentials_);
        // A failed call undoes its own work only; the transaction stays open.
        const bool kept = result.returnCode == 0 ? connection.ReleaseSavepoint() : connection.RollbackToSavepoint();
        // When the savepoint could not be released or rolled back, the database error replaces the
        // program's result.
        answer = kept ? Reply(request, std::move(result), call.packageBytes)
                      : Failure(request, ServerCode::DatabaseFailure, connection.LastError());
    }
    // Checked whichever way the call went, and before Release, so that no later call can acquire a
    // transaction that the database has already ended.
    if (!connection.InTransaction()) {
        // The database ended the transaction itself (disk full, I/O error): drop it.
        transactions_.Remove(transaction);
        return Failure(request, ServerCode::UnknownTransaction, "the database rolled it back");
    }
    // Another worker may acquire or end the transaction as soon as it is released, so neither it
    // nor its connection may be used after this; the id below is a local copy.
    transactions_.Release(transaction, Clock::now());
    answer.header.transactionId.Set(id);
    return answer;
}

// Serves commit, rollback, close cursor and cancel in two steps: the waiting answers of the id are
// dropped, then an open transaction of that id is ended.
Answer RequestHandler::EndTransaction(const Request& request, WorkerDatabase& database) {
    const MessageHeader& header = request.header;
    const std::string id(header.transactionId.View());
    // No id: nothing is open, the end has nothing to do.
    if (id.empty()) return Reply(request, 0, AnswerBody::ErrorBody(0, ""));
    const std::string user(header.userName.View());
    // Whatever the kind, the client asks for no further package of that id: the
    // answers still waiting under it are taken off their queues.
    bool cursorFound = false;
    std::vector<PendingAnswer> dropped;
    // If the cursor file cannot be opened, cursorFound stays false and the end of the transaction
    // is still carried out.
    if (std::optional<CursorTable> cursors = Cursors(database))
        dropped = cursors->Drop(id, header.loginNumber, user, &cursorFound);
    // The dropped answers are attached whatever the outcome, as their records are already marked:
    // even a failed commit has the old packages taken off their queues.
    Answer answer = EndOpenTransaction(request, id, user, cursorFound);
    answer.dropped = std::move(dropped);
    return answer;
}

// cursorFound makes an id without a transaction acceptable for a commit or rollback. A commit that
// names the cursor id of a packaged answer gets 0, while one with an id found nowhere gets
// UnknownTransaction.
Answer RequestHandler::EndOpenTransaction(const Request& request, const std::string& id, const std::string& user,
                                          bool cursorFound) {
    const MessageHeader& header = request.header;
    Transactions::Transaction* transaction = nullptr;
    switch (transactions_.Acquire(id, header.loginNumber, user, &transaction)) {
    case Transactions::AcquireResult::Acquired: break;
    case Transactions::AcquireResult::Unknown:
        // Close cursor and cancel only release what is pending; an unknown id leaves
        // nothing to release, and a cursor id names no transaction to end. Commit and
        // rollback must otherwise name an open transaction.
        if (cursorFound || header.requestKind == kKindCloseCursor || header.requestKind == kKindCancel)
            return Reply(request, 0, AnswerBody::ErrorBody(0, ""));
        return Failure(request, ServerCode::UnknownTransaction, id);
    case Transactions::AcquireResult::Busy: return Failure(request, ServerCode::TransactionBusy, id);
    }
    // The transaction, with its write turn, goes once committed or rolled back.
    const std::unique_ptr<Transactions::Transaction> ended = transactions_.Remove(transaction);
    DatabaseConnection* connection = ended->connection.get();
    if (header.requestKind == kKindCommit) {
        // A failed commit ends the transaction as well: the work is rolled back and the id is no
        // longer known, so the client cannot repeat the commit.
        if (!connection->Commit()) {
            const std::string error = connection->LastError();
            connection->Rollback();
            return Failure(request, ServerCode::DatabaseFailure, error);
        }
    } else {
        // Rollback, cancel, and close cursor: after a close cursor the client forgets
        // the transaction id, so nothing could ever commit the transaction.
        connection->Rollback();
    }
    return Reply(request, 0, AnswerBody::ErrorBody(0, ""));
}

// Does the commit that RunOutside postponed, and only if the answer was sent; otherwise the work
// is undone and the result is false. Answers without commitAfterSending return true at once and
// leave the connection alone.
bool RequestHandler::FinishAnswer(const Answer& answer, WorkerDatabase& database, bool sent) {
    if (!answer.commitAfterSending || !database.connection) return true;
    DatabaseConnection& connection = *database.connection;
    if (sent && connection.Commit()) return true;
    connection.Rollback();
    return false;
}

// Rolls back idle transactions first, which needs no file, then clears up sessions and the
// transactions whose login has ended. It uses a database set of its own, apart from those the
// workers pass in.
void RequestHandler::Housekeeping(Clock::duration transactionIdle) {
    transactions_.RollbackIdle(Clock::now(), transactionIdle);
    std::optional<SessionTable> sessions = Sessions(housekeepingDatabase_);
    // Without the session file no login can be shown to have ended, so their transactions are left
    // alone.
    if (!sessions) return;
    const SessionTable::Clock::time_point now = SessionTable::Clock::now();
    sessions->ExpireIdle(now);
    // A login that ended elsewhere (logged out through another server of the data
    // file, or expired) leaves transactions here that its client can never end.
    for (const auto& [login, user] : transactions_.Owners()) {
        // Login number 0 has no session to be live, so where it is accepted its transactions must
        // not be taken for those of an ended login.
        const bool withoutLogin = login == 0 && settings_.acceptWithoutLogin;
        if (!withoutLogin && !sessions->Live(login, user, now)) transactions_.RollbackLogin(login, user);
    }
}

void RequestHandler::Stop() {
    // Set before the rollback, so that requests reaching Serve from now on are refused and open no
    // new transaction. Programs already running see the same flag through their context.
    stopping_.store(true);
    transactions_.RollbackAll();
}

}  // namespace terv::server
