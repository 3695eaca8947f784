// The client library against the real tervd, over the SQLite queues and over Redis.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/e2e/SessionFixture.h"
#include "transport/TransportCodes.h"

namespace terv::e2e {
namespace {

// Runs each test once for every Backend value it is instantiated with. SetUp only writes the
// configuration; tervd is not running until the test calls StartServer, so each test picks its own
// server arguments and must start the server before its first Connect.
class ClientSession : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        session_->WriteConfiguration({session_->GoodServer()});
    }

    // The ASSERT ends only this helper, not the test that called it: after a failed start the test
    // body goes on and its later checks fail too, so read the first failure. The extra arguments
    // are moved on to the session, hence taken by value.
    void StartServer(std::vector<std::string> extra = {}, bool acceptWithoutLogin = false) {
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error, std::move(extra), acceptWithoutLogin)) << error;
    }

    // Connects the handle to the group BANK as the server's test user.
    void Connect(const Handle& h) { ASSERT_EQ(TERVCLI_ConnectServer(h.get(), "BANK", "tester", "secret"), 0); }

    // BeginWrite starts a new body, so nothing set for an earlier call, the call tag included,
    // goes along. The results of writing the body are not checked; only the call's code comes
    // back. With commit false the transaction stays open on the handle, and later calls with
    // commit false join it until Commit or RollBack.
    int Call(const Handle& h, const char* program, std::vector<std::pair<std::string, std::string>> pairs,
             bool commit = true) {
        TERVCLI_BeginWrite(h.get());
        for (const auto& [key, value] : pairs) TERVCLI_SetValue(h.get(), key.c_str(), value.c_str());
        return commit ? TERVCLI_CallProgramAndCommit(h.get(), program) : TERVCLI_CallProgram(h.get(), program);
    }

    // Reads through a committing call, which drops a transaction still open on the handle, so use
    // it only after Commit or RollBack. A failed call is recorded but does not stop here:
    // std::stoll then throws if the answer holds no number.
    long long Balance(const Handle& h, const std::string& account) {
        EXPECT_EQ(Call(h, "balance", {{"account", account}}), 0) << h.Body();
        return std::stoll(h.Value("balance"));
    }

    // A new session for each test. The handles are locals of the test body, so they are destroyed
    // before the session is.
    std::unique_ptr<Session> session_;
};

TEST_P(ClientSession, LoginCallAndLogout) {
    StartServer();
    Handle h;
    Connect(h);
    // The login number comes as text, right-aligned and padded with blanks; a lone 0 at its end
    // means not logged in, as the check after DisConnect shows.
    EXPECT_NE(h.SystemParam(TERVCLI_PARAM_LOGIN_NUMBER), "         0");
    // The value holds & and =, which separate pairs and keys in the body, and the % and @ signs,
    // so it comes back whole only if it is escaped on the way out and unescaped on both sides.
    ASSERT_EQ(Call(h, "echo", {{"note", "50% A&B=X@Y"}, {"n", "7"}}), 0) << h.Body();
    EXPECT_EQ(h.Value("note"), "50% A&B=X@Y");
    EXPECT_EQ(h.Value("n"), "7");
    int number = -1;
    std::vector<char> message(32001);
    EXPECT_EQ(TERVCLI_GetErr(h.get(), &number, message.data()), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(TERVCLI_DisConnect(h.get()), 0);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_LOGIN_NUMBER), "         0");
}

TEST_P(ClientSession, SeparateConnectionForTheAnswerQueueAndClientMadeIds) {
    StartServer();
    Handle h;
    int off = 0;
    // Options are passed as a pointer to the value. Both are set before the connect, so that the
    // connection is opened with them.
    ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_SINGLE_CONNECTION, &off), 0);
    ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_MIDDLEWARE_IDS, &off), 0);
    Connect(h);
    for (int round = 0; round < 3; ++round) {
        // Three rounds on one handle, each with its own number: an answer left over from an
        // earlier round would show as the wrong value.
        ASSERT_EQ(Call(h, "echo", {{"round", std::to_string(round)}}), 0) << h.Body();
        EXPECT_EQ(h.Value("round"), std::to_string(round));
        EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_MESSAGE_ID).size(), 24u);
    }
    EXPECT_EQ(TERVCLI_DisConnect(h.get()), 0);
}

TEST_P(ClientSession, WrongPasswordIsRefusedAndTheHandleStaysUsable) {
    StartServer();
    Handle h;
    EXPECT_NE(TERVCLI_ConnectServer(h.get(), "BANK", "tester", "guess"), 0);
    Connect(h);
    EXPECT_EQ(Call(h, "echo", {{"a", "1"}}), 0);
}

