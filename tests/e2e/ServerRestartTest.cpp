// A connected client across a restart of tervd, over both brokers: its login goes on
// working, a login that expired while the server was down is refused with 1001, and
// a transaction open across the restart is rolled back (1004 on its next call).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

constexpr int kNotLoggedIn = 1001;
constexpr int kUnknownTransaction = 1004;

class ServerRestart : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        session_->WriteConfiguration({session_->GoodServer()});
    }
    void StartServer(std::vector<std::string> extra = {}) {
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error, std::move(extra))) << error;
    }
    // The same server (its data folder, its options) stopped with SIGTERM and started again.
    void RestartServer() {
        session_->Server().Stop();
        std::string error;
        ASSERT_TRUE(session_->Server().Start(&error)) << error;
    }
    void Connect(const Handle& h) { ASSERT_EQ(ConnectToBank(h), 0); }
    // An echo whose answer must carry its own token: no other request's answer.
    void ExpectEcho(const Handle& h, const std::string& token) {
        ASSERT_EQ(CallWith(h, "echo", {{"token", token}}), 0) << h.Body();
        EXPECT_EQ(h.Value("token"), token);
    }
    std::string Balance(const Handle& h, const std::string& account) {
        EXPECT_EQ(CallWith(h, "balance", {{"account", account}}), 0) << h.Body();
        return h.Value("balance");
    }

    std::unique_ptr<Session> session_;
};

TEST_P(ServerRestart, AConnectedClientGoesOnAfterARestartBetweenTwoCalls) {
    StartServer();
    Handle h;
    Connect(h);
    const std::string login = h.SystemParam(TERVCLI_PARAM_LOGIN_NUMBER);
    ExpectEcho(h, "before");
    RestartServer();
    ExpectEcho(h, "after");
    EXPECT_EQ(h.SystemParam(TERVCLI_PARAM_LOGIN_NUMBER), login);
    // A second restart, and a client that connects only now: both work, with distinct logins.
    RestartServer();
    Handle late;
    Connect(late);
    EXPECT_NE(late.SystemParam(TERVCLI_PARAM_LOGIN_NUMBER), login);
    ExpectEcho(late, "late");
    ExpectEcho(h, "again");
    EXPECT_EQ(TERVCLI_DisConnect(h.get()), 0);
}

TEST_P(ServerRestart, ALoginThatExpiredWhileTheServerWasDownIsRefused) {
    StartServer({"--session-timeout", "1"});
    Handle h;
    Connect(h);
    ExpectEcho(h, "before");
    session_->Server().Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string error;
    ASSERT_TRUE(session_->Server().Start(&error)) << error;
    EXPECT_EQ(CallWith(h, "echo", {{"token", "stale"}}), kNotLoggedIn) << h.Body();
    // Connecting again gives a new login that works.
    Connect(h);
    ExpectEcho(h, "fresh");
}

TEST_P(ServerRestart, ATransactionOpenAcrossTheRestartIsRolledBack) {
    StartServer();
    Handle h, observer;
    Connect(h);
    Connect(observer);
    ASSERT_EQ(CallWith(h, "open", {{"account", "A"}, {"initial", "100"}}), 0) << h.Body();
    ASSERT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", "5"}}, false), 0) << h.Body();
    ASSERT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", "7"}}, false), 0) << h.Body();
    EXPECT_EQ(h.Value("balance"), "112");
    RestartServer();
    EXPECT_EQ(Balance(observer, "A"), "100");
    EXPECT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", "1"}}, false), kUnknownTransaction) << h.Body();
    EXPECT_EQ(TERVCLI_Commit(h.get()), kUnknownTransaction);
    EXPECT_EQ(Balance(observer, "A"), "100");
    // A call outside the transaction starts over; the next transaction commits.
    ExpectEcho(h, "over");
    ASSERT_EQ(CallWith(h, "deposit", {{"account", "A"}, {"amount", "2"}}, false), 0) << h.Body();
    ASSERT_EQ(TERVCLI_Commit(h.get()), 0);
    EXPECT_EQ(Balance(observer, "A"), "102");
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerRestart, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const auto& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
