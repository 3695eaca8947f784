// A whole client session through the in-process driver, with no broker and no server
// process: connect, calls, request tables, result sets across packages, a result set
// closed half read, an asynchronous call collected with GetReply, a transaction
// committed and one rolled back, all on a real SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TERVCli.h"
#include "platform/tervcrypt/tervcrypt.h"
#include "tests/support/LibraryHandle.h"
#include "tests/support/TemporaryFolder.h"

namespace {

class InProcessSession : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string usersFile = (folder_.Path() / "users").string();
        dataFile_ = (folder_.Path() / "bank.db").string();
        std::ofstream users(usersFile);
        char enciphered[45] = {};
        EncryptPassword("tester", "secret", enciphered, 44);
        users << "tester:" << enciphered << '\n';
        ASSERT_TRUE(users.flush());
        DriverEntry entry{};
        std::strcpy(entry.driverName, "BANK");
        std::strcpy(entry.libraryPath, TERV_INPROCESS_DRIVER);
        std::strcpy(entry.factoryName, "InProcessDriverTable");
        const std::string openText = "data=" + dataFile_ + ";users=" + usersFile;
        ASSERT_LT(openText.size(), sizeof entry.openText);
        std::strcpy(entry.openText, openText.c_str());
        Use(h_, entry);
        entry_ = entry;
    }

    // Client-made ids, so that replies and further packages can be collected.
    static void Use(const terv::test::Handle& h, DriverEntry entry) {
        int clientIds = 0;
        ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_MIDDLEWARE_IDS, &clientIds), 0);
        ASSERT_EQ(TERVCLI_SetOptions(h.get(), TERVCLI_OPT_DRIVER_TABLE, &entry, sizeof entry), 0);
    }

    int Call(const char* program, std::vector<std::pair<std::string, std::string>> pairs, bool commit = true) {
        TERVCLI_BeginWrite(h_.get());
        for (const auto& [key, value] : pairs) TERVCLI_SetValue(h_.get(), key.c_str(), value.c_str());
        return commit ? TERVCLI_CallProgramAndCommit(h_.get(), program) : TERVCLI_CallProgram(h_.get(), program);
    }
    long long Balance(const std::string& account) {
        EXPECT_EQ(Call("balance", {{"account", account}}), 0) << h_.Body();
        return std::stoll(h_.Value("balance"));
    }
    std::string Cell(int column) const {
        std::vector<char> out(24192);
        const int result = TERVCLI_RsGetCol(h_.get(), column, out.data());
        return result == 0 ? std::string(out.data()) : "<" + std::to_string(result) + ">";
    }
    long long SumOfBalancesInTheFile() const {
        sqlite3* database = nullptr;
        EXPECT_EQ(sqlite3_open_v2(dataFile_.c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(database, "SELECT SUM(balance) FROM account", -1, &statement, nullptr), SQLITE_OK);
        long long sum = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) sum = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(database);
        return sum;
    }

    terv::test::TemporaryFolder folder_{"terv-inprocess-session"};
    std::string dataFile_;
    DriverEntry entry_{};
    terv::test::Handle h_;
};

