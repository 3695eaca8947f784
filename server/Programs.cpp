/*
 * Holds the built-in programs that a request can name and the table that finds them. FindProgram
 * gives an entry whose function reads and checks its parameters from the context and returns a
 * return code, an answer body and, for separate packages, their texts. Refusals made here go
 * through Failure, which puts one code into both the result and the body. The account programs
 * work on the context's connection and neither begin nor end a transaction themselves, so undoing
 * partial work is left to the caller, and Transfer depends on that.
 */
#include "server/Programs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "server/AnswerBody.h"
#include "server/PubSub.h"
#include "server/RequestTables.h"
#include "server/ServerCodes.h"

namespace terv::server {
namespace {

// The body is made afresh from the code that goes into the result, so the two agree and pairs a
// program had already gathered are dropped. A detail follows the code's text after a colon.
ProgramResult Failure(ServerCode code, std::string_view detail = {}) {
    std::string message = ServerCodeText(code);
    if (!detail.empty()) message += std::string(": ") + std::string(detail);
    return {ToInt(code), AnswerBody::ErrorBody(ToInt(code), message), {}};
}

// An answer body that opens with the success pairs.
AnswerBody SuccessBody() {
    AnswerBody body;
    body.Add("_ERRNO", 0);
    body.Add("_ERRMSG", "");
    return body;
}

// To be called right after the step that failed: a later statement on the connection, such as a
// rollback, would replace the reason that LastError gives.
ProgramResult DatabaseFailure(DatabaseConnection& database) {
    return Failure(ServerCode::DatabaseFailure, database.LastError());
}

// echo: the request's own pairs, behind the success pairs.
ProgramResult Echo(ProgramContext& context) {
    AnswerBody body = SuccessBody();
    body.AddRaw(context.parameters.Body());
    return {0, body.TakeText(), {}};
}

// fail: "errno" (a code that fits the 6-digit return code, -99999 to 999999) and
// "errmsg" become "_ERRNO", "_ERRMSG" and the return code.
ProgramResult Fail(ProgramContext& context) {
    const auto number = context.parameters.GetInteger("errno", -99999, 999999);
    if (!number) return Failure(ServerCode::BadParameter, "errno must be a number from -99999 to 999999");
    AnswerBody body;
    body.Add("_ERRNO", *number);
    body.Add("_ERRMSG", context.parameters.Get("errmsg").value_or(""));
    return {static_cast<int>(*number), body.TakeText(), {}};
}

// sleep: waits "ms" milliseconds (0 to 60000), then answers "slept".
ProgramResult Sleep(ProgramContext& context) {
    const auto milliseconds = context.parameters.GetInteger("ms", 0, kLargestSleepMilliseconds);
    if (!milliseconds) return Failure(ServerCode::BadParameter, "ms must be a number from 0 to 60000");
    // The steady clock keeps a change of the system time from shortening or prolonging the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(*milliseconds);
    // Waits in slices of at most 20 ms and looks at the stopping flag before each, so a stopping
    // server is held up by about one slice and not by up to a minute. For ms=50 the slices are 20,
    // 20 and about 10; ms=0 skips the loop.
    while (std::chrono::steady_clock::now() < end) {
        if (context.stopping.load()) return Failure(ServerCode::ServerStopping);
        const auto left = end - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    AnswerBody body = SuccessBody();
    body.Add("slept", *milliseconds);
    return {0, body.TakeText(), {}};
}

// rows: "sets" result sets (1 to 100, default 1) of "rows" rows and "cols" columns
// c1..cN each, named "name" (default ROWS), or name1, name2 ... when there are several;
// row numbers run on across the result sets and the cell of row r, column c is "r<r>c<c>".
ProgramResult Rows(ProgramContext& context) {
    const auto rows = context.parameters.GetInteger("rows", 0, kLargestRowCount);
    const auto columns = context.parameters.GetInteger("cols", 1, kLargestColumnCount);
    // Presence is tested apart from the number, so an absent sets means 1 while a present one that
    // is out of range is refused instead of being replaced by the default.
    const auto sets =
        context.parameters.Get("sets") ? context.parameters.GetInteger("sets", 1, kLargestResultSetCount) : 1;
    if (!rows || !columns || !sets)
        return Failure(ServerCode::BadParameter, "rows 0 to 1000000, cols 1 to 100, sets 1 to 100");
    // The range checks above keep this product at 10^10 or less, far from overflowing a long long.
    // 1000000 rows of 2 columns in one set make exactly 2000000 cells and pass; a third column is
    // refused.
    if (*rows * *columns * *sets > kLargestCellCount)
        return Failure(ServerCode::BadParameter, "more than 2000000 cells");
    const std::string name = context.parameters.Get("name").value_or("ROWS");
    std::vector<std::string> names;
    for (long long c = 1; c <= *columns; ++c) names.push_back("c" + std::to_string(c));
    AnswerBody body = SuccessBody();
    std::vector<std::string> cells(static_cast<std::size_t>(*columns));
    // Declared outside both loops so that numbering runs on: with rows=3 and sets=2 the second set
    // starts at row 4 and its first cell is r4c1. The cell limit keeps the number small enough for
    // the cast to int below.
    long long row = 1;
    for (long long set = 1; set <= *sets; ++set) {
        const std::string setName = *sets == 1 ? name : name + std::to_string(set);
        if (!body.BeginResultSet(setName, names, static_cast<int>(row)))
            return Failure(ServerCode::BadParameter, "name holds ';'");
        for (long long r = 0; r < *rows; ++r, ++row) {
            for (long long c = 1; c <= *columns; ++c)
                cells[static_cast<std::size_t>(c - 1)] = "r" + std::to_string(row) + "c" + std::to_string(c);
            body.AddRow(cells);
        }
    }
    body.Finish();
    return {0, body.TakeText(), {}};
}

// tables: every request table as a result set of the same name, columns, row numbers
// and cells; byte cells go back as byte cells.
ProgramResult Tables(ProgramContext& context) {
    std::string error;
    const std::optional<RequestTables> tables = ReadRequestTables(context.parameters.Body(), &error);
    if (!tables) return Failure(ServerCode::BadParameter, error);
    AnswerBody body = SuccessBody();
    std::vector<std::string> cells;
    std::vector<std::size_t> byteColumns;
    for (const RequestTable& table : tables->tables) {
        if (!body.BeginResultSet(table.name, table.columnCount, table.columnNames, table.firstRow))
            return Failure(ServerCode::BadParameter, "a table name holds ';'");
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            const std::vector<TableCell>& row = table.rows[r];
            const std::string rowNumber = std::to_string(table.firstRow + static_cast<long long>(r));
            cells.assign(row.size(), std::string());
            byteColumns.clear();
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (!row[c].isBytes) {
                    cells[c] = row[c].value;
                    continue;
                }
                // The cell holds a key in place of the bytes, which follow under that key once the
                // row is added. The column in it counts from 1, so the byte cell at index 2 of row
                // 7 becomes _BLOB_7_3, while byteColumns keeps the index 2.
                cells[c] = "_BLOB_" + rowNumber + "_" + std::to_string(c + 1);
                byteColumns.push_back(c);
            }
            body.AddRow(cells);
            for (const std::size_t c : byteColumns) body.AddBytes(cells[c], row[c].value);
        }
    }
    body.Finish();
    return {0, body.TakeText(), {}};
}

// packages: the request values "1", "2", ... (at least "1"), each sent unchanged as
// one package of the answer.
ProgramResult Packages(ProgramContext& context) {
    std::vector<std::string> packages;
    for (int number = 1; number <= kLargestPackageCount; ++number) {
        std::optional<std::string> package = context.parameters.Get(std::to_string(number));
        // The first missing number ends the list: with the values 1, 2 and 4 only two packages go
        // out. Numbers above kLargestPackageCount are not looked at.
        if (!package) break;
        packages.push_back(std::move(*package));
    }
    if (packages.empty()) return Failure(ServerCode::BadParameter, "the package texts go as the values 1, 2, ...");
    return {0, {}, std::move(packages)};
}

// blob: one value "blob" of "size" characters (0 to 16 MiB), the letters A to Z over
// and over, so that its bytes travel unescaped.
ProgramResult Blob(ProgramContext& context) {
    const auto size = context.parameters.GetInteger("size", 0, kLargestBlobSize);
    if (!size) return Failure(ServerCode::BadParameter, "size must be a number from 0 to 16777216");
    // One alphabet, then the text copied onto its own end, doubling each time.
    std::string value(static_cast<std::size_t>(*size), 'A');
    for (std::size_t i = 0; i < value.size() && i < 26; ++i) value[i] = static_cast<char>('A' + i);
    // The first filled bytes are already right, and filled stays a multiple of 26, so a copy from
    // the start goes on with the letter A in step. For size 100 the loop copies 26 bytes (52
    // filled) and then the last 48. No copy is longer than filled, so source and target do not
    // overlap, as memcpy requires.
    for (std::size_t filled = 26; filled < value.size(); filled *= 2)
        std::memcpy(value.data() + filled, value.data(), std::min(filled, value.size() - filled));
    AnswerBody body = SuccessBody();
    body.Add("blob", value);
    return {0, body.TakeText(), {}};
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
    // No row on the first step means no such account. That is not an error, so *failed stays false
    // and callers can tell the two apart.
    case Statement::Step::Done: return std::nullopt;
    case Statement::Step::Error: break;
    }
    *failed = true;
    return std::nullopt;
}

