// The request handler over a real SQLite database file in a temporary folder:
// logins, refusals, programs, and transactions with commit and rollback.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "platform/tervcrypt/tervcrypt.h"
#include "server/RequestHandler.h"
#include "server/RequestTables.h"
#include "tests/server/StressTable.h"
#include "tests/support/TemporaryFolder.h"
#include "transport/MessageHeader.h"

namespace terv::server {
namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw";

// Makes the password field as a client would send it: the first 12 characters of what
// EncryptPassword writes for this user and password. The user name goes into the call, so the
// field must be made for the same user that the header names.
std::string HeaderPassword(const std::string& user, const std::string& password) {
    char out[33] = {};
    EncryptPassword(user.c_str(), password.c_str(), out, 32);
    return std::string(out, 12);
}

// Each test gets its own folder, data file and handler, and plays both client and worker: Make
// builds a request, Handle passes it to the handler together with the one worker database, and the
// test reads the answer. Login must come before Call unless the handler was made to accept calls
// without a login.
class RequestHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { Make(false); }
    void TearDown() override { handler_.reset(); }
    // Stands for a server restart when a test calls it again. The old handler and the worker's
    // database go first, then a new handler opens the same data file, which stays in folder_. The
    // other Make, with a request kind, builds a request.
    void Make(bool acceptWithoutLogin, std::chrono::milliseconds sessionIdle = std::chrono::hours(1)) {
        handler_.reset();
        database_ = {};
        handler_ = MakeHandler(acceptWithoutLogin, sessionIdle, 3);
    }
    // A handler on the test's data file, as one tervd (or its restarted self) has.
    std::unique_ptr<RequestHandler> MakeHandler(bool acceptWithoutLogin, std::chrono::milliseconds sessionIdle,
                                                int serverNumber) {
        HandlerSettings settings;
        settings.databasePath = folder_.File("data.db");
        settings.acceptWithoutLogin = acceptWithoutLogin;
        settings.serverNumber = serverNumber;
        // Short, so that a test can wait out a locked database. The set-aside time-out test sleeps
        // 250 ms and relies on this being less.
        settings.busyTimeoutMilliseconds = 200;
        settings.sessionIdle = sessionIdle;
        std::string error;
        std::optional<Credentials> credentials =
            Credentials::Parse(*MakeUsersLine(kUser, kPassword) + "\n" + *MakeUsersLine("bob", "pw2"), &error);
        // EXPECT does not leave the function, so the return below must deal with credentials that
        // failed to parse. The caller then gets a null handler.
        EXPECT_TRUE(credentials) << error;
        return credentials ? std::make_unique<RequestHandler>(settings, std::move(*credentials)) : nullptr;
    }

    Request Make(int kind, int state, int login, std::string_view program = "", std::string body = {},
                 std::string_view transactionId = "", const std::string& user = kUser,
                 const std::string& password = kPassword) {
        Request request;
        request.header.requestKind = kind;
        request.header.transactionState = state;
        request.header.loginNumber = login;
        request.header.userName.Set(user);
        // The field is made from the same user and password that the caller names, so a wrong
        // password is tested by passing another one, not by spoiling the header.
        request.header.password.Set(HeaderPassword(user, password));
        request.header.programName.Set(std::string(program));
        request.header.transactionId.Set(std::string(transactionId));
        request.header.callTag.Set("call-tag-9");
        request.body = std::move(body);
        return request;
    }
    Answer Handle(const Request& request) { return handler_->Handle(request, database_); }
    // Each call makes a new login, even for the same user. The check is an EXPECT because ASSERT
    // can be used only in functions that return void; after a failure the number from the refused
    // answer is returned.
    int Login() {
        const Answer answer = Handle(Make(kKindLogin, 0, 0));
        EXPECT_EQ(answer.header.returnCode, 0);
        return answer.header.loginNumber;
    }
    // State 0 and an empty id make a call outside transactions. To work inside one, a test passes
    // kStateFirstCall first and then kStateInside with the id from that answer.
    Answer Call(int login, std::string_view program, std::string body, int state = 0, std::string_view id = "") {
        return Handle(Make(kKindCall, state, login, program, std::move(body), id));
    }
    // Returns the whole answer body, not just the amount, so tests compare the full text. The call
    // runs outside transactions and therefore shows committed data, even while another request's
    // transaction is open.
    std::string BalanceOf(int login, const std::string& account) {
        return Call(login, "balance", "account=" + account).body;
    }

    // Declared first so that it is destroyed last, after the handler and the worker's database
    // that use files in it.
    test::TemporaryFolder folder_{"tervd-handler"};
    std::unique_ptr<RequestHandler> handler_;
    WorkerDatabase database_;
};

TEST_F(RequestHandlerTest, LoginGivesANumberAndTheAnswerCarriesServerNumberAndCallTag) {
    const Answer answer = Handle(Make(kKindLogin, 0, 0));
    EXPECT_EQ(answer.header.returnCode, 0);
    // A login number is from 1 to 999999999. Zero is left for calls without a login.
    EXPECT_GT(answer.header.loginNumber, 0);
    EXPECT_LE(answer.header.loginNumber, 999999999);
    EXPECT_EQ(answer.header.transactionServerNumber, 3);
    EXPECT_EQ(answer.header.callTag.View(), "call-tag-9");
    EXPECT_EQ(answer.body, "_ERRNO=0&_ERRMSG=");
    // A second login of the same user gets a number of its own.
    EXPECT_NE(Login(), answer.header.loginNumber);
}

