// Whole client sessions against tervd's programs: through the in-process driver
// (tervinprocess.dll, no middleware), and through vmsgapi.dll against a tervd on the
// same SQLite queue file, publish/subscribe included. Each call goes through the
// exports resolved by name, as an application on Windows makes it.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Harness.h"

namespace terv::win32test {

namespace {

constexpr int kNoMessage = 2033;

// The exports a session uses, with the handle they work on.
class SessionCalls {
public:
    SessionCalls(Harness& harness, TERVCLI_HANDLE handle)
        : harness_(harness),
          handle_(handle),
          beginWrite_(harness.Get<decltype(&TERVCLI_BeginWrite)>("TERVCLI_BeginWrite")),
          setValue_(harness.Get<decltype(&TERVCLI_SetValue)>("TERVCLI_SetValue")),
          getValue_(harness.Get<decltype(&TERVCLI_GetValue)>("TERVCLI_GetValue")),
          call_(harness.Get<decltype(&TERVCLI_CallProgram)>("TERVCLI_CallProgram")),
          callAndCommit_(harness.Get<decltype(&TERVCLI_CallProgramAndCommit)>("TERVCLI_CallProgramAndCommit")),
          getColumn_(harness.Get<decltype(&TERVCLI_RsGetCol)>("TERVCLI_RsGetCol")) {}

    TERVCLI_HANDLE Handle() const { return handle_; }