// A connection kept for reuse is kept only for the very same password: one that differs
// in case alone is another password, and the server refuses its login.
TEST_P(ClientSession, AKeptConnectionServesOnlyTheSamePassword) {
    StartServer();
    Handle h;
    Connect(h);
    tagTERVConnectOption inUse{};
    ASSERT_EQ(TERVCLI_GetConnectOption(h.get(), &inUse), 0);
    // Handing the handle its own connection's options sets up the reuse that the next connect
    // relies on.
    ASSERT_EQ(TERVCLI_SetConnectOption(h.get(), inUse), 0);
    // The group is in lower case here and must still match, whereas the password on the next line
    // differs in case alone and must not.
    EXPECT_EQ(TERVCLI_ConnectServer(h.get(), "bank", "tester", "secret"), 0) << "the kept connection";
    EXPECT_NE(TERVCLI_ConnectServer(h.get(), "BANK", "tester", "SECRET"), 0);
    Connect(h);
    EXPECT_EQ(Call(h, "echo", {{"a", "1"}}), 0);
}

TEST_P(ClientSession, WithoutLoginOnlyWhenTheServerAllowsIt) {
    StartServer();
    Handle h;
    int off = 0;
    ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_LOGIN, &off), 0);
    // With the login option off this connect succeeds even though the server demands a login; the
    // refusal comes only with the first call.
    Connect(h);
    const int refused = Call(h, "echo", {{"a", "1"}});
    EXPECT_NE(refused, 0);
    int number = 0;
    std::vector<char> message(32001);
    TERVCLI_GetErr(h.get(), &number, message.data());
    EXPECT_EQ(number, refused);
    EXPECT_STRNE(message.data(), "");

    // Accepting calls without a login is settled when the server starts, so it has to be stopped
    // and started again.
    session_->Server().Stop();
    StartServer({}, true);
    Handle open;
    TERVCLI_SetOption(open.get(), TERVCLI_OPT_LOGIN, &off);
    Connect(open);
    EXPECT_EQ(Call(open, "echo", {{"a", "1"}}), 0) << open.Body();
    EXPECT_EQ(open.Value("a"), "1");
    // Without a login nothing is sent at connect; the server checks the credentials of
    // every call.
    Handle wrong;
    TERVCLI_SetOption(wrong.get(), TERVCLI_OPT_LOGIN, &off);
    ASSERT_EQ(TERVCLI_ConnectServer(wrong.get(), "BANK", "tester", "wrong"), 0);
    EXPECT_NE(Call(wrong, "echo", {{"a", "1"}}), 0);
}

TEST_P(ClientSession, ThreeCallTransactionCommits) {
    StartServer();
    Handle h;
    // Tracing starts before the connect, since the login is the first entry the check at the end
    // expects.
    h.Trace("states");
    Connect(h);
    ASSERT_EQ(Call(h, "open", {{"account", "A"}, {"initial", "100"}}), 0) << h.Body();
    ASSERT_EQ(Call(h, "deposit", {{"account", "A"}, {"amount", "10"}}, false), 0) << h.Body();
    const std::string transaction = h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID);
    EXPECT_FALSE(transaction.empty());
    // The first uncommitted call got the transaction its id; this one and the next must carry the
    // same id, or their deposits would not belong to the one commit.
    ASSERT_EQ(Call(h, "deposit", {{"account", "A"}, {"amount", "5"}}, false), 0);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), transaction);
    ASSERT_EQ(Call(h, "deposit", {{"account", "A"}, {"amount", "1"}}, false), 0);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), transaction);
    ASSERT_EQ(TERVCLI_Commit(h.get()), 0) << h.Body();
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), "");
    // 100 from the open, then 10 + 5 + 1 from the three deposits, gives 116.
    EXPECT_EQ(Balance(h, "A"), 116);
    // A commit without an open transaction sends nothing.
    EXPECT_EQ(TERVCLI_Commit(h.get()), 0);
    // On the wire: login, the open, the three calls in states 1, 2, 2, the commit
    // (kind 9, state 4) and the balance.
    const std::vector<std::string> expected = {"00", "20", "21", "22", "22", "94", "20"};
    // Each entry joins the two fields in the order asked for, so "21" is kind 2 in state 1. Eight
    // client calls leave seven entries, because the second commit adds none.
    EXPECT_EQ(test::SentHeaderFields("states", {header_field::kRequestKind, header_field::kTransactionState}),
              expected);
}