TEST_F(InProcessSession, AWholeSessionWithNothingElseRunning) {
    ASSERT_EQ(TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "secret"), 0);

    // A call.
    ASSERT_EQ(Call("echo", {{"note", "50% A&B=X@Y"}}), 0) << h_.Body();
    EXPECT_EQ(h_.Value("note"), "50% A&B=X@Y");

    // A request table, answered as a result set.
    ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
    ASSERT_EQ(TERVCLI_RsCreate(h_.get(), "ITEMS", 2, "code,qty"), 0);
    const char* cells[2][2] = {{"X1", "5"}, {"Y,Z", "7"}};
    for (const auto& row : cells) {
        ASSERT_EQ(TERVCLI_RsAddRow(h_.get()), 0);
        ASSERT_EQ(TERVCLI_RsSetCol(h_.get(), 1, row[0]), 0);
        ASSERT_EQ(TERVCLI_RsSetCol(h_.get(), 2, row[1]), 0);
        ASSERT_EQ(TERVCLI_RsSaveRow(h_.get()), 0);
    }
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "tables"), 0) << h_.Body();
    ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0) << h_.Body();
    ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
    EXPECT_EQ(Cell(1) + "|" + Cell(2), "X1|5");
    ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
    EXPECT_EQ(Cell(1) + "|" + Cell(2), "Y,Z|7");
    EXPECT_EQ(TERVCLI_RsFetchRow(h_.get()), 1);

    // A result set of 2,000 rows in packages of about 2,000 bytes, read to its end.
    ASSERT_EQ(Call("rows", {{"rows", "2000"}, {"cols", "3"}, {"package", "2000"}}), 0) << h_.Body();
    ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0);
    int rows = 0;
    while (TERVCLI_RsFetchRow(h_.get()) == 0) {
        ++rows;
        ASSERT_EQ(Cell(3), "r" + std::to_string(rows) + "c3");
    }
    EXPECT_EQ(rows, 2000);

    // One closed after 40 rows: the next call gets its own answer.
    ASSERT_EQ(Call("rows", {{"rows", "2000"}, {"cols", "3"}, {"package", "2000"}}), 0) << h_.Body();
    ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0);
    for (int row = 1; row <= 40; ++row) ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
    EXPECT_EQ(TERVCLI_RsClose(h_.get()), 0);
    ASSERT_EQ(Call("echo", {{"after", "close"}}), 0);
    EXPECT_EQ(h_.Value("after"), "close");

    // An asynchronous call, a synchronous one meanwhile, then the reply.
    MessageControl control{};
    ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
    ASSERT_EQ(TERVCLI_SetValue(h_.get(), "asked", "later"), 0);
    ASSERT_EQ(TERVCLI_ACallProgramAndCommit(h_.get(), "echo", &control), 0);
    ASSERT_EQ(Call("echo", {{"asked", "now"}}), 0);
    EXPECT_EQ(h_.Value("asked"), "now");
    ASSERT_EQ(TERVCLI_GetReply(h_.get(), &control), 0) << h_.Body();
    EXPECT_EQ(control.flags & 1, 1);
    EXPECT_EQ(h_.Value("asked"), "later");

    // A transaction committed and one rolled back.
    ASSERT_EQ(Call("open", {{"account", "A"}, {"initial", "100"}}), 0) << h_.Body();
    ASSERT_EQ(Call("deposit", {{"account", "A"}, {"amount", "10"}}, false), 0) << h_.Body();
    ASSERT_EQ(Call("deposit", {{"account", "A"}, {"amount", "5"}}, false), 0) << h_.Body();
    ASSERT_EQ(TERVCLI_Commit(h_.get()), 0) << h_.Body();
    EXPECT_EQ(Balance("A"), 115);
    ASSERT_EQ(Call("deposit", {{"account", "A"}, {"amount", "25"}}, false), 0) << h_.Body();
    ASSERT_EQ(TERVCLI_RollBack(h_.get()), 0) << h_.Body();
    EXPECT_EQ(Balance("A"), 115);
    EXPECT_EQ(SumOfBalancesInTheFile(), 115);

    EXPECT_EQ(TERVCLI_DisConnect(h_.get()), 0);
}

// The driver checks every request's user and password against the users file.
TEST_F(InProcessSession, AWrongPasswordGetsNoProgramRun) {
    ASSERT_EQ(TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "wrong"), 0) << "loading the driver checks nobody";
    EXPECT_NE(Call("open", {{"account", "Q"}, {"initial", "1"}}), 0);
    ASSERT_EQ(TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "secret"), 0);
    const int unknownAccount = Call("balance", {{"account", "NEVER"}});
    EXPECT_NE(unknownAccount, 0);
    EXPECT_EQ(Call("balance", {{"account", "Q"}}), unknownAccount) << "no account Q was opened";
    ASSERT_EQ(Call("open", {{"account", "Q"}, {"initial", "1"}}), 0) << h_.Body();
    EXPECT_EQ(Balance("Q"), 1);
}

// With the login switched back on, the driver takes logins and logouts as tervd does.
TEST_F(InProcessSession, WithTheLoginSwitchedOn) {
    int on = 1;
    ASSERT_EQ(TERVCLI_SetOption(h_.get(), TERVCLI_OPT_LOGIN, &on), 0);
    ASSERT_EQ(TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "secret"), 0);
    EXPECT_NE(h_.SystemParam(TERVCLI_PARAM_LOGIN_NUMBER), "         0");
    ASSERT_EQ(Call("echo", {{"n", "1"}}), 0);
    EXPECT_EQ(h_.Value("n"), "1");
    EXPECT_EQ(TERVCLI_DisConnect(h_.get()), 0);
}

// Publish/subscribe needs a message queue: a whole message through the driver has no
// message id to deliver publications under, and the program says so.
TEST_F(InProcessSession, SubscribeAndRegisterAreRefusedWithTheirReason) {
    ASSERT_EQ(TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "secret"), 0);
    MessageControl subscription{}, registration{};
    EXPECT_EQ(TERVCLI_Subscribe(h_.get(), &subscription, "news", ""), 3001);
    char message[512] = {};
    ASSERT_EQ(TERVCLI_GetErrorMsg(h_.get(), message), 0);
    EXPECT_NE(std::string(message).find("no message id"), std::string::npos) << message;
    EXPECT_EQ(TERVCLI_RegisterPublisher(h_.get(), &registration, "news"), 3001);
    ASSERT_EQ(TERVCLI_GetErrorMsg(h_.get(), message), 0);
    EXPECT_NE(std::string(message).find("no message id"), std::string::npos) << message;
    EXPECT_EQ(TERVCLI_Publish(h_.get(), &registration, "news", "m", 1), 3052);
    // The session goes on.
    ASSERT_EQ(Call("echo", {{"after", "refusal"}}), 0);
    EXPECT_EQ(h_.Value("after"), "refusal");
}

}  // namespace