    // Calls program with the pairs, committed at once unless commit is false.
    int Call(const char* program, const std::vector<std::pair<std::string, std::string>>& pairs, bool commit = true) {
        beginWrite_(handle_);
        for (const auto& [key, value] : pairs) setValue_(handle_, key.c_str(), value.c_str());
        return commit ? callAndCommit_(handle_, program) : call_(handle_, program);
    }
    std::string Value(const char* key) {
        std::vector<char> text(4096);
        const int result = getValue_(handle_, key, text.data(), static_cast<int>(text.size()) - 1);
        return result == 0 ? std::string(text.data()) : "<" + std::to_string(result) + ">";
    }
    std::string Cell(int column) {
        std::vector<char> text(24192);
        const int result = getColumn_(handle_, column, text.data());
        return result == 0 ? std::string(text.data()) : "<" + std::to_string(result) + ">";
    }
    std::string Body() { return harness_.Body(handle_); }

private:
    Harness& harness_;
    TERVCLI_HANDLE handle_;
    decltype(&TERVCLI_BeginWrite) beginWrite_;
    decltype(&TERVCLI_SetValue) setValue_;
    decltype(&TERVCLI_GetValue) getValue_;
    decltype(&TERVCLI_CallProgram) call_;
    decltype(&TERVCLI_CallProgramAndCommit) callAndCommit_;
    decltype(&TERVCLI_RsGetCol) getColumn_;
};

// Calls, a request table, result sets across packages (one read to its end, one
// closed half read), an asynchronous call collected after a synchronous one, and a
// transaction committed and one rolled back, on a handle connected to "BANK". account
// names the account the transactions use; it must not exist yet.
void RunSession(Harness& harness, TERVCLI_HANDLE handle, const std::string& route, const std::string& account) {
    const auto beginWrite = harness.Get<decltype(&TERVCLI_BeginWrite)>("TERVCLI_BeginWrite");
    const auto setValue = harness.Get<decltype(&TERVCLI_SetValue)>("TERVCLI_SetValue");
    const auto callAndCommit = harness.Get<decltype(&TERVCLI_CallProgramAndCommit)>("TERVCLI_CallProgramAndCommit");
    const auto create = harness.Get<decltype(&TERVCLI_RsCreate)>("TERVCLI_RsCreate");
    const auto addRow = harness.Get<decltype(&TERVCLI_RsAddRow)>("TERVCLI_RsAddRow");
    const auto setColumn = harness.Get<decltype(&TERVCLI_RsSetCol)>("TERVCLI_RsSetCol");
    const auto saveRow = harness.Get<decltype(&TERVCLI_RsSaveRow)>("TERVCLI_RsSaveRow");
    const auto open = harness.Get<decltype(&TERVCLI_RsOpen)>("TERVCLI_RsOpen");
    const auto fetch = harness.Get<decltype(&TERVCLI_RsFetchRow)>("TERVCLI_RsFetchRow");
    const auto close = harness.Get<decltype(&TERVCLI_RsClose)>("TERVCLI_RsClose");
    const auto callLater = harness.Get<decltype(&TERVCLI_ACallProgramAndCommit)>("TERVCLI_ACallProgramAndCommit");
    const auto getReply = harness.Get<decltype(&TERVCLI_GetReply)>("TERVCLI_GetReply");
    const auto commit = harness.Get<decltype(&TERVCLI_Commit)>("TERVCLI_Commit");
    const auto rollBack = harness.Get<decltype(&TERVCLI_RollBack)>("TERVCLI_RollBack");
    SessionCalls session(harness, handle);
    if (harness.MissingExports()) return;
    const std::string through = " through " + route;

    harness.Expect(session.Call("echo", {{"note", "50% A&B=X@Y"}}) == 0, "echo" + through + ": " + session.Body());
    harness.Expect(session.Value("note") == "50% A&B=X@Y", "echo gives its pair back" + through);

    // A request table, answered as a result set.
    beginWrite(handle);
    harness.Expect(create(handle, "ITEMS", 2, "code,qty") == 0, "RsCreate" + through);
    const char* cells[2][2] = {{"X1", "5"}, {"Y,Z", "7"}};
    for (const auto& row : cells) {
        const bool added = addRow(handle) == 0 && setColumn(handle, 1, row[0]) == 0 &&
                           setColumn(handle, 2, row[1]) == 0 && saveRow(handle) == 0;
        harness.Expect(added, std::string("a request table row ") + row[0] + through);
    }
    harness.Expect(callAndCommit(handle, "tables") == 0, "tables" + through + ": " + session.Body());
    harness.Expect(open(handle) == 0, "RsOpen of the tables answer" + through);
    std::string rows;
    while (fetch(handle) == 0) rows += session.Cell(1) + "|" + session.Cell(2) + ";";
    harness.Expect(rows == "X1|5;Y,Z|7;", "the request table comes back" + through + ": " + rows);

    // 2,000 rows in packages of about 2,000 bytes, read to the end.
    harness.Expect(session.Call("rows", {{"rows", "2000"}, {"cols", "3"}, {"package", "2000"}}) == 0,
                   "rows" + through + ": " + session.Body());
    harness.Expect(open(handle) == 0, "RsOpen of 2,000 rows" + through);
    int count = 0;
    bool cellsRight = true;
    while (fetch(handle) == 0) {
        ++count;
        cellsRight = cellsRight && session.Cell(3) == "r" + std::to_string(count) + "c3";
    }
    harness.Expect(count == 2000 && cellsRight,
                   "2,000 rows across packages read in order" + through + ": " + std::to_string(count));

    // One closed after 40 rows: the next call gets its own answer.
    harness.Expect(
        session.Call("rows", {{"rows", "2000"}, {"cols", "3"}, {"package", "2000"}}) == 0 && open(handle) == 0,
        "a second result set opens" + through);
    bool fetched = true;
    for (int row = 1; row <= 40; ++row) fetched = fetched && fetch(handle) == 0;
    harness.Expect(fetched && close(handle) == 0, "40 rows read, then RsClose" + through);
    harness.Expect(session.Call("echo", {{"after", "close"}}) == 0 && session.Value("after") == "close",
                   "a call after a result set closed half read gets its own answer" + through);

    // An asynchronous call, a synchronous one meanwhile, then the reply.
    MessageControl control = ZeroedRecord();
    beginWrite(handle);
    setValue(handle, "asked", "later");
    harness.Expect(callLater(handle, "echo", &control) == 0, "ACallProgramAndCommit" + through);
    harness.Expect(session.Call("echo", {{"asked", "now"}}) == 0 && session.Value("asked") == "now",
                   "a synchronous call while one is outstanding" + through);
    control.expiry = 10;
    harness.Expect(getReply(handle, &control) == 0, "GetReply" + through + ": " + session.Body());
    harness.Expect((control.flags & 1) == 1 && session.Value("asked") == "later",
                   "GetReply gives the asynchronous call's answer" + through);

    // A transaction committed and one rolled back.
    harness.Expect(session.Call("open", {{"account", account}, {"initial", "100"}}) == 0,
                   "open" + through + ": " + session.Body());
    const bool deposited = session.Call("deposit", {{"account", account}, {"amount", "10"}}, false) == 0 &&
                           session.Call("deposit", {{"account", account}, {"amount", "5"}}, false) == 0;
    harness.Expect(deposited && commit(handle) == 0, "two deposits committed" + through + ": " + session.Body());
    harness.Expect(session.Call("balance", {{"account", account}}) == 0 && session.Value("balance") == "115",
                   "the committed balance" + through + ": " + session.Value("balance"));
    harness.Expect(
        session.Call("deposit", {{"account", account}, {"amount", "25"}}, false) == 0 && rollBack(handle) == 0,
        "a deposit rolled back" + through + ": " + session.Body());
    harness.Expect(session.Call("balance", {{"account", account}}) == 0 && session.Value("balance") == "115",
                   "the balance after the rollback" + through + ": " + session.Value("balance"));
}

}  // namespace

void CheckInProcessSession(Harness& harness) {
    const auto setOption = harness.Get<decltype(&TERVCLI_SetOption)>("TERVCLI_SetOption");
    const auto setOptions = harness.Get<decltype(&TERVCLI_SetOptions)>("TERVCLI_SetOptions");
    const auto connect = harness.Get<decltype(&TERVCLI_ConnectServer)>("TERVCLI_ConnectServer");
    const auto disconnect = harness.Get<decltype(&TERVCLI_DisConnect)>("TERVCLI_DisConnect");
    if (harness.MissingExports()) return;
    // The driver beside the program; the data and users files in the fixture folder.
    DriverEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::strcpy(entry.driverName, "BANK");
    std::strcpy(entry.libraryPath, "tervinprocess.dll");
    std::strcpy(entry.factoryName, "InProcessDriverTable");
    std::strcpy(entry.openText, "data=bank.db;users=users");
    // A new handle on the driver, connected as tester; null when none is had.
    const auto connected = [&](const char* password) {
        TERVCLI_HANDLE handle = harness.NewHandle();
        if (handle == nullptr) return handle;
        // Client-made ids, so that replies and further packages can be collected.
        int clientIds = 0;
        harness.Expect(setOption(handle, TERVCLI_OPT_MIDDLEWARE_IDS, &clientIds) == 0 &&
                           setOptions(handle, TERVCLI_OPT_DRIVER_TABLE, &entry, sizeof entry) == 0,
                       "the in-process driver is set");
        // Loading the driver checks nobody; each request is checked.
        harness.Expect(connect(handle, "BANK", "tester", password) == 0, "ConnectServer loads tervinprocess.dll");
        return handle;
    };

    if (TERVCLI_HANDLE handle = connected("secret")) {
        RunSession(harness, handle, "the in-process driver", "A");
        harness.Expect(disconnect(handle) == 0, "DisConnect from the in-process driver");
        harness.CloseHandle(handle);
    }
    // The driver checks every request's password against the users file.
    if (TERVCLI_HANDLE handle = connected("wrong")) {
        SessionCalls session(harness, handle);
        harness.Expect(session.Call("open", {{"account", "Q"}, {"initial", "1"}}) != 0,
                       "a wrong password gets no program run: " + session.Body());
        harness.CloseHandle(handle);
    }
}

void CheckMiddlewareSession(Harness& harness) {
    const auto connect = harness.Get<decltype(&TERVCLI_ConnectServer)>("TERVCLI_ConnectServer");
    const auto disconnect = harness.Get<decltype(&TERVCLI_DisConnect)>("TERVCLI_DisConnect");
    if (harness.MissingExports()) return;
    harness.Expect(LoadLibraryA("vmsgapi.dll") != nullptr, "vmsgapi.dll loads");
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    harness.Expect(connect(handle, "BANK", "tester", "secret") == 0, "ConnectServer through vmsgapi.dll");
    RunSession(harness, handle, "vmsgapi.dll and tervd", "W");
    harness.Expect(disconnect(handle) == 0, "DisConnect through vmsgapi.dll");
    harness.CloseHandle(handle);
}

void CheckPublishSubscribe(Harness& harness) {
    const auto connect = harness.Get<decltype(&TERVCLI_ConnectServer)>("TERVCLI_ConnectServer");
    const auto subscribe = harness.Get<decltype(&TERVCLI_Subscribe)>("TERVCLI_Subscribe");
    const auto unsubscribe = harness.Get<decltype(&TERVCLI_Unsubscribe)>("TERVCLI_Unsubscribe");
    const auto registerPublisher = harness.Get<decltype(&TERVCLI_RegisterPublisher)>("TERVCLI_RegisterPublisher");
    const auto publish = harness.Get<decltype(&TERVCLI_Publish)>("TERVCLI_Publish");
    const auto receive = harness.Get<decltype(&TERVCLI_ReceivePublication)>("TERVCLI_ReceivePublication");
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE subscriber = harness.NewHandle();
    TERVCLI_HANDLE publisher = harness.NewHandle();
    if (subscriber == nullptr || publisher == nullptr) return;
    harness.Expect(
        connect(subscriber, "BANK", "tester", "secret") == 0 && connect(publisher, "BANK", "tester", "secret") == 0,
        "subscriber and publisher connect");
    MessageControl subscription = ZeroedRecord(), registration = ZeroedRecord();
    harness.Expect(subscribe(subscriber, &subscription, "rates", "usd*") == 0, "Subscribe to rates, usd*");
    harness.Expect(std::strlen(subscription.msgId) == 24 && subscription.id[0] != '\0',
                   "the subscription has its message id and id");
    harness.Expect(registerPublisher(publisher, &registration, "rates") == 0, "RegisterPublisher of rates");

    const auto received = [&](int seconds) {
        subscription.expiry = seconds;
        std::vector<char> buffer(4096, 'x');
        const int result = receive(subscriber, &subscription, buffer.data(), static_cast<int>(buffer.size()));
        return result == 0 ? std::string(buffer.data()) : "<" + std::to_string(result) + ">";
    };
    const std::vector<std::string> messages = {"usd 7.10", "eur 7.80", "usd&=@% 7.12", "usd 7.15"};
    for (const std::string& message : messages)
        harness.Expect(
            publish(publisher, &registration, "rates", message.c_str(), static_cast<int>(message.size())) == 0,
            "Publish " + message);
    // The filter keeps the messages that begin with "usd", in the order published.
    for (const char* expected : {"usd 7.10", "usd&=@% 7.12", "usd 7.15"}) {
        const std::string got = received(10);
        harness.Expect(got == expected, std::string("ReceivePublication gives ") + expected + ": " + got);
    }
    harness.Expect(received(0) == "<" + std::to_string(kNoMessage) + ">", "nothing more is waiting");
    harness.Expect(unsubscribe(subscriber, &subscription) == 0, "Unsubscribe");
    publish(publisher, &registration, "rates", "usd 9.99", 8);
    harness.Expect(received(1) == "<" + std::to_string(kNoMessage) + ">", "nothing arrives after Unsubscribe");
    harness.CloseHandle(subscriber);
    harness.CloseHandle(publisher);
}

}  // namespace terv::win32test
