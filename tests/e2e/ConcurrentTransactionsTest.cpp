// Sixteen clients open a transaction each at the same moment against one real tervd
// with four workers, over both brokers: the database takes one writer at a time, so
// the transactions run one after the other, and every call, commit and rollback must
// still end with 0 well within its time-out, leaving exactly the committed deposits;
// the same with two tervd on one queue and data file. A write waiting for an idle
// transaction runs once that one times out.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr int kCallsPerTransaction = 3;
constexpr int kCallTimeOutSeconds = 20;
constexpr int kUnknownTransaction = 1004;

std::string Account(int client) { return "C" + std::to_string(client); }
// Even clients commit, odd ones roll back.
bool Commits(int client) { return client % 2 == 0; }
long long Amount(int client, int call) { return 100 * (client + 1) + call; }

// What one client saw: the first call or end that did not give 0, and how long its
// transaction took from the first call to the end.
struct Outcome {
    std::string failure;
    Clock::duration took{};
};

void RunTransaction(int client, std::barrier<>& together, Outcome& outcome) {
    Handle h;
    TERVCLI_SetCliTimeOut(h.get(), kCallTimeOutSeconds);
    const bool ready =
        ConnectToBank(h) == 0 && CallWith(h, "open", {{"account", Account(client)}, {"initial", "0"}}) == 0;
    if (!ready) outcome.failure = "connect or open: " + h.Body();
    together.arrive_and_wait();
    if (!ready) return;
    const Clock::time_point start = Clock::now();
    for (int call = 1; call <= kCallsPerTransaction; ++call) {
        const int result = CallWith(
            h, "deposit", {{"account", Account(client)}, {"amount", std::to_string(Amount(client, call))}}, false);
        if (result != 0) {
            outcome.failure = "deposit " + std::to_string(call) + " gave " + std::to_string(result) + ": " + h.Body();
            return;
        }
    }
    const int end = Commits(client) ? TERVCLI_Commit(h.get()) : TERVCLI_RollBack(h.get());
    outcome.took = Clock::now() - start;
    if (end != 0)
        outcome.failure =
            std::string(Commits(client) ? "commit" : "rollback") + " gave " + std::to_string(end) + ": " + h.Body();
}

// Runs the sixteen clients, checks that each ended with 0 well within its time-out,
// and that every balance holds exactly the committed deposits.
void RunSixteenTransactions() {
    std::barrier together(kClients);
    std::vector<Outcome> outcomes(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client)
        clients.emplace_back(RunTransaction, client, std::ref(together), std::ref(outcomes[client]));
    for (std::thread& thread : clients) thread.join();

    Clock::duration longest{};
    for (int client = 0; client < kClients; ++client) {
        EXPECT_EQ(outcomes[client].failure, "") << "client " << client;
        longest = std::max(longest, outcomes[client].took);
    }
    // Well within the time-out: a worker waiting for the write lock while its holder
    // waits for a worker would show here as the database's busy time-out (10 s).
    EXPECT_LT(longest, std::chrono::seconds(kCallTimeOutSeconds / 4));
    std::printf("16 transactions: the longest took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));

    Handle h;
    ASSERT_EQ(ConnectToBank(h), 0);
    for (int client = 0; client < kClients; ++client) {
        long long expected = 0;
        if (Commits(client))
            for (int call = 1; call <= kCallsPerTransaction; ++call) expected += Amount(client, call);
        ASSERT_EQ(CallWith(h, "balance", {{"account", Account(client)}}), 0) << h.Body();
        EXPECT_EQ(h.Value("balance"), std::to_string(expected)) << "client " << client;
    }
}

class ConcurrentTransactions : public LoadedServerTest {};

TEST_P(ConcurrentTransactions, SixteenTransactionsOpenedAtOnceAllEndWithinTheirTimeOut) { RunSixteenTransactions(); }

// A second tervd on the same request queue and data file: each server's transactions
// hold the lock in turn with the other's, and the calls of each reach its holder.
TEST_P(ConcurrentTransactions, TwoServersOnOneQueueShareTheWriteLock) {
    test::TervdOptions options = session_->ServerOptions({"--quiet", "--data", session_->Server().DatabaseFile()});
    options.workers = 4;
    options.serverNumber = 2;
    test::TervdProcess second(options);
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    RunSixteenTransactions();
}

// A write that comes while another client's transaction sits idle waits set aside, and
// runs as soon as that transaction is rolled back for its time-out (2 s here), long
// before the database's busy time-out (10 s).
TEST_P(ConcurrentTransactions, AWriteWaitingForAnIdleTransactionRunsOnceThatTimesOut) {
    test::TervdOptions options = session_->ServerOptions({"--quiet"});
    options.workers = 4;
    options.transactionTimeoutSeconds = 2;
    std::string error;
    ASSERT_TRUE(session_->StartServerWith(options, &error)) << error;
    Handle idle, writer;
    TERVCLI_SetCliTimeOut(writer.get(), kCallTimeOutSeconds);
    ASSERT_EQ(ConnectToBank(idle), 0);
    ASSERT_EQ(ConnectToBank(writer), 0);
    ASSERT_EQ(CallWith(writer, "open", {{"account", "W"}, {"initial", "0"}}), 0) << writer.Body();
    ASSERT_EQ(CallWith(idle, "deposit", {{"account", "W"}, {"amount", "5"}}, false), 0) << idle.Body();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(CallWith(writer, "deposit", {{"account", "W"}, {"amount", "7"}}), 0) << writer.Body();
    const Clock::duration waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_EQ(TERVCLI_Commit(idle.get()), kUnknownTransaction);
    ASSERT_EQ(CallWith(writer, "balance", {{"account", "W"}}), 0) << writer.Body();
    EXPECT_EQ(writer.Value("balance"), "7");
}

INSTANTIATE_TEST_SUITE_P(Backends, ConcurrentTransactions, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