TEST_P(ClientSession, CallTagGoesWithTheFollowingCallsUntilTheNextBody) {
    StartServer();
    Handle h;
    h.Trace("tags");
    Connect(h);
    TERVCLI_BeginWrite(h.get());
    // The tag must be set after BeginWrite, which would clear it. Both calls below send the same
    // body, and so the same tag.
    ASSERT_EQ(TERVCLI_SetSystemParam(h.get(), TERVCLI_PARAM_CALL_TAG, "TAG-7"), 0);
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h.get(), "echo"), 0);
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h.get(), "echo"), 0);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_CALL_TAG), "TAG-7");
    ASSERT_EQ(Call(h, "echo", {}), 0);  // a new body clears the tag
    // The login comes first and has no tag. The field has a fixed width of ten characters, so
    // "TAG-7" is followed by five blanks and an absent tag is ten blanks.
    const std::vector<std::string> expected = {"          ", "TAG-7     ", "TAG-7     ", "          "};
    EXPECT_EQ(test::SentHeaderFields("tags", {header_field::kCallTag}), expected);
}

TEST_P(ClientSession, RollbackLeavesTheServersDataAsItWas) {
    StartServer();
    Handle h;
    Connect(h);
    ASSERT_EQ(Call(h, "open", {{"account", "B"}, {"initial", "50"}}), 0);
    ASSERT_EQ(Call(h, "open", {{"account", "B2"}, {"initial", "0"}}), 0);
    ASSERT_EQ(Call(h, "deposit", {{"account", "B"}, {"amount", "25"}}, false), 0);
    // The transfer of 70 is more than the committed 50; only the 25 deposited in the same open
    // transaction cover it (50 + 25 - 70 = 5). The rollback must undo both steps.
    ASSERT_EQ(Call(h, "transfer", {{"from", "B"}, {"to", "B2"}, {"amount", "70"}}, false), 0) << h.Body();
    ASSERT_EQ(TERVCLI_RollBack(h.get()), 0) << h.Body();
    EXPECT_EQ(Balance(h, "B"), 50);
    EXPECT_EQ(Balance(h, "B2"), 0);
    sqlite3* database = nullptr;
    // Reads the server's data file directly, so that the result does not rest on tervd's own
    // answers. Read-only, so the check cannot change the data.
    ASSERT_EQ(sqlite3_open_v2(session_->Server().DatabaseFile().c_str(), &database, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database, "SELECT SUM(balance) FROM account", -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(database);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // A transfer alone leaves the sum unchanged, but a deposit that survived the rollback would
    // make it 75 instead of 50.
    EXPECT_EQ(sqlite3_column_int64(statement, 0), 50);
    // The statement goes first: sqlite3_close refuses to close a database that still has
    // unfinalized statements.
    sqlite3_finalize(statement);
    sqlite3_close(database);
}

TEST_P(ClientSession, CallAndCommitDropsTheOpenTransaction) {
    StartServer({"--transaction-timeout", "1"});
    Handle h;
    Connect(h);
    ASSERT_EQ(Call(h, "open", {{"account", "C"}, {"initial", "0"}}), 0);
    ASSERT_EQ(Call(h, "deposit", {{"account", "C"}, {"amount", "9"}}, false), 0);
    EXPECT_FALSE(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID).empty());
    // The committing call makes the client forget its transaction id, so the Commit below has
    // nothing to send and gives 0, although the deposit of 9 was never committed.
    ASSERT_EQ(Call(h, "echo", {{"x", "y"}}), 0);
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_TRANSACTION_ID), "");
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_LAST_PROGRAM), "echo");
    EXPECT_EQ(TERVCLI_Commit(h.get()), 0);
    // The server rolls the forgotten transaction back once it has been idle too long;
    // the next CallProgram starts a transaction of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(Call(h, "deposit", {{"account", "C"}, {"amount", "1"}}, false), 0) << h.Body();
    ASSERT_EQ(TERVCLI_Commit(h.get()), 0);
    // 1 and not 10: the 9 went with the transaction that timed out. The wait of 2.5 seconds is
    // well past the one-second limit given at the start.
    EXPECT_EQ(Balance(h, "C"), 1);
}

