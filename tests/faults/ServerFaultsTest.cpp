// Faults of the servers against real processes, over both brokers: tervd killed with
// SIGKILL in the middle of a transaction, and a group of three servers one of which
// is down for the whole run. Each case states what the caller sees, and every answer
// is checked against the request it belongs to (a token per call).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUnknownTransaction = 1004;

// An echo whose answer must carry its own token and nothing of another request.
::testing::AssertionResult EchoAnswersItself(const Handle& h, const std::string& token) {
    const int result = CallWith(h, "echo", {{"token", token}});
    if (result != 0) return ::testing::AssertionFailure() << "echo " << token << " gave " << result << ": " << h.Body();
    if (h.Body() != "_ERRNO=0&_ERRMSG=&_CA=2.3&_ENDIAN=0&token=" + token)
        return ::testing::AssertionFailure() << "echo " << token << " was answered with " << h.Body();
    return ::testing::AssertionSuccess();
}

void Connect(const Handle& h) { ASSERT_EQ(ConnectToBank(h), 0); }

// The balance of an account as the server's database file holds it, read while no
// server runs; -1 when there is no such account.
long long StoredBalance(const std::string& databaseFile, const std::string& account) {
    sqlite3* database = nullptr;
    long long balance = -1;
    if (sqlite3_open_v2(databaseFile.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(database, "SELECT balance FROM account WHERE name = ?1", -1, &select, nullptr) ==
                SQLITE_OK &&
            sqlite3_bind_text(select, 1, account.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(select) == SQLITE_ROW)
            balance = sqlite3_column_int64(select, 0);
        sqlite3_finalize(select);
    }
    sqlite3_close(database);
    return balance;
}

class ServerFaults : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override { session_ = std::make_unique<Session>(GetParam()); }
    std::unique_ptr<Session> session_;
};

// What the caller sees: the call in flight when tervd dies ends with the middleware's
// "no message" reason (2033) once its time-out has passed; its transaction is gone
// from the data; after the restart the next call in that transaction gives 1004, and
// so does its rollback; a call outside it and a new session work.
TEST_P(ServerFaults, ServerKilledDuringATransactionRollsItBack) {
    session_->WriteConfiguration({session_->GoodServer()});
    std::string error;
    ASSERT_TRUE(session_->StartServer(&error)) << error;
    Handle h;
    constexpr int kTimeoutSeconds = 3;
    int timeout = kTimeoutSeconds;
    ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TIMEOUT, &timeout), 0);
    Connect(h);
    ASSERT_EQ(CallWith(h, "open", {{"account", "A"}, {"initial", "100"}}), 0) << h.Body();
    ASSERT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", "5"}}, false), 0) << h.Body();
    ASSERT_EQ(h.Value("balance"), "105");

    // A call inside the transaction is running in the server when it is killed.
    std::atomic<int> inFlight{-1};
    const Clock::time_point sent = Clock::now();
    std::thread caller([&] { inFlight = CallWith(h, "sleep", {{"ms", "2000"}}, false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session_->Server().Kill();
    caller.join();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_EQ(inFlight.load(), 2033);
    EXPECT_LT(waited.count(), (kTimeoutSeconds + 1) * 1000);
    // The server's side: the deposit of the open transaction is not in the data.
    EXPECT_EQ(StoredBalance(session_->Server().DatabaseFile(), "A"), 100);

    ASSERT_TRUE(session_->Server().Start(&error)) << error;
    // Over Redis a worker killed while it waited still holds its place among the waiters
    // for up to 3 s (the broker's waiting slice and grace): a request put meanwhile goes
    // to it and comes back to the queue about a second after that.
    timeout = 10;
    ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TIMEOUT, &timeout), 0);
    const Clock::time_point restarted = Clock::now();
    EXPECT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", "1"}}, false), kUnknownTransaction)
        << h.Body() << session_->Server().LogText();
    const auto firstCall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restarted);
    EXPECT_LT(firstCall.count(), 5000);
    RecordProperty("first_call_after_restart_ms", static_cast<int>(firstCall.count()));
    RecordProperty("in_flight_call_ms", static_cast<int>(waited.count()));
    EXPECT_EQ(TERVCLI_RollBack(h.get()), kUnknownTransaction);
    EXPECT_TRUE(EchoAnswersItself(h, "same-handle"));
    Handle next;
    Connect(next);
    EXPECT_TRUE(EchoAnswersItself(next, "next-session"));
    ASSERT_EQ(CallWith(next, "deposit", {{"account", "A"}, {"amount", "2"}}, false), 0) << next.Body();
    ASSERT_EQ(TERVCLI_Commit(next.get()), 0);
    ASSERT_EQ(CallWith(next, "balance", {{"account", "A"}}), 0) << next.Body();
    EXPECT_EQ(next.Value("balance"), "102");
    // Nothing of the killed call comes late: both handles still get their own answers.
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(EchoAnswersItself(h, "h" + std::to_string(round)));
        EXPECT_TRUE(EchoAnswersItself(next, "n" + std::to_string(round)));
    }
}