// delta is negative for a debit. An UPDATE that matches no row also ends in Done, so the count of
// changed rows is what reveals a missing account; anything but exactly one row is a failure.
bool ChangeBalance(DatabaseConnection& database, const std::string& account, long long delta) {
    std::optional<Statement> update = database.Prepare("UPDATE account SET balance = balance + ?1 WHERE name = ?2");
    return update && update->Bind(1, delta) && update->Bind(2, account) && update->Next() == Statement::Step::Done &&
           database.Changes() == 1;
}

ProgramResult BalanceAnswer(const std::string& account, long long balance) {
    AnswerBody body = SuccessBody();
    body.Add("account", account);
    body.Add("balance", balance);
    return {0, body.TakeText(), {}};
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
    // Compared by subtraction, so the sum is not formed before it is known to fit. For an amount
    // of 10^12 the highest balance that passes is 999*10^12, which ends at 10^15 exactly.
    if (*balance > kLargestBalance - *amount) return Failure(ServerCode::BadParameter, "balance would exceed 10^15");
    if (!ChangeBalance(database, *account, *amount)) return DatabaseFailure(database);
    // Worked out from the balance read above, not read again. It matches the stored one only while
    // no other connection writes in between, which a write transaction around the program ensures.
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
    // Both balances are read before either update, so one account on both sides would give a wrong
    // answer: 100 with an amount of 30 would be reported as 70 and as 130.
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
    // The credit is already stored at this point. With 50 in from, 10 in to and an amount of 80,
    // to holds 90 until the caller rolls back, so a caller must not commit after this failure.
    if (*fromBalance < *amount) return Failure(ServerCode::InsufficientFunds, *from);
    if (!ChangeBalance(database, *from, -*amount)) return DatabaseFailure(database);
    AnswerBody body = SuccessBody();
    body.Add("from", *from);
    body.Add("to", *to);
    body.Add("frombal", *fromBalance - *amount);
    body.Add("tobal", *toBalance + *amount);
    return {0, body.TakeText(), {}};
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

// The second field tells the caller what database access a program needs. It has to match the
// code: the programs marked None do not touch context.database, while the account programs
// dereference it without a test. The array takes its size from the entries.
constexpr std::array kPrograms{
    Program{"echo", DatabaseUse::None, Echo},         Program{"fail", DatabaseUse::None, Fail},
    Program{"sleep", DatabaseUse::None, Sleep},       Program{"rows", DatabaseUse::None, Rows},
    Program{"blob", DatabaseUse::None, Blob},         Program{"open", DatabaseUse::Writes, OpenAccount},
    Program{"deposit", DatabaseUse::Writes, Deposit}, Program{"transfer", DatabaseUse::Writes, Transfer},
    Program{"balance", DatabaseUse::Reads, Balance},  Program{"tables", DatabaseUse::None, Tables},
    Program{"packages", DatabaseUse::None, Packages}, Program{"system", DatabaseUse::Writes, RunSystem},
};

}  // namespace