TEST_F(RequestHandlerTest, RefusalsCarryTheCodeInHeaderAndBody) {
    const int login = Login();
    struct Case {
        const char* what;
        Request request;
        ServerCode code;
    };
    // The requests are built before the loop runs and share one live login, so no case may end it.
    // An unknown user gets the same code as a wrong password. The call with a wrong password
    // carries a valid login number and is still refused for its credentials.
    const Case cases[] = {
        {"login with a wrong password", Make(kKindLogin, 0, 0, {}, {}, {}, kUser, "bad"), ServerCode::WrongCredentials},
        {"login of an unknown user", Make(kKindLogin, 0, 0, {}, {}, {}, "mallory", "pw"), ServerCode::WrongCredentials},
        {"call with a wrong password", Make(kKindCall, 0, login, "echo", {}, {}, kUser, "bad"),
         ServerCode::WrongCredentials},
        {"call with a login number not given", Make(kKindCall, 0, login + 1, "echo"), ServerCode::NotLoggedIn},
        {"call with login number 0", Make(kKindCall, 0, 0, "echo"), ServerCode::NotLoggedIn},
        {"call with another user's login", Make(kKindCall, 0, login, "echo", {}, {}, "bob", "pw2"),
         ServerCode::NotLoggedIn},
        {"unknown program", Make(kKindCall, 0, login, "nosuch"), ServerCode::UnknownProgram},
        {"unknown request kind", Make(3, 0, login, "echo"), ServerCode::UnknownRequestKind},
        {"call with state 4", Make(kKindCall, kStateEnd, login, "echo"), ServerCode::UnknownRequestKind},
        {"call in an unknown transaction", Make(kKindCall, kStateInside, login, "echo", {}, "T3-NOPE-1"),
         ServerCode::UnknownTransaction},
        {"commit of an unknown transaction", Make(kKindCommit, kStateEnd, login, {}, {}, "T3-NOPE-1"),
         ServerCode::UnknownTransaction},
        {"rollback of an unknown transaction", Make(kKindRollback, kStateEnd, login, {}, {}, "T3-NOPE-1"),
         ServerCode::UnknownTransaction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer answer = Handle(c.request);
        EXPECT_EQ(answer.header.returnCode, ToInt(c.code));
        // rfind with position 0 tests for a prefix. What follows the code's text, such as a detail
        // after it, is left open.
        EXPECT_EQ(answer.body.rfind(
                      "_ERRNO=" + std::to_string(ToInt(c.code)) + "&_ERRMSG=" + std::string(ServerCodeText(c.code)), 0),
                  0u)
            << answer.body;
        EXPECT_EQ(answer.header.transactionServerNumber, 3);
    }
}

TEST_F(RequestHandlerTest, LogoutEndsTheSessionAndRollsBackItsTransactions) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=1").header.returnCode, 0);
    // This deposit stays uncommitted: the balance would be 10 after a commit and must be 1 once
    // the logout has rolled it back.
    const Answer first = Call(login, "deposit", "account=a&amount=9", kStateFirstCall);
    ASSERT_EQ(first.header.returnCode, 0);
    EXPECT_EQ(handler_->TransactionTable().Count(), 1u);
    const Answer logout = Handle(Make(kKindLogout, 0, login));
    EXPECT_EQ(logout.header.returnCode, 0);
    EXPECT_EQ(logout.header.loginNumber, 0);
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
    EXPECT_EQ(Call(login, "echo", "").header.returnCode, ToInt(ServerCode::NotLoggedIn));
    // The old login has ended, so the balance is read through a new one.
    EXPECT_EQ(BalanceOf(Login(), "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=1");
}

TEST_F(RequestHandlerTest, WithoutLoginSettingTakesLoginNumberZeroOnly) {
    Make(true);
    EXPECT_EQ(Call(0, "echo", "a=1").header.returnCode, 0);
    // With the setting on, a number other than 0 is still looked up as a login, and the password
    // is still checked.
    EXPECT_EQ(Call(5, "echo", "a=1").header.returnCode, ToInt(ServerCode::NotLoggedIn));
    EXPECT_EQ(Handle(Make(kKindCall, 0, 0, "echo", {}, {}, kUser, "bad")).header.returnCode,
              ToInt(ServerCode::WrongCredentials));
    // A transaction without a login has no session to end with: housekeeping keeps it.
    const std::string id(Call(0, "echo", "", kStateFirstCall).header.transactionId.View());
    ASSERT_FALSE(id.empty());
    // The idle limit of an hour rules out a rollback for idleness, so just the missing session
    // could end the transaction here.
    handler_->Housekeeping(std::chrono::hours(1));
    EXPECT_EQ(Call(0, "echo", "", kStateInside, id).header.returnCode, 0);
}

TEST_F(RequestHandlerTest, ProgramsAnswer) {
    const int login = Login();
    // The code is compared with the header's return code and the answer with the exact body. A
    // program's own error, such as 42 or -3 from fail, goes through unchanged into both.
    struct Case {
        const char* program;
        const char* body;
        int code;
        const char* answer;
    };
    // The cases run in this order on one data file, and the account cases build on each other:
    // x@26y opens with 10, a deposit makes 15, a transfer of 4 leaves 11 and gives z 4, and a
    // transfer of 12 is then refused. In bodies, @ and two hex digits stand for a character, so
    // @26 is & and @3D is =. Row numbers run on through the tables of an answer: with two sets of
    // two rows, the second table starts at 3 and ends at 4. An empty table ends one below its
    // start, as in 5 and 4.
    const Case cases[] = {
        {"echo", "_CA=2.3&_ENDIAN=0&x=a@26b", 0, "_ERRNO=0&_ERRMSG=&_CA=2.3&_ENDIAN=0&x=a@26b"},
        {"echo", "", 0, "_ERRNO=0&_ERRMSG="},
        {"fail", "errno=42&errmsg=no@3Dway", 42, "_ERRNO=42&_ERRMSG=no@3Dway"},
        {"fail", "errno=-3", -3, "_ERRNO=-3&_ERRMSG="},
        {"fail", "errno=1000000", 3001,
         "_ERRNO=3001&_ERRMSG=bad parameter: errno must be a number from -99999 to 999999"},
        {"sleep", "ms=30", 0, "_ERRNO=0&_ERRMSG=&slept=30"},
        {"sleep", "ms=60001", 3001, "_ERRNO=3001&_ERRMSG=bad parameter: ms must be a number from 0 to 60000"},
        {"rows", "rows=2&cols=3&name=T", 0,
         "_ERRNO=0&_ERRMSG=&_RS_1=T;3;c1,c2,c3;1&_1=r1c1,r1c2,r1c3&_2=r2c1,r2c2,r2c3&_EORS_1=2&_TL=3:2;"},
        {"rows", "rows=0&cols=1", 0, "_ERRNO=0&_ERRMSG=&_RS_1=ROWS;1;c1;1&_EORS_1=0&_TL=1:0;"},
        {"rows", "rows=1000000&cols=3", 3001, "_ERRNO=3001&_ERRMSG=bad parameter: more than 2000000 cells"},
        {"rows", "rows=2&cols=1&sets=2&name=N", 0,
         "_ERRNO=0&_ERRMSG=&_RS_1=N1;1;c1;1&_1=r1c1&_2=r2c1&_EORS_1=2&_RS_2=N2;1;c1;3&_3=r3c1&_4=r4c1&_EORS_2=4"
         "&_TL=1:2;1:2;"},
        {"rows", "rows=1&cols=2&sets=3", 0,
         "_ERRNO=0&_ERRMSG=&_RS_1=ROWS1;2;c1,c2;1&_1=r1c1,r1c2&_EORS_1=1&_RS_2=ROWS2;2;c1,c2;2&_2=r2c1,r2c2"
         "&_EORS_2=2&_RS_3=ROWS3;2;c1,c2;3&_3=r3c1,r3c2&_EORS_3=3&_TL=2:1;2:1;2:1;"},
        {"rows", "rows=1&cols=1&sets=1", 0, "_ERRNO=0&_ERRMSG=&_RS_1=ROWS;1;c1;1&_1=r1c1&_EORS_1=1&_TL=1:1;"},
        {"rows", "rows=1&cols=1&sets=0", 3001,
         "_ERRNO=3001&_ERRMSG=bad parameter: rows 0 to 1000000, cols 1 to 100, sets 1 to 100"},
        {"rows", "rows=1&cols=1&sets=101", 3001,
         "_ERRNO=3001&_ERRMSG=bad parameter: rows 0 to 1000000, cols 1 to 100, sets 1 to 100"},
        {"rows", "rows=10000&cols=100&sets=3", 3001, "_ERRNO=3001&_ERRMSG=bad parameter: more than 2000000 cells"},
        {"tables",
         "_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo&_BASE64_photo=AQI@3D"
         "&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2&_RC=2&_CC=2&_TL=2:2;",
         0, "_ERRNO=0&_ERRMSG=&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2&_TL=2:2;"},
        {"tables",
         "_RS_1=T;2;a, b ;4&_BLOB_4_2=_BASE64__BLOB_4_2&_BASE64__BLOB_4_2=AP8A&_4=x,_BLOB_4_2&_EORS_1=4"
         "&_RS_2=U;1;u;5&_EORS_2=4&_RC=4&_CC=1&_TL=2:1;1:0;",
         0,
         "_ERRNO=0&_ERRMSG=&_RS_1=T;2;a, b ;4&_4=x,_BLOB_4_2&_BLOB_4_2=_BASE64__BLOB_4_2&_BASE64__BLOB_4_2=AP8A"
         "&_EORS_1=4&_RS_2=U;1;u;5&_EORS_2=4&_TL=2:1;1:0;"},
        {"tables", "_CA=2.3", 0, "_ERRNO=0&_ERRMSG="},
        {"tables", "_RS_1=T;3;a,b,c;1&_1=x&_2=,,@402C&_EORS_1=2", 0,
         "_ERRNO=0&_ERRMSG=&_RS_1=T;3;a,b,c;1&_1=x&_2=,,@402C&_EORS_1=2&_TL=3:2;"},
        {"tables", "_RS_1=T;2;a,b;1&_1=x,y,z&_EORS_1=1", 3001,
         "_ERRNO=3001&_ERRMSG=bad parameter: row 1 has 3 fields for 2 columns"},
        {"packages", "2=x", 3001, "_ERRNO=3001&_ERRMSG=bad parameter: the package texts go as the values 1, 2, ..."},
        {"packages", "1=_ERRNO@3D0@26a@3D1", 0, "_ERRNO=0&a=1"},
        {"echo", "package=63", 3001, "_ERRNO=3001&_ERRMSG=bad parameter: package must be a number from 64 to 16777216"},
        {"echo", "package=16777217", 3001,
         "_ERRNO=3001&_ERRMSG=bad parameter: package must be a number from 64 to 16777216"},
        {"rows", "package=x&rows=1&cols=1", 3001,
         "_ERRNO=3001&_ERRMSG=bad parameter: package must be a number from 64 to 16777216"},
        {"echo", "package=64&a=1", 0, "_ERRNO=0&_ERRMSG=&package=64&a=1"},
        {"blob", "size=30", 0, "_ERRNO=0&_ERRMSG=&blob=ABCDEFGHIJKLMNOPQRSTUVWXYZABCD"},
        {"blob", "size=-1", 3001, "_ERRNO=3001&_ERRMSG=bad parameter: size must be a number from 0 to 16777216"},
        {"open", "account=x@26y&initial=10", 0, "_ERRNO=0&_ERRMSG=&account=x@26y&balance=10"},
        {"open", "account=x@26y", 3002, "_ERRNO=3002&_ERRMSG=account already exists: x@26y"},
        {"open", "initial=1", 3001, "_ERRNO=3001&_ERRMSG=bad parameter: account must have 1 to 64 characters"},
        {"deposit", "account=x@26y&amount=5", 0, "_ERRNO=0&_ERRMSG=&account=x@26y&balance=15"},
        {"deposit", "account=x@26y&amount=0", 3001,
         "_ERRNO=3001&_ERRMSG=bad parameter: account, and amount from 1 to 10^12"},
        {"deposit", "account=none&amount=5", 3003, "_ERRNO=3003&_ERRMSG=no such account: none"},
        {"open", "account=z", 0, "_ERRNO=0&_ERRMSG=&account=z&balance=0"},
        {"transfer", "from=x@26y&to=z&amount=4", 0, "_ERRNO=0&_ERRMSG=&from=x@26y&to=z&frombal=11&tobal=4"},
        {"transfer", "from=x@26y&to=z&amount=12", 3004, "_ERRNO=3004&_ERRMSG=insufficient funds: x@26y"},
        {"transfer", "from=z&to=z&amount=1", 3001,
         "_ERRNO=3001&_ERRMSG=bad parameter: from and to are the same account"},
        {"balance", "account=x@26y", 0, "_ERRNO=0&_ERRMSG=&account=x@26y&balance=11"},
        {"balance", "account=z", 0, "_ERRNO=0&_ERRMSG=&account=z&balance=4"},
        {"balance", "account=q", 3003, "_ERRNO=3003&_ERRMSG=no such account: q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.body);
        const Answer answer = Call(login, c.program, c.body);
        EXPECT_EQ(answer.header.returnCode, c.code);
        EXPECT_EQ(answer.body, c.answer);
        EXPECT_EQ(answer.header.programName.View(), c.program);
        // Outside a transaction, an answer that fits into one package needs no id, because nothing
        // is left for a later request to refer to.
        EXPECT_TRUE(answer.header.transactionId.Empty());
        EXPECT_TRUE(answer.laterPackages.empty());
    }
}

TEST_F(RequestHandlerTest, PackagesProgramSendsTheTwoPackageExampleUnchanged) {
    const int login = Login();
    const Answer answer =
        Call(login, "packages",
             "1=_ERRNO@3D0@26_RS_1@3DR;2;a,b;1@26_1@3Dx,1@26_2@3Dy,2&2=_ERRNO@3D0@26_3@3Dz,3@26_EORS_1@3D3");
    EXPECT_EQ(answer.header.returnCode, 0);
    // Each numbered value is unescaped and becomes one package: value 1 is the body and value 2
    // the first later package. No _ERRMSG is added to either, unlike in the other programs'
    // answers.
    EXPECT_EQ(answer.body, "_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1&_2=y,2");
    EXPECT_EQ(answer.laterPackages, std::vector<std::string>{"_ERRNO=0&_3=z,3&_EORS_1=3"});
    const std::string cursor(answer.header.transactionId.View());
    // An answer in several packages gets a cursor id. It starts with C and the server number,
    // where the id of a transaction starts with T and the server number.
    EXPECT_EQ(cursor.rfind("C3-", 0), 0u) << cursor;
    // Without queues there is nothing to record.
    EXPECT_FALSE(answer.recorded);
}

TEST_F(RequestHandlerTest, PackageParameterCutsAnyProgramsAnswer) {
    const int login = Login();
    const Answer answer = Call(login, "rows", "rows=3&cols=2&package=64");
    ASSERT_EQ(answer.header.returnCode, 0);
    // Exactly 64 characters: 17 for the two error values, 21 for the table's heading and 13 for
    // each of two rows. The third row would make 77, so it opens the next package. That one starts
    // with & and its own _ERRNO, so the packages can be joined by appending.
    EXPECT_EQ(answer.body, "_ERRNO=0&_ERRMSG=&_RS_1=ROWS;2;c1,c2;1&_1=r1c1,r1c2&_2=r2c1,r2c2");
    EXPECT_EQ(answer.laterPackages, std::vector<std::string>{"&_ERRNO=0&_3=r3c1,r3c2&_EORS_1=3&_TL=2:3;"});
    EXPECT_FALSE(answer.header.transactionId.Empty());
    // The same answer in one package carries no id.
    const Answer whole = Call(login, "rows", "rows=3&cols=2");
    EXPECT_TRUE(whole.laterPackages.empty());
    EXPECT_TRUE(whole.header.transactionId.Empty());
    // A value longer than a package is never split: it goes whole in one package.
    const Answer blob = Call(login, "blob", "size=600000");
    EXPECT_TRUE(blob.laterPackages.empty());
    // The prefix has 23 characters, so the body has 600023 in one piece.
    EXPECT_EQ(blob.body.size(), std::string("_ERRNO=0&_ERRMSG=&blob=").size() + 600000);
    EXPECT_TRUE(blob.header.transactionId.Empty());
}

TEST_F(RequestHandlerTest, TablesOfTenThousandRowsComeBackCellByCellInPackages) {
    const int login = Login();
    const test::StressTable table = test::MakeStressTable(10000);
    const Answer answer = Call(login, "tables", table.body);
    ASSERT_EQ(answer.header.returnCode, 0) << answer.body.substr(0, 200);
    // Makes sure that the answer was really cut; otherwise the checks on later packages would pass
    // without testing anything.
    ASSERT_GT(answer.laterPackages.size(), 5u);
    EXPECT_LE(answer.body.size(), 8 * kMaxAnswerChunkBody);
    std::string joined = answer.body;
    for (const std::string& package : answer.laterPackages) {
        EXPECT_LE(package.size(), 8 * kMaxAnswerChunkBody);
        // The leading & is what allows plain appending: the joined text is again a list of name
        // and value pairs, with _ERRNO repeated at each join.
        ASSERT_EQ(package.rfind("&_ERRNO=0&", 0), 0u);
        joined += package;
    }
    std::string error;
    // The answer is read back by the reader for request tables, so the check compares cells and
    // does not depend on where the cuts fell.
    const std::optional<RequestTables> back = ReadRequestTables(joined, &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->tables.size(), 1u);
    EXPECT_EQ(test::FirstDifference(back->tables[0], table), "");
    ASSERT_EQ(back->tableList.size(), 1u);
    EXPECT_EQ(back->tableList[0].rows, 10000);
    EXPECT_EQ(back->tableList[0].columns, 3);
    // Each row's byte value is in the row's own package, where a client reads it.
    std::vector<std::string> packages{answer.body};
    packages.insert(packages.end(), answer.laterPackages.begin(), answer.laterPackages.end());
    std::size_t rowsSeen = 0;
    for (const std::string& package : packages) {
        const std::vector<std::string> keys = test::PairKeys(package);
        const std::set<std::string> present(keys.begin(), keys.end());
        for (const std::string& key : keys) {
            // Keeps row keys, an underscore followed by a digit, and passes over names such as
            // _RS_1 or _BLOB_17_2. For row _17 the same package must hold both _BLOB_17_2 and
            // _BASE64__BLOB_17_2.
            if (key.size() < 2 || key[0] != '_' || key[1] < '0' || key[1] > '9') continue;
            ++rowsSeen;
            EXPECT_TRUE(present.count("_BLOB" + key + "_2") && present.count("_BASE64__BLOB" + key + "_2")) << key;
        }
    }
    // Shows that no row was lost or sent twice, and that the loop above did find its keys.
    EXPECT_EQ(rowsSeen, 10000u);
}

TEST_F(RequestHandlerTest, CloseCursorAndCancelDropTheWaitingPackagesOfTheirOwner) {
    const int login = Login();
    // A second user with valid credentials, so that a drop attempted by him is turned down for
    // ownership and not for his login.
    const int bobLogin = [&] {
        const Answer answer = Handle(Make(kKindLogin, 0, 0, {}, {}, {}, "bob", "pw2"));
        return answer.header.loginNumber;
    }();
    for (const int kind : {kKindCloseCursor, kKindCancel, kKindCommit, kKindRollback}) {
        SCOPED_TRACE(kind);
        // Fifty rows in packages of 200 characters leave many packages waiting. With a message id
        // and a reply queue set, the answer is recorded; the call without queues further up is
        // not.
        Request request = Make(kKindCall, 0, login, "rows", "rows=50&cols=3&package=200");
        request.messageId = "MSG-" + std::to_string(kind);
        request.replyQueue = "ANS.Q";
        const Answer answer = Handle(request);
        ASSERT_FALSE(answer.laterPackages.empty());
        ASSERT_TRUE(answer.recorded);
        EXPECT_EQ(answer.recorded->messageId, request.messageId);
        EXPECT_EQ(answer.recorded->answerQueue, "ANS.Q");
        const std::string cursor(answer.header.transactionId.View());

        // Another user naming the cursor drops nothing.
        const Answer foreign = Handle(Make(kind, kStateEnd, bobLogin, {}, {}, cursor, "bob", "pw2"));
        // The foreign request must leave the record as it was, so the return code is not what
        // counts here: nothing is reported as dropped, and the sender is not told to stop.
        EXPECT_TRUE(foreign.dropped.empty());
        EXPECT_FALSE(handler_->AnswerDropped(*answer.recorded, database_));

        // All four kinds succeed on the owner's cursor id, commit and rollback included, although
        // those two are refused for an unknown transaction id.
        const Answer end = Handle(Make(kind, kStateEnd, login, {}, {}, cursor));
        EXPECT_EQ(end.header.returnCode, 0) << end.body;
        EXPECT_EQ(end.body, "_ERRNO=0&_ERRMSG=");
        ASSERT_EQ(end.dropped.size(), 1u);
        // The message id and queue name are those recorded with the answer, so the caller can tell
        // which waiting packages are meant.
        EXPECT_EQ(end.dropped[0].messageId, request.messageId);
        EXPECT_EQ(end.dropped[0].answerQueue, "ANS.Q");
        // The sender, still putting, learns of the drop.
        EXPECT_TRUE(handler_->AnswerDropped(*answer.recorded, database_));
        // After the drop AnswerSent returns false: the sender cannot mark the answer as sent any
        // more and has to forget it.
        EXPECT_FALSE(handler_->AnswerSent(*answer.recorded, database_));
        handler_->ForgetAnswer(*answer.recorded, database_);
        // Once forgotten, the record is gone, and the same end request finds nothing to drop.
        EXPECT_TRUE(Handle(Make(kind, kStateEnd, login, {}, {}, cursor)).dropped.empty());
    }
}

TEST_F(RequestHandlerTest, CloseCursorInsideATransactionDropsItsPackagesAndRollsBack) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    const Answer first = Call(login, "deposit", "account=a&amount=5", kStateFirstCall);
    const std::string id(first.header.transactionId.View());
    ASSERT_FALSE(id.empty());
    // A call inside the transaction whose answer is cut into packages. The answer keeps the
    // transaction's id instead of getting a cursor id, so one id stands for both the packages and
    // the transaction.
    Request request = Make(kKindCall, kStateInside, login, "rows", "rows=50&cols=3&package=200", id);
    request.messageId = "MSG-T";
    request.replyQueue = "ANS.Q";
    const Answer answer = Handle(request);
    ASSERT_FALSE(answer.laterPackages.empty());
    EXPECT_EQ(answer.header.transactionId.View(), id);
    ASSERT_TRUE(answer.recorded);
    // Here nothing was dropped before, so AnswerSent returns true. The record stays after that:
    // the close below still reports the answer as dropped.
    EXPECT_TRUE(handler_->AnswerSent(*answer.recorded, database_));

    const Answer end = Handle(Make(kKindCloseCursor, kStateEnd, login, {}, {}, id));
    EXPECT_EQ(end.header.returnCode, 0);
    ASSERT_EQ(end.dropped.size(), 1u);
    EXPECT_EQ(end.dropped[0].messageId, "MSG-T");
    // The 5 deposited in the transaction are gone, so closing the cursor also rolled back.
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=10");
    EXPECT_EQ(Call(login, "echo", "", kStateInside, id).header.returnCode, ToInt(ServerCode::UnknownTransaction));
}

TEST_F(RequestHandlerTest, TransactionCommitsAtTheEndRequest) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=100").header.returnCode, 0);
    ASSERT_EQ(Call(login, "open", "account=b").header.returnCode, 0);
    // The first call both does its work and opens the transaction; its answer's header carries the
    // id that later requests must send. The sums are 100 + 1 - 50 = 51 for a and 50 for b.
    const Answer first = Call(login, "deposit", "account=a&amount=1", kStateFirstCall);
    ASSERT_EQ(first.header.returnCode, 0) << first.body;
    const std::string id(first.header.transactionId.View());
    ASSERT_FALSE(id.empty());
    EXPECT_LE(id.size(), kTransactionIdWidth);
    EXPECT_EQ(id.rfind("T3-", 0), 0u);
    // The send-only bit is combined with the inside state. The call must still be treated as part
    // of the transaction and answered with its id.
    const Answer second = Call(login, "transfer", "from=a&to=b&amount=50", kStateInside | kStateSendOnly, id);
    EXPECT_EQ(second.header.returnCode, 0) << second.body;
    EXPECT_EQ(second.header.transactionId.View(), id);
    // A call that fails inside the transaction undoes its own work and leaves it open.
    const Answer failed = Call(login, "transfer", "from=a&to=b&amount=1000", kStateInside, id);
    EXPECT_EQ(failed.header.returnCode, ToInt(ServerCode::InsufficientFunds));
    EXPECT_EQ(failed.header.transactionId.View(), id);
    // Read inside the transaction, so the uncommitted 50 are seen. The failed transfer of 1000
    // took nothing of the earlier work with it.
    EXPECT_EQ(Call(login, "balance", "account=b", kStateInside, id).body, "_ERRNO=0&_ERRMSG=&account=b&balance=50");

    const Answer commit = Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id));
    EXPECT_EQ(commit.header.returnCode, 0) << commit.body;
    // An empty id in the answer tells the client that the transaction is over.
    EXPECT_TRUE(commit.header.transactionId.Empty());
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=51");
    EXPECT_EQ(BalanceOf(login, "b"), "_ERRNO=0&_ERRMSG=&account=b&balance=50");
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
}

