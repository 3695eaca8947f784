#include "server/RequestHandler.h"

#include "server/AnswerBody.h"
#include "server/RequestParameters.h"

namespace terv::server {

RequestHandler::RequestHandler(HandlerSettings settings, Credentials credentials)
    : settings_(std::move(settings)),
      credentials_(std::move(credentials)),
      sessions_(Sessions::RandomFirstNumber(), settings_.maxSessions),
      transactions_(settings_.serverNumber) {}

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

Answer RequestHandler::Failure(const Request& request, ServerCode code, std::string_view detail) {
    std::string message = ServerCodeText(code);
    if (!detail.empty()) message += std::string(": ") + std::string(detail);
    return Reply(request, ToInt(code), AnswerBody::ErrorBody(ToInt(code), message));
}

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

Answer RequestHandler::Handle(const Request& request, WorkerDatabase& database) {
    const MessageHeader& header = request.header;
    if (stopping_.load()) return Failure(request, ServerCode::ServerStopping);
    if (!credentials_.Check(header.userName.View(), header.password.View()))
        return Failure(request, ServerCode::WrongCredentials);
    if (header.requestKind == kKindLogin) return Login(request);

    const bool withoutLogin = header.loginNumber == 0 && settings_.acceptWithoutLogin;
    if (!withoutLogin && !sessions_.Touch(header.loginNumber, header.userName.View(), Clock::now()))
        return Failure(request, ServerCode::NotLoggedIn);

    switch (header.requestKind) {
    case kKindLogout: return Logout(request);
    case kKindCall: return Call(request, database);
    case kKindCloseCursor:
    case kKindCommit:
    case kKindRollback:
    case kKindCancel: return EndTransaction(request);
    default: return Failure(request, ServerCode::UnknownRequestKind);
    }
}

Answer RequestHandler::Login(const Request& request) {
    const int number = static_cast<int>(sessions_.Login(request.header.userName.View(), Clock::now()));
    if (number == 0) return Failure(request, ServerCode::TooManySessions);
    Answer answer = Reply(request, 0, AnswerBody::ErrorBody(0, ""));
    answer.header.loginNumber = number;
    return answer;
}

Answer RequestHandler::Logout(const Request& request) {
    const MessageHeader& header = request.header;
    const std::string user(header.userName.View());
    if (header.loginNumber != 0) sessions_.Logout(header.loginNumber, user);
    // The session's open transactions can never be ended by their client now.
    transactions_.RollbackLogin(header.loginNumber, user);
    Answer answer = Reply(request, 0, AnswerBody::ErrorBody(0, ""));
    answer.header.loginNumber = 0;
    return answer;
}

Answer RequestHandler::Call(const Request& request, WorkerDatabase& database) {
    const Program* program = FindProgram(request.header.programName.View());
    if (program == nullptr) return Failure(request, ServerCode::UnknownProgram, request.header.programName.View());
    switch (request.header.transactionState & ~kStateSendOnly) {
    case kStateNone: return RunOutside(request, *program, database);
    case kStateFirstCall: return RunFirstCall(request, *program);
    case kStateInside: return RunInside(request, *program);
    default: return Failure(request, ServerCode::UnknownRequestKind);
    }
}

namespace {

ProgramResult RunProgram(const Program& program, const Request& request, DatabaseConnection* database,
                         const std::atomic<bool>& stopping, const Credentials& credentials) {
    const RequestParameters parameters(request.body);
    ProgramContext context{parameters, program.database != DatabaseUse::None ? database : nullptr, stopping};
    context.userName = request.header.userName.View();
    context.messageId = request.messageId;
    context.credentials = &credentials;
    context.insideTransaction = (request.header.transactionState & ~kStateSendOnly) != kStateNone;
    return program.run(context);
}

}  // namespace

Answer RequestHandler::RunOutside(const Request& request, const Program& program, WorkerDatabase& database) {
    if (program.database == DatabaseUse::None) {
        ProgramResult result = RunProgram(program, request, nullptr, stopping_, credentials_);
        return Reply(request, result.returnCode, std::move(result.body));
    }
    if (!database.connection) {
        std::string error;
        database.connection = OpenConnection(&error);
        if (!database.connection) return Failure(request, ServerCode::DatabaseFailure, error);
    }
    DatabaseConnection& connection = *database.connection;
    const bool begun = program.database == DatabaseUse::Reads ? connection.BeginRead() : connection.Begin();
    if (!begun) return Failure(request, ServerCode::DatabaseFailure, connection.LastError());
    ProgramResult result = RunProgram(program, request, &connection, stopping_, credentials_);
    if (result.returnCode != 0) {
        connection.Rollback();
        return Reply(request, result.returnCode, std::move(result.body));
    }
    if (result.commitAfterAnswer) {
        Answer answer = Reply(request, 0, std::move(result.body));
        answer.commitAfterSending = true;
        return answer;
    }
    if (!connection.Commit()) {
        const std::string error = connection.LastError();
        connection.Rollback();
        return Failure(request, ServerCode::DatabaseFailure, error);
    }
    Answer answer = Reply(request, 0, std::move(result.body));
    answer.deliveries = std::move(result.deliveries);
    return answer;
}

Answer RequestHandler::RunFirstCall(const Request& request, const Program& program) {
    std::string error;
    std::unique_ptr<DatabaseConnection> connection = OpenConnection(&error);
    if (!connection) return Failure(request, ServerCode::DatabaseFailure, error);
    if (!connection->Begin()) return Failure(request, ServerCode::DatabaseFailure, connection->LastError());
    ProgramResult result = RunProgram(program, request, connection.get(), stopping_, credentials_);
    if (result.returnCode != 0) {
        // The client keeps no id after a failed first call: nothing could continue it.
        connection->Rollback();
        return Reply(request, result.returnCode, std::move(result.body));
    }
    const std::string user(request.header.userName.View());
    const std::string id = transactions_.Add(request.header.loginNumber, user, std::move(connection), Clock::now());
    Answer answer = Reply(request, 0, std::move(result.body));
    answer.header.transactionId.Set(id);
    return answer;
}

Answer RequestHandler::RunInside(const Request& request, const Program& program) {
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
    if (!connection.Savepoint()) {
        answer = Failure(request, ServerCode::DatabaseFailure, connection.LastError());
    } else {
        ProgramResult result = RunProgram(program, request, &connection, stopping_, credentials_);
        // A failed call undoes its own work only; the transaction stays open.
        const bool kept = result.returnCode == 0 ? connection.ReleaseSavepoint() : connection.RollbackToSavepoint();
        answer = kept ? Reply(request, result.returnCode, std::move(result.body))
                      : Failure(request, ServerCode::DatabaseFailure, connection.LastError());
    }
    if (!connection.InTransaction()) {
        // The database ended the transaction itself (disk full, I/O error): drop it.
        transactions_.Remove(transaction);
        return Failure(request, ServerCode::UnknownTransaction, "the database rolled it back");
    }
    transactions_.Release(transaction, Clock::now());
    answer.header.transactionId.Set(id);
    return answer;
}

Answer RequestHandler::EndTransaction(const Request& request) {
    const MessageHeader& header = request.header;
    const std::string id(header.transactionId.View());
    // No id: nothing is open, the end has nothing to do.
    if (id.empty()) return Reply(request, 0, AnswerBody::ErrorBody(0, ""));
    const std::string user(header.userName.View());
    Transactions::Transaction* transaction = nullptr;
    switch (transactions_.Acquire(id, header.loginNumber, user, &transaction)) {
    case Transactions::AcquireResult::Acquired: break;
    case Transactions::AcquireResult::Unknown:
        // Close cursor and cancel only release what is pending; an unknown id leaves
        // nothing to release. Commit and rollback must name an open transaction.
        if (header.requestKind == kKindCloseCursor || header.requestKind == kKindCancel)
            return Reply(request, 0, AnswerBody::ErrorBody(0, ""));
        return Failure(request, ServerCode::UnknownTransaction, id);
    case Transactions::AcquireResult::Busy: return Failure(request, ServerCode::TransactionBusy, id);
    }
    std::unique_ptr<DatabaseConnection> connection = transactions_.Remove(transaction);
    if (header.requestKind == kKindCommit) {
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

bool RequestHandler::FinishAnswer(const Answer& answer, WorkerDatabase& database, bool sent) {
    if (!answer.commitAfterSending || !database.connection) return true;
    DatabaseConnection& connection = *database.connection;
    if (sent && connection.Commit()) return true;
    connection.Rollback();
    return false;
}

void RequestHandler::Housekeeping(Clock::duration transactionIdle, Clock::duration sessionIdle) {
    const Clock::time_point now = Clock::now();
    transactions_.RollbackIdle(now, transactionIdle);
    sessions_.ExpireIdle(now, sessionIdle);
}

void RequestHandler::Stop() {
    stopping_.store(true);
    transactions_.RollbackAll();
}

}  // namespace terv::server