TEST_P(ClientSession, ServerFailureCarriesItsCodeAndMessage) {
    StartServer();
    Handle h;
    Connect(h);
    // The program's own error number becomes the result of the call, and GetErr gives the same
    // number with the message. The & in the text must survive the body format.
    EXPECT_EQ(Call(h, "fail", {{"errno", "4711"}, {"errmsg", "account locked & frozen"}}), 4711);
    int number = 0;
    std::vector<char> message(32001);
    EXPECT_EQ(TERVCLI_GetErr(h.get(), &number, message.data()), 0);
    EXPECT_EQ(number, 4711);
    EXPECT_STREQ(message.data(), "account locked & frozen");
    // The code for an unknown program is not fixed here, only that it is the same each time. The
    // next line is needed as well, since two zeros would also be equal.
    EXPECT_EQ(Call(h, "nosuch", {}), Call(h, "nosuch", {}));
    EXPECT_NE(Call(h, "nosuch", {}), 0);
    EXPECT_EQ(Call(h, "echo", {{"after", "ok"}}), 0);
}

TEST_P(ClientSession, RequestBodiesAroundTheChunkSize) {
    StartServer();
    Handle h;
    Connect(h);
    // One full chunk, one byte more, eight full chunks (31664 bytes), one byte more again, and a
    // body far larger: a slip in splitting or joining shows at these edges.
    for (int bodyLength : {3958, 3959, 3958 * 8, 3958 * 8 + 1, 100000}) {
        TERVCLI_BeginWrite(h.get());
        // The text before the value counts towards the body: it is 20 characters, so a body of
        // 3958 takes a value of 3938. The letter x needs no escaping, so each one adds exactly one
        // byte.
        const int prefix = static_cast<int>(std::string("_CA=2.3&_ENDIAN=0&v=").size());
        const std::string value(static_cast<std::size_t>(bodyLength - prefix), 'x');
        TERVCLI_SetValue(h.get(), "v", value.c_str());
        int length = 0;
        TERVCLI_GetCommLen(h.get(), &length);
        // Guards the sum above: if the prefix changed, the bodies would miss the chunk edges and
        // the test would still pass without testing them.
        ASSERT_EQ(length, bodyLength);
        ASSERT_EQ(TERVCLI_CallProgramAndCommit(h.get(), "echo"), 0) << bodyLength;
        EXPECT_EQ(h.Value("v"), value) << bodyLength;
    }
}

TEST_P(ClientSession, GroupOfThreeWithTwoUnreachableServers) {
    StartServer();
    ServerSection deadFile = session_->GoodServer();
    deadFile.serverName = "TELLER2";
    deadFile.queueManager = "QM2";
    // A database in a folder that does not exist, so opening it fails. The third server fails
    // differently, at a port where nothing listens.
    deadFile.queueManagerIp = "file:missing/queues.db";
    ServerSection deadRedis = session_->GoodServer();
    deadRedis.serverName = "TELLER3";
    deadRedis.queueManager = "QM3";
    deadRedis.queueManagerIp = "127.0.0.1";
    deadRedis.queueManagerPort = vmsg::test::FreeLoopbackPort();
    // Rewritten while tervd keeps running: this changes what the client finds at its next connect,
    // not the server. The reachable server stands in the middle, with a dead one on either side.
    session_->WriteConfiguration({deadFile, session_->GoodServer(), deadRedis});
    for (int round = 0; round < 6; ++round) {
        Handle h;
        Connect(h);
        tagTERVConnectOption inUse{};
        ASSERT_EQ(TERVCLI_GetConnectOption(h.get(), &inUse), 0);
        EXPECT_STREQ(inUse.serverName, "TELLER1");
        EXPECT_EQ(Call(h, "echo", {{"round", std::to_string(round)}}), 0);
    }
    // Both unreachable: the last attempt's reason comes back.
    session_->WriteConfiguration({deadFile, deadRedis});
    Handle h;
    EXPECT_NE(TERVCLI_ConnectServer(h.get(), "BANK", "tester", "secret"), 0);
}