TEST_F(RequestHandlerTest, RollbackCancelAndCloseCursorUndoTheTransaction) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    // Each round starts from a balance of 10, deposits 5 twice and must come back to 10, so a
    // round that failed to undo its work would also spoil the next one.
    for (const int kind : {kKindRollback, kKindCancel, kKindCloseCursor}) {
        SCOPED_TRACE(kind);
        const Answer first = Call(login, "deposit", "account=a&amount=5", kStateFirstCall);
        ASSERT_EQ(first.header.returnCode, 0);
        const std::string id(first.header.transactionId.View());
        ASSERT_EQ(Call(login, "deposit", "account=a&amount=5", kStateInside, id).header.returnCode, 0);
        EXPECT_EQ(Handle(Make(kind, kStateEnd, login, {}, {}, id)).header.returnCode, 0);
        EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=10");
        EXPECT_EQ(Call(login, "echo", "", kStateInside, id).header.returnCode, ToInt(ServerCode::UnknownTransaction));
    }
}

TEST_F(RequestHandlerTest, EndRequestsWithoutAnOpenTransaction) {
    const int login = Login();
    // With no id there is nothing to commit, and that counts as success. Close cursor and cancel
    // also succeed for an id that is not known, whereas commit and rollback with such an id are
    // refused.
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, login)).header.returnCode, 0);
    EXPECT_EQ(Handle(Make(kKindCloseCursor, kStateEnd, login, {}, {}, "T3-GONE-1")).header.returnCode, 0);
    EXPECT_EQ(Handle(Make(kKindCancel, kStateEnd, login, {}, {}, "T3-GONE-1")).header.returnCode, 0);
}