// Matches the whole name with case, so Echo is not found. The result points into a constant table
// and stays valid for the whole run; nullptr means an unknown program.
const Program* FindProgram(std::string_view name) {
    for (const Program& program : kPrograms)
        if (name == program.name) return &program;
    return nullptr;
}

// Fixed prose that adds to HelpText, whose entry for rows tells of one result set only. Limits
// given here, such as 100 sets, repeat constants that the programs check, so both have to change
// together.
std::string ProgramHelpText() {
    return R"(Result sets and packages:
  rows      also sets (1-100, default 1): that many result sets of rows rows each,
            named name1, name2 ... (ROWS1 ... without name) when more than one; row
            numbers run on across them (set 2 starts after set 1's last row); _TL
            lists columns:rows of each
  tables    every request table (_RS_n, rows _r, _EORS_n, byte cells _BLOB_r_c)
            back as a result set of the same name, columns, row numbers and cells,
            byte cells as byte cells, with _TL
  packages  the values 1, 2, ... sent unchanged, one package each
  package   a parameter of every program: at most this many body bytes per package
            (64-16777216, default 260368, what 8 answer chunks hold). A longer answer
            goes as several packages, cut between pairs (a byte value's pairs stay
            with the pair before them); every package after the first begins with
            &_ERRNO=0. The last chunk of each package but the last carries the batch
            mark 2, the answer's last chunk 1 (3 on an eighth chunk); sequence
            numbers run on across packages. All packages wait on the reply queue
            under the answer expiry; the header of a multi-package answer carries a
            transaction id (the open transaction's, or a cursor id C<server>-...);
            a close cursor (kind 4) or cancel (kind 11), like any end request, with
            that id takes the rest off the queue and answers _ERRNO=0 (on an open
            transaction it also rolls back, a commit commits). Cursors are kept in
            the file FILE.cursors beside --data FILE, so any tervd on the same data
            file can drop them. Send-only requests (state + 8) are answered like
            any other, under their own message id.
)";
}

}  // namespace terv::server