TEST_P(ClientSession, TimeOutIsHonouredAndLeavesAnEmptyBuffer) {
    StartServer();
    Handle h;
    Connect(h);
    ASSERT_EQ(TERVCLI_SetCliTimeOut(h.get(), 2), 0);
    const auto started = std::chrono::steady_clock::now();
    const int result = Call(h, "sleep", {{"ms", "5000"}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result, static_cast<int>(VmsgReason::NoMessageAvailable));
    // The program sleeps 5 seconds, so an end near 2 seconds can only be the client's own
    // time-out; the margin is 0.2 seconds either way.
    EXPECT_GE(seconds, 1.8);
    EXPECT_LE(seconds, 2.2);
    int length = -1;
    TERVCLI_GetCommLen(h.get(), &length);
    EXPECT_EQ(length, 0);
    // The server may still be in the 5-second sleep, so the next call gets more time. Its value
    // must be its own: the late answer to the sleep call must not be taken for it.
    ASSERT_EQ(TERVCLI_SetCliTimeOut(h.get(), 20), 0);
    EXPECT_EQ(Call(h, "echo", {{"next", "call"}}), 0);
    EXPECT_EQ(h.Value("next"), "call");
}

TEST_P(ClientSession, TraceFilesRecordSendAndReceive) {
    StartServer();
    Handle h;
    int on = 1;
    ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TRACE, &on), 0);
    // The $d is replaced by the library, so the folder's real name is not known beforehand and is
    // asked for with GetOptions further down.
    char directory[] = "traces\\$d";
    ASSERT_EQ(TERVCLI_SetOptions(h.get(), TERVCLI_OPT_TRACE_DIRECTORY, directory, sizeof directory), 0);
    Connect(h);
    ASSERT_EQ(Call(h, "echo", {{"traced", "yes"}}), 0);
    char expanded[262] = {};
    // One less than the zeroed buffer, so that a zero always remains at the end of the text.
    int size = 261;
    ASSERT_EQ(TERVCLI_GetOptions(h.get(), TERVCLI_OPT_TRACE_DIRECTORY, expanded, &size), 0);
    const std::filesystem::path folder(expanded);
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << expanded;
    EXPECT_EQ(folder.parent_path().parent_path().string(), "traces");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("[0-9A-F]{16}\\.dat")));
    std::ifstream file(files[0]);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The head of a trace entry: 14 digits, two padded numbers in brackets, then the direction. It
    // must begin a line, so that similar text within a traced body is not counted.
    const std::regex head("(^|\n)[0-9]{14} \\[ *[0-9]+\\] \\[ *[0-9]+\\] (send|recv):");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), head), std::sregex_iterator()), 4)
        << "login and call, each sent and received";
    EXPECT_NE(text.find("traced=yes"), std::string::npos);
}

TEST_P(ClientSession, CallsOnAHandleThatNeverConnectedSendNothing) {
    StartServer();
    Handle never;
    Handle failed;
    EXPECT_EQ(TERVCLI_ConnectServer(failed.get(), "NOBANK", "tester", "secret"), kTransportGroupNotFound);
    // A handle that never tried and one whose connect failed must behave alike, with and without
    // the commit.
    for (const Handle* h : {&never, &failed}) {
        EXPECT_EQ(Call(*h, "echo", {{"k", "v"}}), kTransportNeverConnected);
        EXPECT_EQ(Call(*h, "echo", {{"k", "v"}}, false), kTransportNeverConnected);
    }
    // Nothing went to the request queue: a connected handle's call is the next one served.
    Handle good;
    Connect(good);
    ASSERT_EQ(Call(good, "echo", {{"k", "v"}}), 0) << good.Body();
    EXPECT_EQ(good.Value("k"), "v");
    // The failed handle connects once the group is right.
    Connect(failed);
    EXPECT_EQ(Call(failed, "echo", {{"k", "w"}}), 0) << failed.Body();
}

// Only a broker that runs as a process of its own can be stopped.
class UnreachableBroker : public ClientSession {};

TEST_P(UnreachableBroker, EveryCallGivesTheReasonOfTheFailedReconnect) {
    StartServer();
    Handle h;
    Connect(h);
    ASSERT_EQ(Call(h, "echo", {{"n", "1"}}), 0) << h.Body();
    // The broker dies without the client being told, so the handle still takes itself for
    // connected when it makes the next call.
    session_->Redis()->Kill();
    // The call that finds the connection gone reports it lost, or already the failed
    // reconnect; every later call reports the reconnect's reason.
    const int first = Call(h, "echo", {{"n", "2"}});
    EXPECT_TRUE(VmsgIsConnectionLost(first) || first == static_cast<int>(VmsgReason::QueueManagerNotAvailable))
        << first;
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(Call(h, "echo", {{"n", "3"}}), static_cast<int>(VmsgReason::QueueManagerNotAvailable));
    ASSERT_TRUE(session_->Redis()->Start());
    int result = -1;
    // Up to 20 attempts with 250 ms between them, about 5 seconds besides the calls themselves,
    // since the connections need not be back at once. The handle recovers by calling alone;
    // ConnectServer is not called again.
    for (int attempt = 0; attempt < 20 && result != 0; ++attempt) {
        result = Call(h, "echo", {{"n", "4"}});
        if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(result, 0);
}

// The backend's name becomes part of the test's name, so it must be unique and hold only
// characters that GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Backends, ClientSession, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });
// A suite of its own, because the test uses the session's Redis process, which it kills and
// restarts. The tests of ClientSession are not run again under this name.
INSTANTIATE_TEST_SUITE_P(Backends, UnreachableBroker, ::testing::Values(Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