TEST_F(RequestHandlerTest, FailedFirstCallOpensNoTransaction) {
    const int login = Login();
    const Answer answer = Call(login, "deposit", "account=none&amount=1", kStateFirstCall);
    EXPECT_EQ(answer.header.returnCode, ToInt(ServerCode::NoSuchAccount));
    // A client that got no id could not end the transaction, so a failed first call must leave
    // none open.
    EXPECT_TRUE(answer.header.transactionId.Empty());
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
}

TEST_F(RequestHandlerTest, TransactionBelongsToItsLogin) {
    const int login = Login();
    // Both logins belong to the same user, which shows that a transaction is tied to the login
    // number and not to the user name.
    const int other = Login();
    const Answer first = Call(login, "echo", "", kStateFirstCall);
    const std::string id(first.header.transactionId.View());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Call(other, "echo", "", kStateInside, id).header.returnCode, ToInt(ServerCode::UnknownTransaction));
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, other, {}, {}, id)).header.returnCode,
              ToInt(ServerCode::UnknownTransaction));
    // The owner's commit still succeeds, so the foreign requests before it neither ended nor
    // harmed the transaction.
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id)).header.returnCode, 0);
}

TEST_F(RequestHandlerTest, WritesWaitingForAnOpenTransactionAreSetAsideAndServedInOrderWhenItEnds) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    // The first of the amounts that count: 10 + 5 + 2 are committed by this transaction, 1 and
    // 1000 by writes outside transactions, and the 100 are rolled back, which gives 1018 at the
    // end.
    const std::string id(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.View());
    ASSERT_FALSE(id.empty());
    // The transaction holds the write lock: a write outside it and a second
    // transaction wait set aside, without an answer, instead of waiting in SQLite.
    EXPECT_TRUE(Call(login, "deposit", "account=a&amount=1").setAside);
    EXPECT_TRUE(Call(login, "deposit", "account=a&amount=100", kStateFirstCall).setAside);
    // ServeSetAside fills this with the request that its answer belongs to, since the caller gave
    // the request away when it was set aside.
    Request served;
    EXPECT_FALSE(handler_->ServeSetAside(database_, &served)) << "served while the transaction is open";
    // A read does not wait: it sees the data committed before. The holder goes on.
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=10");
    EXPECT_EQ(Call(login, "deposit", "account=a&amount=2", kStateInside, id).header.returnCode, 0);
    ASSERT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id)).header.returnCode, 0);

    // The commit frees the lock, and the requests come out in the order they arrived: first the
    // deposit of 1, which commits by itself, then the first call with 100.
    std::optional<Answer> write = handler_->ServeSetAside(database_, &served);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->header.returnCode, 0);
    EXPECT_EQ(served.body, "account=a&amount=1");
    std::optional<Answer> second = handler_->ServeSetAside(database_, &served);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->header.returnCode, 0);
    EXPECT_EQ(served.body, "account=a&amount=100");
    // The set-aside first call opens its transaction when it is served, so its id arrives with
    // this answer and not before.
    const std::string secondId(second->header.transactionId.View());
    ASSERT_FALSE(secondId.empty());
    EXPECT_NE(secondId, id);
    // The second transaction holds the lock now, until its rollback.
    EXPECT_TRUE(Call(login, "deposit", "account=a&amount=1000").setAside);
    ASSERT_EQ(Handle(Make(kKindRollback, kStateEnd, login, {}, {}, secondId)).header.returnCode, 0);
    std::optional<Answer> last = handler_->ServeSetAside(database_, &served);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->header.returnCode, 0);
    // Nothing is left waiting, and an empty queue gives no answer.
    EXPECT_FALSE(handler_->ServeSetAside(database_, &served));
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=1018");
}