// The server entry a handle uses, from the connect-option record (option 7).
std::string ServerInUse(const Handle& h) {
    tagTERVConnectOption entry;
    std::memset(&entry, 0, sizeof entry);
    if (TERVCLI_GetOption(h.get(), TERVCLI_OPT_CONNECT_OPTION, &entry) != 0) return "<none>";
    return std::string(entry.serverName, strnlen(entry.serverName, sizeof entry.serverName));
}

// A generator seed whose first draw picks position `position` of `count` servers.
unsigned SeedPicking(int position, int count) {
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        if (std::rand() % count == position) return seed;
    }
}

// What the caller sees: every connect succeeds, also when the down server is drawn
// first (the transport goes on to another), and every call is answered by the right
// server within its time.
TEST_P(ServerFaults, OneOfThreeServersDownForTheWholeRun) {
    ServerSection first = session_->GoodServer();
    ServerSection down = first;
    down.serverName = "TELLER2";
    down.queueManager = "QM2";
    // A queue manager on a machine that is down: nothing listens at its address.
    down.queueManagerIp = "127.0.0.1";
    down.queueManagerPort = vmsg::test::FreeLoopbackPort();
    ServerSection third = first;
    third.serverName = "TELLER3";
    third.queueManager = "QM3";
    third.requestQueue = "BANK.REQ3";
    session_->WriteConfiguration({first, down, third});
    std::string error;
    ASSERT_TRUE(session_->StartServer(&error)) << error;
    // The third server shares the first one's data file and answer queue.
    test::TervdOptions options = session_->ServerOptions({"--data", session_->Server().DatabaseFile()});
    options.requestQueue = third.requestQueue;
    options.serverNumber = 3;
    test::TervdProcess thirdServer(options);
    ASSERT_TRUE(thirdServer.Start(&error)) << error;

    // Two handles drawing each of the three servers first.
    constexpr int kHandles = 6;
    std::vector<std::unique_ptr<Handle>> handles;
    std::vector<std::string> used;
    for (int i = 0; i < kHandles; ++i) {
        handles.push_back(std::make_unique<Handle>());
        std::srand(SeedPicking(i % 3, 3));
        const Clock::time_point start = Clock::now();
        Connect(*handles.back());
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "connect " << i;
        used.push_back(ServerInUse(*handles.back()));
        EXPECT_TRUE(used.back() == "TELLER1" || used.back() == "TELLER3") << i << ": " << used.back();
    }
    EXPECT_EQ(used[0], "TELLER1");
    EXPECT_EQ(used[2], "TELLER3");

    // All handles call at once; every answer is the one of its own call.
    constexpr int kCalls = 40;
    std::atomic<int> wrong{0};
    std::atomic<long long> slowestMilliseconds{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kHandles; ++i) {
        callers.emplace_back([&, i] {
            for (int call = 0; call < kCalls; ++call) {
                const Clock::time_point start = Clock::now();
                if (!EchoAnswersItself(*handles[static_cast<std::size_t>(i)],
                                       std::to_string(i) + "-" + std::to_string(call)))
                    ++wrong;
                const long long took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                long long slowest = slowestMilliseconds.load();
                while (took > slowest && !slowestMilliseconds.compare_exchange_weak(slowest, took)) {}
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LT(slowestMilliseconds.load(), 5000);
    // Both live servers served calls.
    EXPECT_NE(session_->Server().LogText().find("program 'echo'"), std::string::npos);
    EXPECT_NE(thirdServer.LogText().find("program 'echo'"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerFaults, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
