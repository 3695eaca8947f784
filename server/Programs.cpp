#include "server/Programs.h"

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "server/AnswerBody.h"
#include "server/PubSub.h"
#include "server/ServerCodes.h"

namespace terv::server {
namespace {

ProgramResult Failure(ServerCode code, std::string_view detail = {}) {
    std::string message = ServerCodeText(code);
    if (!detail.empty()) message += std::string(": ") + std::string(detail);
    return {ToInt(code), AnswerBody::ErrorBody(ToInt(code), message)};
}

// An answer body that opens with the success pairs.
AnswerBody SuccessBody() {
    AnswerBody body;
    body.Add("_ERRNO", 0);
    body.Add("_ERRMSG", "");
    return body;
}

ProgramResult DatabaseFailure(DatabaseConnection& database) {
    return Failure(ServerCode::DatabaseFailure, database.LastError());
}

// echo: the request's own pairs, behind the success pairs.
ProgramResult Echo(ProgramContext& context) {
    AnswerBody body = SuccessBody();
    body.AddRaw(context.parameters.Body());
    return {0, body.TakeText()};
}

// fail: "errno" (a code that fits the 6-digit return code, -99999 to 999999) and
// "errmsg" become "_ERRNO", "_ERRMSG" and the return code.
ProgramResult Fail(ProgramContext& context) {
    const auto number = context.parameters.GetInteger("errno", -99999, 999999);
    if (!number) return Failure(ServerCode::BadParameter, "errno must be a number from -99999 to 999999");
    AnswerBody body;
    body.Add("_ERRNO", *number);
    body.Add("_ERRMSG", context.parameters.Get("errmsg").value_or(""));
    return {static_cast<int>(*number), body.TakeText()};
}

// sleep: waits "ms" milliseconds (0 to 60000), then answers "slept".
ProgramResult Sleep(ProgramContext& context) {
    const auto milliseconds = context.parameters.GetInteger("ms", 0, kLargestSleepMilliseconds);
    if (!milliseconds) return Failure(ServerCode::BadParameter, "ms must be a number from 0 to 60000");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(*milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (context.stopping.load()) return Failure(ServerCode::ServerStopping);
        const auto left = end - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    AnswerBody body = SuccessBody();
    body.Add("slept", *milliseconds);
    return {0, body.TakeText()};
}

// rows: one result set "name" (default ROWS) of "rows" rows and "cols" columns
// c1..cN; the cell of row r, column c is "r<r>c<c>".
ProgramResult Rows(ProgramContext& context) {
    const auto rows = context.parameters.GetInteger("rows", 0, kLargestRowCount);
    const auto columns = context.parameters.GetInteger("cols", 1, kLargestColumnCount);
    if (!rows || !columns) return Failure(ServerCode::BadParameter, "rows 0 to 1000000, cols 1 to 100");
    if (*rows * *columns > kLargestCellCount) return Failure(ServerCode::BadParameter, "more than 2000000 cells");
    const std::string name = context.parameters.Get("name").value_or("ROWS");
    std::vector<std::string> names;
    for (long long c = 1; c <= *columns; ++c) names.push_back("c" + std::to_string(c));
    AnswerBody body = SuccessBody();
    if (!body.BeginResultSet(name, names)) return Failure(ServerCode::BadParameter, "name holds ';'");
    std::vector<std::string> cells(static_cast<std::size_t>(*columns));
    for (long long r = 1; r <= *rows; ++r) {
        for (long long c = 1; c <= *columns; ++c)
            cells[static_cast<std::size_t>(c - 1)] = "r" + std::to_string(r) + "c" + std::to_string(c);
        body.AddRow(cells);
    }
    body.Finish();
    return {0, body.TakeText()};
}

// blob: one value "blob" of "size" characters (0 to 16 MiB), the letters A to Z over
// and over, so that its bytes travel unescaped.
ProgramResult Blob(ProgramContext& context) {
    const auto size = context.parameters.GetInteger("size", 0, kLargestBlobSize);
    if (!size) return Failure(ServerCode::BadParameter, "size must be a number from 0 to 16777216");
    std::string value(static_cast<std::size_t>(*size), 'A');
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('A' + i % 26);
    AnswerBody body = SuccessBody();
    body.Add("blob", value);
    return {0, body.TakeText()};
}

std::optional<std::string> AccountName(const RequestParameters& parameters, std::string_view key) {
    std::optional<std::string> name = parameters.Get(key);
    if (!name || name->empty() || name->size() > kLargestAccountNameLength) return std::nullopt;
    return name;
}

// The balance of an account: none when the account does not exist; *failed on a
// database error.
std::optional<long long> ReadBalance(DatabaseConnection& database, const std::string& account, bool* failed) {
    *failed = false;
    std::optional<Statement> select = database.Prepare("SELECT balance FROM account WHERE name = ?1");
    if (!select || !select->Bind(1, account)) {
        *failed = true;
        return std::nullopt;
    }
    switch (select->Next()) {
    case Statement::Step::Row: return select->ColumnInteger(1);
    case Statement::Step::Done: return std::nullopt;
    case Statement::Step::Error: break;
    }
    *failed = true;
    return std::nullopt;
}

bool ChangeBalance(DatabaseConnection& database, const std::string& account, long long delta) {
    std::optional<Statement> update = database.Prepare("UPDATE account SET balance = balance + ?1 WHERE name = ?2");
    return update && update->Bind(1, delta) && update->Bind(2, account) && update->Next() == Statement::Step::Done &&
           database.Changes() == 1;
}

ProgramResult BalanceAnswer(const std::string& account, long long balance) {
    AnswerBody body = SuccessBody();
    body.Add("account", account);
    body.Add("balance", balance);
    return {0, body.TakeText()};
}

// open: a new account "account" holding "initial" (default 0).
ProgramResult OpenAccount(ProgramContext& context) {
    DatabaseConnection& database = *context.database;
    const auto account = AccountName(context.parameters, "account");
    if (!account) return Failure(ServerCode::BadParameter, "account must have 1 to 64 characters");
    long long initial = 0;
    if (context.parameters.Get("initial")) {
        const auto value = context.parameters.GetInteger("initial", 0, kLargestBalance);
        if (!value) return Failure(ServerCode::BadParameter, "initial must be a number from 0 to 10^15");
        initial = *value;
    }
    bool failed = false;
    if (ReadBalance(database, *account, &failed)) return Failure(ServerCode::AccountExists, *account);
    if (failed) return DatabaseFailure(database);
    std::optional<Statement> insert = database.Prepare("INSERT INTO account (name, balance) VALUES (?1, ?2)");
    if (!insert || !insert->Bind(1, *account) || !insert->Bind(2, initial) || insert->Next() != Statement::Step::Done)
        return DatabaseFailure(database);
    return BalanceAnswer(*account, initial);
}

// deposit: adds "amount" (1 to 10^12) to "account".
ProgramResult Deposit(ProgramContext& context) {
    DatabaseConnection& database = *context.database;
    const auto account = AccountName(context.parameters, "account");
    const auto amount = context.parameters.GetInteger("amount", 1, kLargestAmount);
    if (!account || !amount) return Failure(ServerCode::BadParameter, "account, and amount from 1 to 10^12");
    bool failed = false;
    const auto balance = ReadBalance(database, *account, &failed);
    if (failed) return DatabaseFailure(database);
    if (!balance) return Failure(ServerCode::NoSuchAccount, *account);
    if (*balance > kLargestBalance - *amount) return Failure(ServerCode::BadParameter, "balance would exceed 10^15");
    if (!ChangeBalance(database, *account, *amount)) return DatabaseFailure(database);
    return BalanceAnswer(*account, *balance + *amount);
}

// transfer: moves "amount" from "from" to "to". It credits first and debits second,
// so that a short balance fails after work was done and the handler's rollback
// undoes the credit.
ProgramResult Transfer(ProgramContext& context) {
    DatabaseConnection& database = *context.database;
    const auto from = AccountName(context.parameters, "from");
    const auto to = AccountName(context.parameters, "to");
    const auto amount = context.parameters.GetInteger("amount", 1, kLargestAmount);
    if (!from || !to || !amount) return Failure(ServerCode::BadParameter, "from, to, and amount from 1 to 10^12");
    if (*from == *to) return Failure(ServerCode::BadParameter, "from and to are the same account");
    bool failed = false;
    const auto fromBalance = ReadBalance(database, *from, &failed);
    if (failed) return DatabaseFailure(database);
    if (!fromBalance) return Failure(ServerCode::NoSuchAccount, *from);
    const auto toBalance = ReadBalance(database, *to, &failed);
    if (failed) return DatabaseFailure(database);
    if (!toBalance) return Failure(ServerCode::NoSuchAccount, *to);
    if (*toBalance > kLargestBalance - *amount) return Failure(ServerCode::BadParameter, "balance would exceed 10^15");
    if (!ChangeBalance(database, *to, *amount)) return DatabaseFailure(database);
    if (*fromBalance < *amount) return Failure(ServerCode::InsufficientFunds, *from);
    if (!ChangeBalance(database, *from, -*amount)) return DatabaseFailure(database);
    AnswerBody body = SuccessBody();
    body.Add("from", *from);
    body.Add("to", *to);
    body.Add("frombal", *fromBalance - *amount);
    body.Add("tobal", *toBalance + *amount);
    return {0, body.TakeText()};
}

// balance: the balance of "account".
ProgramResult Balance(ProgramContext& context) {
    DatabaseConnection& database = *context.database;
    const auto account = AccountName(context.parameters, "account");
    if (!account) return Failure(ServerCode::BadParameter, "account must have 1 to 64 characters");
    bool failed = false;
    const auto balance = ReadBalance(database, *account, &failed);
    if (failed) return DatabaseFailure(database);
    if (!balance) return Failure(ServerCode::NoSuchAccount, *account);
    return BalanceAnswer(*account, *balance);
}

constexpr std::array kPrograms{
    Program{"echo", DatabaseUse::None, Echo},         Program{"fail", DatabaseUse::None, Fail},
    Program{"sleep", DatabaseUse::None, Sleep},       Program{"rows", DatabaseUse::None, Rows},
    Program{"blob", DatabaseUse::None, Blob},         Program{"open", DatabaseUse::Writes, OpenAccount},
    Program{"deposit", DatabaseUse::Writes, Deposit}, Program{"transfer", DatabaseUse::Writes, Transfer},
    Program{"balance", DatabaseUse::Reads, Balance},  Program{"system", DatabaseUse::Writes, RunSystem},
};

}  // namespace

const Program* FindProgram(std::string_view name) {
    for (const Program& program : kPrograms)
        if (name == program.name) return &program;
    return nullptr;
}

}  // namespace terv::server