TEST_F(RequestHandlerTest, ASetAsideWriteGetsDatabaseFailureOnceItWaitedTheBusyTimeOut) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    const std::string id(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.View());
    // Set aside because the transaction above holds the write lock, which it keeps until the
    // commit near the end of the test.
    EXPECT_TRUE(Call(login, "deposit", "account=a&amount=1").setAside);
    Request served;
    // Too early for both ways out: the lock is still held and the busy time-out has not yet
    // passed.
    EXPECT_FALSE(handler_->ServeSetAside(database_, &served));
    // The busy time-out is 200 ms here.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The lock is still held, so this answer comes from the time-out. The caller has to keep
    // asking for it, as no other call hands it over here.
    std::optional<Answer> refused = handler_->ServeSetAside(database_, &served);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->header.returnCode, ToInt(ServerCode::DatabaseFailure));
    EXPECT_NE(refused->body.find("database is locked"), std::string::npos) << refused->body;
    EXPECT_EQ(served.body, "account=a&amount=1");
    ASSERT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id)).header.returnCode, 0);
    // 10 + 5 = 15: the refused deposit of 1 was not carried out later, after the lock became free.
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=15");
}

TEST_F(RequestHandlerTest, ASetAsideRequestRefusedWhenServedGivesTheTurnOn) {
    const int login = Login();
    const int leaving = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    const std::string id(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.View());
    // The request waits under a login that ends before its turn comes. The logout does not remove
    // it, so its sender still gets an answer.
    EXPECT_TRUE(Call(leaving, "deposit", "account=a&amount=1", kStateFirstCall).setAside);
    ASSERT_EQ(Handle(Make(kKindLogout, 0, leaving)).header.returnCode, 0);
    ASSERT_EQ(Handle(Make(kKindRollback, kStateEnd, login, {}, {}, id)).header.returnCode, 0);
    Request served;
    // The login is checked when the request is served, not just when it was set aside.
    std::optional<Answer> refused = handler_->ServeSetAside(database_, &served);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->header.returnCode, ToInt(ServerCode::NotLoggedIn));
    // The turn it was handed is free again: the next write runs at once.
    const Answer write = Call(login, "deposit", "account=a&amount=2");
    // Had the refused request kept its turn, this deposit would be set aside although no
    // transaction is open. It runs, and 10 + 2 make 12.
    EXPECT_FALSE(write.setAside);
    EXPECT_EQ(write.header.returnCode, 0);
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=12");
}

