// The request handler over a real SQLite database file in a temporary folder:
// logins, refusals, programs, and transactions with commit and rollback.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/tervcrypt/tervcrypt.h"
#include "server/RequestHandler.h"
#include "tests/support/TemporaryFolder.h"

namespace terv::server {
namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw";

std::string HeaderPassword(const std::string& user, const std::string& password) {
    char out[33] = {};
    EncryptPassword(user.c_str(), password.c_str(), out, 32);
    return std::string(out, 12);
}

class RequestHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { Make(false); }
    void TearDown() override { handler_.reset(); }
    void Make(bool acceptWithoutLogin) {
        handler_.reset();
        HandlerSettings settings;
        settings.databasePath = folder_.File("data.db");
        settings.acceptWithoutLogin = acceptWithoutLogin;
        settings.serverNumber = 3;
        settings.busyTimeoutMilliseconds = 200;
        std::string error;
        std::optional<Credentials> credentials =
            Credentials::Parse(*MakeUsersLine(kUser, kPassword) + "\n" + *MakeUsersLine("bob", "pw2"), &error);
        ASSERT_TRUE(credentials) << error;
        handler_ = std::make_unique<RequestHandler>(settings, std::move(*credentials));
    }

    Request Make(int kind, int state, int login, std::string_view program = "", std::string body = {},
                 std::string_view transactionId = "", const std::string& user = kUser,
                 const std::string& password = kPassword) {
        Request request;
        request.header.requestKind = kind;
        request.header.transactionState = state;
        request.header.loginNumber = login;
        request.header.userName.Set(user);
        request.header.password.Set(HeaderPassword(user, password));
        request.header.programName.Set(std::string(program));
        request.header.transactionId.Set(std::string(transactionId));
        request.header.callTag.Set("call-tag-9");
        request.body = std::move(body);
        return request;
    }
    Answer Handle(const Request& request) { return handler_->Handle(request, database_); }
    int Login() {
        const Answer answer = Handle(Make(kKindLogin, 0, 0));
        EXPECT_EQ(answer.header.returnCode, 0);
        return answer.header.loginNumber;
    }
    Answer Call(int login, std::string_view program, std::string body, int state = 0, std::string_view id = "") {
        return Handle(Make(kKindCall, state, login, program, std::move(body), id));
    }
    std::string BalanceOf(int login, const std::string& account) {
        return Call(login, "balance", "account=" + account).body;
    }

    test::TemporaryFolder folder_{"tervd-handler"};
    std::unique_ptr<RequestHandler> handler_;
    WorkerDatabase database_;
};

TEST_F(RequestHandlerTest, LoginGivesANumberAndTheAnswerCarriesServerNumberAndCallTag) {
    const Answer answer = Handle(Make(kKindLogin, 0, 0));
    EXPECT_EQ(answer.header.returnCode, 0);
    EXPECT_GT(answer.header.loginNumber, 0);
    EXPECT_LE(answer.header.loginNumber, 999999999);
    EXPECT_EQ(answer.header.transactionServerNumber, 3);
    EXPECT_EQ(answer.header.callTag.View(), "call-tag-9");
    EXPECT_EQ(answer.body, "_ERRNO=0&_ERRMSG=");
    EXPECT_NE(Login(), answer.header.loginNumber);
}

TEST_F(RequestHandlerTest, RefusalsCarryTheCodeInHeaderAndBody) {
    const int login = Login();
    struct Case {
        const char* what;
        Request request;
        ServerCode code;
    };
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
    const Answer first = Call(login, "deposit", "account=a&amount=9", kStateFirstCall);
    ASSERT_EQ(first.header.returnCode, 0);
    EXPECT_EQ(handler_->TransactionTable().Count(), 1u);
    const Answer logout = Handle(Make(kKindLogout, 0, login));
    EXPECT_EQ(logout.header.returnCode, 0);
    EXPECT_EQ(logout.header.loginNumber, 0);
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
    EXPECT_EQ(Call(login, "echo", "").header.returnCode, ToInt(ServerCode::NotLoggedIn));
    EXPECT_EQ(BalanceOf(Login(), "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=1");
}

TEST_F(RequestHandlerTest, WithoutLoginSettingTakesLoginNumberZeroOnly) {
    Make(true);
    EXPECT_EQ(Call(0, "echo", "a=1").header.returnCode, 0);
    EXPECT_EQ(Call(5, "echo", "a=1").header.returnCode, ToInt(ServerCode::NotLoggedIn));
    EXPECT_EQ(Handle(Make(kKindCall, 0, 0, "echo", {}, {}, kUser, "bad")).header.returnCode,
              ToInt(ServerCode::WrongCredentials));
}

TEST_F(RequestHandlerTest, ProgramsAnswer) {
    const int login = Login();
    struct Case {
        const char* program;
        const char* body;
        int code;
        const char* answer;
    };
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
        EXPECT_TRUE(answer.header.transactionId.Empty());
    }
}

