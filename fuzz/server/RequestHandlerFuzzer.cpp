// tervd's request handling (RequestHandler and the parameter, table and program code
// it reads bodies with) on requests made from the input: any request kind and
// transaction state, login numbers and transaction ids the server gave or made up,
// right or wrong credentials, any program name and body. The server works on a real
// SQLite database file in a temporary folder, seeded by a login and an account made
// through real requests. Each answer must be a well-formed reply to its request; the
// transactions and logins an input opened are ended before the next input.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/FuzzInput.h"
#include "platform/tervcrypt/tervcrypt.h"
#include "server/RequestHandler.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using terv::fuzz::FuzzInput;
using terv::fuzz::Require;
using namespace terv::server;

constexpr const char* kUser = "fuzzer";
constexpr const char* kPassword = "secret";
constexpr int kMostRequests = 4;
// Programs by index; "sleep" is left out, since it only waits.
constexpr const char* kPrograms[] = {"echo", "fail",    "rows",     "blob",    "tables", "packages",
                                     "open", "deposit", "transfer", "balance", "system", "nosuch"};
constexpr std::size_t kProgramCount = sizeof kPrograms / sizeof kPrograms[0];
// A body with a longer run of digits is not run: numbers that large only make the
// generated answers slow, which the unit tests of the programs cover.
constexpr std::size_t kLongestDigitRun = 3;

std::string HeaderPassword(const char* user, const char* password) {
    char enciphered[33] = {};
    EncryptPassword(user, password, enciphered, 32);
    return std::string(enciphered, kEncipheredWidth);
}

struct Server {
    terv::test::TemporaryFolder folder{"terv-fuzz-handler"};
    std::unique_ptr<RequestHandler> handler;
    WorkerDatabase database;
    int seededLogin = 0;
};

Request MakeRequest(int kind, int state, int login, const std::string& program, std::string body,
                    const std::string& transactionId) {
    Request request;
    request.header.requestKind = kind;
    request.header.transactionState = state;
    request.header.loginNumber = login;
    request.header.userName.Set(kUser);
    request.header.password.Set(HeaderPassword(kUser, kPassword));
    request.header.programName.Set(program);
    request.header.transactionId.Set(transactionId);
    request.header.callTag.Set("fuzz-tag");
    request.body = std::move(body);
    request.messageId = "FUZZ00000000000000000001";
    request.replyQueue = "FUZZ.ANS";
    return request;
}

// The handler over its database, with a login and two accounts made by real requests.
void Seed(Server& server) {
    HandlerSettings settings;
    settings.databasePath = server.folder.File("data.db");
    settings.acceptWithoutLogin = true;
    settings.busyTimeoutMilliseconds = 50;
    settings.maxSessions = 1000;
    std::string error;
    std::optional<Credentials> credentials = Credentials::Parse(*MakeUsersLine(kUser, kPassword), &error);
    Require(credentials.has_value(), "the fuzzer's users text is read");
    server.handler = std::make_unique<RequestHandler>(settings, std::move(*credentials));
    const Answer login = server.handler->Handle(MakeRequest(kKindLogin, 0, 0, "", "", ""), server.database);
    Require(login.header.returnCode == 0, "the seeding login is taken");
    server.seededLogin = login.header.loginNumber;
    for (const char* account : {"account=A&initial=100", "account=B&initial=5"}) {
        const Answer opened =
            server.handler->Handle(MakeRequest(kKindCall, 0, server.seededLogin, "open", account, ""), server.database);
        Require(opened.header.returnCode == 0, "the seeding accounts are opened");
    }
}

Server& TheServer() {
    static Server server;
    if (!server.handler) Seed(server);
    return server;
}

bool DigitRunsShort(const std::string& body) {
    std::size_t run = 0;
    for (const char character : body) {
        run = character >= '0' && character <= '9' ? run + 1 : 0;
        if (run > kLongestDigitRun) return false;
    }
    return true;
}