TEST_F(RequestHandlerTest, IdleTransactionsAreRolledBackByHousekeeping) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    const std::string id(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.View());
    // The argument is how long a transaction may stay idle. An hour keeps the one just opened; the
    // 5 ms below, after a sleep of 20 ms, end it.
    handler_->Housekeeping(std::chrono::hours(1));
    EXPECT_EQ(handler_->TransactionTable().Count(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handler_->Housekeeping(std::chrono::milliseconds(5));
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id)).header.returnCode,
              ToInt(ServerCode::UnknownTransaction));
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=10");
    // The login itself is still live: only the transaction ended.
    EXPECT_EQ(Call(login, "echo", "").header.returnCode, 0);
}

TEST_F(RequestHandlerTest, IdleLoginsEndAtTheirNextUseAndByHousekeeping) {
    // Logins end after 300 ms without use in this test. The handler made by SetUp allows an hour,
    // so it has to be replaced before the logins are made.
    Make(false, std::chrono::milliseconds(300));
    const int used = Login();
    const int unused = Login();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This use starts the idle time of the login anew, at 200 ms. At 400 ms it has been idle for
    // about 200 ms, below the limit of 300.
    EXPECT_EQ(Call(used, "echo", "").header.returnCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // 400 ms after the logins: the unused one is refused even before any housekeeping,
    // the one used 200 ms ago is live.
    EXPECT_EQ(Call(unused, "echo", "").header.returnCode, ToInt(ServerCode::NotLoggedIn));
    EXPECT_EQ(Call(used, "echo", "").header.returnCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // The hour passed here is the limit for transactions; the logins end by the 300 ms from the
    // settings.
    handler_->Housekeeping(std::chrono::hours(1));
    std::string error;
    std::unique_ptr<DatabaseConnection> file = OpenSessionFile(SessionFilePath(folder_.File("data.db")), 200, &error);
    ASSERT_TRUE(file) << error;
    // Counts in the session file itself, through a connection of its own. The hour given here is
    // far longer than the logins have been idle, so a count of 0 means that housekeeping removed
    // them and not that this table regards them as expired.
    EXPECT_EQ(SessionTable(*file, std::chrono::hours(1), 10).Count(), 0u);
    EXPECT_EQ(Call(used, "echo", "").header.returnCode, ToInt(ServerCode::NotLoggedIn));
}

TEST_F(RequestHandlerTest, ARestartedServerKnowsTheLoginsButNotTheOpenTransactions) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    const std::string id(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.View());
    ASSERT_FALSE(id.empty());
    // A second deposit, so that both the first call's work and later work are open when the server
    // ends: 10 + 5 + 7 must fall back to 10.
    ASSERT_EQ(Call(login, "deposit", "account=a&amount=7", kStateInside, id).header.returnCode, 0);
    // The server process ends without a word: its connections close, nothing commits.
    Make(false);
    // The login number was given by the previous handler. It is still valid because logins are
    // kept in a file beside the data file and not in the handler.
    EXPECT_EQ(Call(login, "echo", "x=1").body, "_ERRNO=0&_ERRMSG=&x=1");
    EXPECT_EQ(Call(login, "deposit", "account=a&amount=1", kStateInside, id).header.returnCode,
              ToInt(ServerCode::UnknownTransaction));
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id)).header.returnCode,
              ToInt(ServerCode::UnknownTransaction));
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=10");
    // The login goes on as before: a new transaction commits.
    const std::string again(Call(login, "deposit", "account=a&amount=2", kStateFirstCall).header.transactionId.View());
    ASSERT_FALSE(again.empty());
    // The new handler must not give out an old id again, or a client still holding it could reach
    // a transaction that is not its own.
    EXPECT_NE(again, id);
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, again)).header.returnCode, 0);
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=12");
}