TEST_F(RequestHandlerTest, TransactionCommitsAtTheEndRequest) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=100").header.returnCode, 0);
    ASSERT_EQ(Call(login, "open", "account=b").header.returnCode, 0);
    const Answer first = Call(login, "deposit", "account=a&amount=1", kStateFirstCall);
    ASSERT_EQ(first.header.returnCode, 0) << first.body;
    const std::string id(first.header.transactionId.View());
    ASSERT_FALSE(id.empty());
    EXPECT_LE(id.size(), kTransactionIdWidth);
    EXPECT_EQ(id.rfind("T3-", 0), 0u);
    const Answer second = Call(login, "transfer", "from=a&to=b&amount=50", kStateInside | kStateSendOnly, id);
    EXPECT_EQ(second.header.returnCode, 0) << second.body;
    EXPECT_EQ(second.header.transactionId.View(), id);
    // A call that fails inside the transaction undoes its own work and leaves it open.
    const Answer failed = Call(login, "transfer", "from=a&to=b&amount=1000", kStateInside, id);
    EXPECT_EQ(failed.header.returnCode, ToInt(ServerCode::InsufficientFunds));
    EXPECT_EQ(failed.header.transactionId.View(), id);
    EXPECT_EQ(Call(login, "balance", "account=b", kStateInside, id).body, "_ERRNO=0&_ERRMSG=&account=b&balance=50");

    const Answer commit = Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id));
    EXPECT_EQ(commit.header.returnCode, 0) << commit.body;
    EXPECT_TRUE(commit.header.transactionId.Empty());
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=51");
    EXPECT_EQ(BalanceOf(login, "b"), "_ERRNO=0&_ERRMSG=&account=b&balance=50");
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
}

TEST_F(RequestHandlerTest, RollbackCancelAndCloseCursorUndoTheTransaction) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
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
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, login)).header.returnCode, 0);
    EXPECT_EQ(Handle(Make(kKindCloseCursor, kStateEnd, login, {}, {}, "T3-GONE-1")).header.returnCode, 0);
    EXPECT_EQ(Handle(Make(kKindCancel, kStateEnd, login, {}, {}, "T3-GONE-1")).header.returnCode, 0);
}

TEST_F(RequestHandlerTest, FailedFirstCallOpensNoTransaction) {
    const int login = Login();
    const Answer answer = Call(login, "deposit", "account=none&amount=1", kStateFirstCall);
    EXPECT_EQ(answer.header.returnCode, ToInt(ServerCode::NoSuchAccount));
    EXPECT_TRUE(answer.header.transactionId.Empty());
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
}

TEST_F(RequestHandlerTest, TransactionBelongsToItsLogin) {
    const int login = Login();
    const int other = Login();
    const Answer first = Call(login, "echo", "", kStateFirstCall);
    const std::string id(first.header.transactionId.View());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Call(other, "echo", "", kStateInside, id).header.returnCode, ToInt(ServerCode::UnknownTransaction));
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, other, {}, {}, id)).header.returnCode,
              ToInt(ServerCode::UnknownTransaction));
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id)).header.returnCode, 0);
}

TEST_F(RequestHandlerTest, OpenTransactionHoldsTheWriteLockUntilItEnds) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    const std::string id(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.View());
    // Another write waits for the busy time-out (200 ms here), then fails cleanly.
    EXPECT_EQ(Call(login, "deposit", "account=a&amount=1").header.returnCode, ToInt(ServerCode::DatabaseFailure));
    // A read outside the transaction does not wait: it sees the data committed before.
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=10");
    ASSERT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id)).header.returnCode, 0);
    EXPECT_EQ(Call(login, "deposit", "account=a&amount=1").header.returnCode, 0);
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=16");
}

TEST_F(RequestHandlerTest, IdleTransactionsAreRolledBackByHousekeeping) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    const std::string id(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.View());
    handler_->Housekeeping(std::chrono::hours(1), std::chrono::hours(1));
    EXPECT_EQ(handler_->TransactionTable().Count(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handler_->Housekeeping(std::chrono::milliseconds(5), std::chrono::hours(1));
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
    EXPECT_EQ(Handle(Make(kKindCommit, kStateEnd, login, {}, {}, id)).header.returnCode,
              ToInt(ServerCode::UnknownTransaction));
    EXPECT_EQ(BalanceOf(login, "a"), "_ERRNO=0&_ERRMSG=&account=a&balance=10");
    handler_->Housekeeping(std::chrono::hours(1), std::chrono::milliseconds(0));
    EXPECT_EQ(Call(login, "echo", "").header.returnCode, ToInt(ServerCode::NotLoggedIn));
}

TEST_F(RequestHandlerTest, StopRefusesNewWorkAndRollsBack) {
    const int login = Login();
    ASSERT_EQ(Call(login, "open", "account=a&initial=10").header.returnCode, 0);
    ASSERT_FALSE(Call(login, "deposit", "account=a&amount=5", kStateFirstCall).header.transactionId.Empty());
    handler_->Stop();
    EXPECT_EQ(handler_->TransactionTable().Count(), 0u);
    EXPECT_EQ(Call(login, "echo", "").header.returnCode, ToInt(ServerCode::ServerStopping));
}

TEST_F(RequestHandlerTest, RefuseKeepsWhatTheFirstHeaderSaid) {
    MessageHeader header = Make(kKindCall, kStateInside, 55, "echo", {}, "T3-X-1").header;
    const Answer answer = handler_->Refuse(header, ServerCode::ChecksumMismatch, "chunk 2");
    EXPECT_EQ(answer.header.returnCode, 1006);
    EXPECT_EQ(answer.header.loginNumber, 55);
    EXPECT_EQ(answer.header.transactionId.View(), "T3-X-1");
    EXPECT_EQ(answer.header.programName.View(), "echo");
    EXPECT_EQ(answer.body, "_ERRNO=1006&_ERRMSG=checksum mismatch: chunk 2");
}

}  // namespace
}  // namespace terv::server