std::string Text(std::span<const char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A request kind: the known ones mostly, any hex digit sometimes.
int RequestKindOf(std::uint8_t choice) {
    constexpr int kKinds[] = {kKindLogin, kKindLogout,      kKindCall,   kKindCall,     kKindCall,
                              kKindCall,  kKindCloseCursor, kKindCommit, kKindRollback, kKindCancel};
    constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];
    return choice % 16 < kKindCount ? kKinds[choice % 16] : choice % 16;
}

// The answer's promises, then what a worker does once it tried to send it.
void Finish(Server& server, const Request& request, const Answer& answer, bool sent, std::vector<int>& logins,
            std::vector<std::string>& transactionIds) {
    const int kind = request.header.requestKind;
    Require(answer.header.callTag.View() == request.header.callTag.View(), "the answer carries the call tag");
    Require(answer.header.programName.View() == request.header.programName.View(),
            "the answer carries the program name");
    Require(answer.header.transactionServerNumber == 1, "the answer carries the server's number");
    if (kind != kKindLogin && kind != kKindLogout)
        Require(answer.header.loginNumber == request.header.loginNumber,
                "the answer carries the request's login number");
    if (answer.recorded) {
        if (!sent || !server.handler->AnswerSent(*answer.recorded, server.database))
            server.handler->ForgetAnswer(*answer.recorded, server.database);
    }
    server.handler->FinishAnswer(answer, server.database, sent);
    if (kind == kKindLogin && answer.header.returnCode == 0) logins.push_back(answer.header.loginNumber);
    if (!answer.header.transactionId.Empty()) transactionIds.emplace_back(answer.header.transactionId.View());
}

// Serves the set-aside requests whose turn came; whether there was one.
bool ServeSetAside(Server& server, std::vector<int>& logins, std::vector<std::string>& transactionIds) {
    bool served = false;
    Request request;
    while (std::optional<Answer> answer = server.handler->ServeSetAside(server.database, &request)) {
        Finish(server, request, *answer, true, logins, transactionIds);
        served = true;
    }
    return served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Server& server = TheServer();
    FuzzInput input(data, size);
    std::vector<int> logins = {server.seededLogin};
    std::vector<std::string> transactionIds;
    for (int round = 0; round < kMostRequests && !input.Empty(); ++round) {
        const int kind = RequestKindOf(input.Byte());
        const int state = input.Byte() % 16;
        const std::uint8_t loginChoice = input.Byte();
        int login = 0;
        if (loginChoice % 4 == 1) login = logins[loginChoice / 4 % logins.size()];
        if (loginChoice % 4 == 2) login = static_cast<int>(input.Number16());
        const std::uint8_t programChoice = input.Byte();
        const std::string program =
            programChoice < 240 ? kPrograms[programChoice % kProgramCount] : Text(input.Bytes(programChoice - 240));
        const std::uint8_t idChoice = input.Byte();
        std::string transactionId;
        if (idChoice % 4 == 1 && !transactionIds.empty())
            transactionId = transactionIds[idChoice / 4 % transactionIds.size()];
        if (idChoice % 4 == 2) transactionId = Text(input.ShortBytes());
        const std::uint8_t bodyChoice = input.Byte();
        std::string body = bodyChoice < 200 ? Text(input.ShortBytes()) : Text(input.Bytes(input.Number16() % 8192));
        if (!DigitRunsShort(body)) break;
        Request request = MakeRequest(kind, state, login, program, std::move(body), transactionId);
        if (bodyChoice % 16 == 15) request.header.password.Set("wrong-secret");

        const Answer answer = server.handler->Handle(request, server.database);
        // A request that needs the write turn while a transaction holds it is set
        // aside; the handler answers it once the turn is free.
        if (!answer.setAside) Finish(server, request, answer, !input.Bit(), logins, transactionIds);
        ServeSetAside(server, logins, transactionIds);
    }
    // What this input opened ends, so that the next one finds the seeded state.
    for (std::size_t i = 1; i < logins.size(); ++i)
        server.handler->Handle(MakeRequest(kKindLogout, 0, logins[i], "", "", ""), server.database);
    // Requests set aside behind those transactions are served (and whatever they open
    // ends too) until none waits.
    do {
        server.handler->TransactionTable().RollbackAll();
    } while (ServeSetAside(server, logins, transactionIds));
    server.handler->TransactionTable().RollbackAll();
    return 0;
}
