// Several tervd on one request queue and one data file, over both brokers (and a Redis
// Cluster, whose nodes hold the request and answer queues apart): a client's
// login holds on every one of them, the calls of a transaction reach the server that
// holds it whichever server takes them, and a transaction of a server killed for good
// ends with 1004 from the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUnknownTransaction = 1004;

class SharedQueue : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        session_->WriteConfiguration({session_->GoodServer()});
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error)) << error;
        test::TervdOptions options = session_->ServerOptions({"--data", session_->Server().DatabaseFile()});
        options.serverNumber = 2;
        second_ = std::make_unique<test::TervdProcess>(options);
        ASSERT_TRUE(second_->Start(&error)) << error;
    }
    void TearDown() override { second_.reset(); }

    void Connect(const Handle& h) { ASSERT_EQ(ConnectToBank(h), 0); }
    long long Balance(const Handle& h) {
        EXPECT_EQ(CallWith(h, "balance", {{"account", "A"}}), 0) << h.Body();
        return std::stoll(h.Value("balance"));
    }
    static int Count(const std::string& text, const std::string& word) {
        int count = 0;
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
        return count;
    }

    std::unique_ptr<Session> session_;
    std::unique_ptr<test::TervdProcess> second_;
};

TEST_P(SharedQueue, TransactionsReachTheServerThatHoldsThem) {
    Handle h;
    Connect(h);
    ASSERT_EQ(CallWith(h, "open", {{"account", "A"}, {"initial", "0"}}), 0) << h.Body();
    long long expected = 0;
    constexpr int kTransactions = 16;
    for (int t = 0; t < kTransactions; ++t) {
        SCOPED_TRACE("transaction " + std::to_string(t));
        long long added = 0;
        for (int call = 1; call <= 3; ++call) {
            ASSERT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", std::to_string(call)}}, false), 0)
                << h.Body();
            added += call;
            // Its own running balance: the calls see the transaction's earlier work.
            EXPECT_EQ(h.Value("balance"), std::to_string(expected + added));
        }
        const bool keep = t % 4 != 3;
        ASSERT_EQ(keep ? TERVCLI_Commit(h.get()) : TERVCLI_RollBack(h.get()), 0) << h.Body();
        if (keep) expected += added;
        EXPECT_EQ(Balance(h), expected);
    }
    // Both servers took requests, and both moved some to the other's own queue.
    const std::string first = session_->Server().LogText(), second = second_->LogText();
    EXPECT_GT(Count(first, "program 'deposit'"), 0);
    EXPECT_GT(Count(second, "program 'deposit'"), 0);
    EXPECT_GT(Count(first, "forwarded to BANK.REQ.2") + Count(second, "forwarded to BANK.REQ.1"), 0);
    EXPECT_EQ(TERVCLI_DisConnect(h.get()), 0);
}

TEST_P(SharedQueue, LongRequestsOfConcurrentTransactionsAreMovedWholeToTheirServer) {
    // Each call inside a transaction carries 30,000 bytes (8 chunks); a server that
    // takes one for the other moves every chunk. Every answer must be its own call's.
    constexpr int kClients = 3;
    constexpr int kTransactions = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            Handle h;
            if (ConnectToBank(h) != 0) {
                ++failures;
                return;
            }
            for (int t = 0; t < kTransactions; ++t) {
                const std::string token = std::to_string(c) + "-" + std::to_string(t);
                const std::string payload(30000, static_cast<char>('a' + (c * kTransactions + t) % 26));
                const bool ok = CallWith(h, "echo", {{"token", token}}, false) == 0 && h.Value("token") == token &&
                                CallWith(h, "echo", {{"token", token}, {"payload", payload}}, false) == 0 &&
                                h.Value("token") == token && h.Value("payload") == payload &&
                                TERVCLI_Commit(h.get()) == 0;
                if (!ok) ++failures;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string first = session_->Server().LogText(), second = second_->LogText();
    EXPECT_GT(Count(first, "forwarded to BANK.REQ.2") + Count(second, "forwarded to BANK.REQ.1"), 0);
    EXPECT_EQ(Count(first, "not forwarded") + Count(second, "not forwarded") + Count(first, "up to chunk") +
                  Count(second, "up to chunk"),
              0);
}

TEST_P(SharedQueue, ATransactionOfAServerKilledForGoodEndsWith1004) {
    Handle h;
    Connect(h);
    ASSERT_EQ(CallWith(h, "open", {{"account", "A"}, {"initial", "50"}}), 0) << h.Body();
    ASSERT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", "5"}}, false), 0) << h.Body();
    const int owner = std::stoi(h.SystemParam(TERVCLI_PARAM_TRANSACTION_SERVER));
    ASSERT_TRUE(owner == 1 || owner == 2) << owner;
    (owner == 1 ? session_->Server() : *second_).Kill();
    // The killed server's announcement runs out; the other one then answers for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    int timeout = 10;
    ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TIMEOUT, &timeout), 0);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", "1"}}, false), kUnknownTransaction) << h.Body();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The login holds on the server left, and the killed transaction's work is gone.
    EXPECT_EQ(Balance(h), 50);
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedQueue,
                         ::testing::Values(Backend::Sqlite, Backend::Redis, Backend::RedisCluster),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