TEST_F(RequestHandlerTest, ServersOnOneDataFileShareTheLogins) {
    // Server number 4 on the data file of server 3, both live at once. Each handler is used with a
    // worker database of its own.
    std::unique_ptr<RequestHandler> other = MakeHandler(false, std::chrono::hours(1), 4);
    ASSERT_TRUE(other);
    WorkerDatabase otherDatabase;
    std::set<int> numbers;
    for (int i = 0; i < 5; ++i) {
        numbers.insert(Login());
        const Answer answer = other->Handle(Make(kKindLogin, 0, 0), otherDatabase);
        ASSERT_EQ(answer.header.returnCode, 0);
        numbers.insert(answer.header.loginNumber);
    }
    // Five logins from each server give ten different numbers, so the two do not give out the same
    // one. The loop below then uses each number on both servers.
    EXPECT_EQ(numbers.size(), 10u);
    for (const int login : numbers) {
        EXPECT_EQ(Call(login, "echo", "").header.returnCode, 0);
        EXPECT_EQ(other->Handle(Make(kKindCall, 0, login, "echo"), otherDatabase).header.returnCode, 0);
    }
    // The set is sorted, so these are two different logins. One is logged out during the test; the
    // other stays live to read the balance at the end.
    const int login = *numbers.begin();
    const int kept = *numbers.rbegin();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    ASSERT_EQ(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.returnCode, 0);
    handler_->Housekeeping(std::chrono::hours(1));
    // As long as the login is live, housekeeping leaves its transaction open.
    EXPECT_EQ(handler_->TransactionTable().Count(), 1u);
    // The logout goes to server 4, but the transaction is in the table of server 3, so this
    // request cannot roll it back at once.
    ASSERT_EQ(other->Handle(Make(kKindLogout, 0, login), otherDatabase).header.returnCode, 0);
    // The server that took the logout refuses the login immediately.
    EXPECT_EQ(other->Handle(Make(kKindCall, 0, login, "echo"), otherDatabase).header.returnCode,
              ToInt(ServerCode::NotLoggedIn));
    // This server confirmed the login a moment ago; it sees the logout once that
    // confirmation has run out.
    std::this_thread::sleep_for(SessionTable::kLongestWriteInterval);
    EXPECT_EQ(Call(login, "echo", "").header.returnCode, ToInt(ServerCode::NotLoggedIn));
    // The logout went through the other server: this one's housekeeping ends the
    // transaction the login left here.
    handler_->Housekeeping(std::chrono::hours(1));
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
    // 10 and not 15: the transaction was rolled back. The write lock is free again as well, since
    // its holder is gone.
    EXPECT_EQ(BalanceOf(kept, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=10");
}

TEST_F(RequestHandlerTest, StopRefusesNewWorkAndRollsBack) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    ASSERT_FALSE(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.Empty());
    // Stop itself ends the open transaction, without waiting for housekeeping.
    handler_->Stop();
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
    // The login was not ended, and the code names the stopping server as the reason, so a client
    // need not take it for a lost login.
    EXPECT_EQ(Call(login, "echo", "").header.returnCode, ToInt(ServerCode::ServerStopping));
}

TEST_F(RequestHandlerTest, TransactionOwnerNamesAnotherServerOfAnOpenTransactionOnly) {
    struct Case {
        const char* what;
        int kind;
        int state;
        const char* id;
        int serverNumber;
        // An empty optional means that the request is to be handled here. Server number 0 is a
        // real owner, as the cancel case shows, so test whether there is a value, not whether the
        // number is zero.
        std::optional<int> owner;
    };
    // An owner is named when three things hold: the state is inside or end, the id is that of a
    // transaction, and the server number differs from this server's 3. The send-only bit changes
    // nothing. A cursor id gives no owner even with server number 5, and neither does a first
    // call, which has no transaction yet.
    const Case cases[] = {
        {"call inside another server's transaction", kKindCall, kStateInside, "T5-ABCDEF-1", 5, 5},
        {"the same, sent without waiting", kKindCall, kStateInside | kStateSendOnly, "T5-ABCDEF-1", 5, 5},
        {"commit", kKindCommit, kStateEnd, "T5-ABCDEF-1", 5, 5},
        {"rollback", kKindRollback, kStateEnd, "T5-ABCDEF-1", 5, 5},
        {"close cursor of a transaction", kKindCloseCursor, kStateEnd, "T5-ABCDEF-1", 5, 5},
        {"cancel of a transaction", kKindCancel, kStateEnd, "T0-ABCDEF-1", 0, 0},
        {"this server's own transaction", kKindCall, kStateInside, "T3-ABCDEF-1", 3, std::nullopt},
        {"a cursor id of another server", kKindCloseCursor, kStateEnd, "C5-0123456789ABCDEF", 5, std::nullopt},
        {"a first call", kKindCall, kStateFirstCall, "", 5, std::nullopt},
        {"a call outside transactions", kKindCall, kStateNone, "T5-ABCDEF-1", 5, std::nullopt},
        {"a login", kKindLogin, kStateNone, "T5-ABCDEF-1", 5, std::nullopt},
        {"a commit without an id", kKindCommit, kStateEnd, "", 5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Neither the login number 7 nor these ids were given out by this handler: the owner is
        // worked out from what the header says, without a known login or an open transaction.
        MessageHeader header = Make(c.kind, c.state, 7, "echo", {}, c.id).header;
        header.transactionServerNumber = c.serverNumber;
        EXPECT_EQ(handler_->TransactionOwner(header), c.owner);
    }
}

TEST_F(RequestHandlerTest, RefuseKeepsWhatTheFirstHeaderSaid) {
    MessageHeader header = Make(kKindCall, kStateInside, 55, "echo", {}, "T3-X-1").header;
    // Builds an answer for a request that could not be handled, here because a later chunk was
    // bad. The login number, id and program come from the first header, so the client can match
    // the answer to its call.
    const Answer answer = handler_->Refuse(header, ServerCode::ChecksumMismatch, "chunk 2");
    // Written as a number on purpose of the check: it ties the ChecksumMismatch code to the value
    // that clients receive, in the header and in the body.
    EXPECT_EQ(answer.header.returnCode, 1006);
    EXPECT_EQ(answer.header.loginNumber, 55);
    EXPECT_EQ(answer.header.transactionId.View(), "T3-X-1");
    EXPECT_EQ(answer.header.programName.View(), "echo");
    EXPECT_EQ(answer.body, "_ERRNO=1006&_ERRMSG=checksum mismatch: chunk 2");
}

}  // namespace
}  // namespace terv::server
