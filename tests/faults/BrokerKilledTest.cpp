// The Redis broker killed (SIGKILL) and started again on the same port while the client
// library waits in a synchronous call, while it collects several outstanding
// asynchronous replies and between the packages of a long answer, against the real
// tervd. Every answer carries something unique to its request (an echoed token, the
// slept milliseconds, row numbers of a named result set) that the test checks, so an
// answer delivered to the wrong request fails the test. What the caller sees in each
// case is written above the case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

constexpr int kConnectionLost = static_cast<int>(VmsgReason::ConnectionLost);
// RsFetchRow's code for a next package that could not be fetched.
constexpr int kPackageNotFetched = 2;
// The handle's time-out in seconds: long enough for tervd to be back on the restarted
// broker, short enough that an answer lost with the broker costs little.
constexpr int kTimeoutSeconds = 8;

// Kills the broker after `killAfter` and starts it again on the same port `downFor`
// later, on a thread of its own, while the test's thread sits in a call.
class BrokerOutage {
public:
    BrokerOutage(vmsg::test::RedisServer& redis, std::chrono::milliseconds killAfter, std::chrono::milliseconds downFor)
        : thread_([&redis, killAfter, downFor, this] {
              std::this_thread::sleep_for(killAfter);
              redis.Kill();
              std::this_thread::sleep_for(downFor);
              restarted_ = redis.Start();
          }) {}
    ~BrokerOutage() {
        if (thread_.joinable()) thread_.join();
    }
    BrokerOutage(const BrokerOutage&) = delete;
    BrokerOutage& operator=(const BrokerOutage&) = delete;

    // Waits for the outage to end; true when the broker serves again.
    bool Over() {
        thread_.join();
        return restarted_;
    }

private:
    bool restarted_ = false;
    std::thread thread_;
};

class BrokerKilled : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(Backend::Redis);
        session_->WriteConfiguration({session_->GoodServer()});
        test::TervdOptions options = session_->ServerOptions({"--quiet"});
        // Enough workers for every outstanding request of a case at once.
        options.workers = 4;
        std::string error;
        ASSERT_TRUE(session_->StartServerWith(options, &error)) << error;
        ASSERT_EQ(TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "secret"), 0);
        int timeout = kTimeoutSeconds;
        ASSERT_EQ(TERVCLI_SetOption(h_.get(), TERVCLI_OPT_TIMEOUT, &timeout), 0);
    }

    void Write(std::initializer_list<std::pair<const char*, std::string>> pairs) {
        ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
        for (const auto& [key, value] : pairs) ASSERT_EQ(TERVCLI_SetValue(h_.get(), key, value.c_str()), 0);
    }

    // A synchronous echo of `token`; its result, and the token checked when it is 0.
    int Echo(const std::string& token) {
        Write({{"token", token}});
        const int result = TERVCLI_CallProgramAndCommit(h_.get(), "echo");
        if (result == 0) {
            EXPECT_EQ(h_.Value("token"), token) << "the answer of another request";
        }
        return result;
    }

    // Sends an asynchronous committing call; the record names its reply.
    MessageControl Send(const char* program, std::initializer_list<std::pair<const char*, std::string>> pairs) {
        MessageControl record;
        std::memset(&record, 0, sizeof record);
        record.expiry = kTimeoutSeconds;
        Write(pairs);
        EXPECT_EQ(TERVCLI_ACallProgramAndCommit(h_.get(), program, &record), 0);
        return record;
    }

    std::string Cell(int column) const {
        char out[64] = {};
        const int result = TERVCLI_RsGetCol(h_.get(), column, out);
        return result == 0 ? std::string(out) : "<" + std::to_string(result) + ">";
    }

    vmsg::test::RedisServer& Redis() { return *session_->Redis(); }

    std::unique_ptr<Session> session_;
    Handle h_;
};

// The caller sees 2054 (connection to the broker lost) from the call it was waiting in,
// as soon as the broker dies, not at the end of its time-out. The same handle, with no
// new connect, gets its own answers again once the broker is back.
TEST_F(BrokerKilled, SynchronousCallGetsConnectionLostAndTheHandleWorksAfterwards) {
    ASSERT_EQ(Echo("before the outage"), 0);
    BrokerOutage outage(Redis(), std::chrono::milliseconds(500), std::chrono::milliseconds(500));
    Write({{"ms", "3000"}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "sleep"), kConnectionLost);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the loss was noticed late";
    ASSERT_TRUE(outage.Over()) << "redis-server did not start again";
    // tervd answers the interrupted call on the new broker: that answer must never
    // reach the calls below.
    for (int call = 0; call < 5; ++call) EXPECT_EQ(Echo("after the outage " + std::to_string(call)), 0) << call;
}

// The caller collecting replies sees 2054 from the GetReply it was waiting in; the
// record is left as it was, so a GetReply with the same record after the outage
// collects that call's own answer (tervd was still working on it and answers on the
// new broker). The other outstanding call's reply comes too; a reply that had already
// come was collected before and is not given out again.
TEST_F(BrokerKilled, CollectingAsynchronousRepliesGetsConnectionLostThenEachOwnReply) {
    MessageControl quick = Send("echo", {{"token", "quick"}});
    MessageControl slowFirst = Send("sleep", {{"ms", "2501"}});
    MessageControl slowSecond = Send("sleep", {{"ms", "2502"}});
    ASSERT_EQ(TERVCLI_GetReply(h_.get(), &quick), 0);
    EXPECT_EQ(h_.Value("token"), "quick");
    BrokerOutage outage(Redis(), std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    const MessageControl before = slowFirst;
    EXPECT_EQ(TERVCLI_GetReply(h_.get(), &slowFirst), kConnectionLost);
    EXPECT_EQ(std::memcmp(&before, &slowFirst, sizeof before), 0) << "the failed collection changed the record";
    ASSERT_TRUE(outage.Over()) << "redis-server did not start again";
    // Collected in the other order than sent: each reply still finds its own record.
    ASSERT_EQ(TERVCLI_GetReply(h_.get(), &slowSecond), 0) << h_.Body();
    EXPECT_EQ(h_.Value("slept"), "2502");
    ASSERT_EQ(TERVCLI_GetReply(h_.get(), &slowFirst), 0) << h_.Body();
    EXPECT_EQ(h_.Value("slept"), "2501");
    EXPECT_EQ(TERVCLI_GetReply(h_.get(), &quick), 1) << "a reply collected twice";
    EXPECT_EQ(Echo("after the outage"), 0);
}

// A long answer read row by row: the rows of the package at hand read on, and the
// fetch that needs the next package gives 2 (fetching the next package failed) while
// the broker is down; the cursor stays on the last row read. Once the broker is back,
// fetching goes on where it stopped: the packages tervd puts again after the outage
// give exactly the rows that follow, and a package that died with the broker gives 2
// at the end of the time-out; never a row of anything else. The next call on the
// handle gets its own answer.
TEST_F(BrokerKilled, FetchAcrossPackagesGetsFailureThenOnlyItsOwnRows) {
    constexpr int kRows = 2000;
    Write({{"rows", std::to_string(kRows)}, {"cols", "2"}, {"package", "2000"}, {"name", "FAULTROWS"}});
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "rows"), 0) << h_.Body();
    ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0);
    char name[33] = {};
    ASSERT_EQ(TERVCLI_RsGetCursorName(h_.get(), name, sizeof name), 0);
    EXPECT_STREQ(name, "FAULTROWS");
    int packageRows = 0;
    ASSERT_EQ(TERVCLI_RsGetRowNum(h_.get(), &packageRows), 1) << "the answer is not in several packages";
    Redis().Kill();
    const auto rowText = [](int row) { return "r" + std::to_string(row) + "c1" + "r" + std::to_string(row) + "c2"; };
    int row = 0;
    const auto readOn = [&] {
        int result = 0;
        while ((result = TERVCLI_RsFetchRow(h_.get())) == 0) {
            ++row;
            EXPECT_EQ(Cell(1) + Cell(2), rowText(row)) << "a row of another answer";
        }
        return result;
    };
    EXPECT_EQ(readOn(), kPackageNotFetched);
    ASSERT_GT(row, 0) << "the rows of the first package were not read";
    ASSERT_LT(row, kRows);
    EXPECT_EQ(Cell(1) + Cell(2), rowText(row)) << "the failed fetch moved the cursor";
    ASSERT_TRUE(Redis().Start()) << "redis-server did not start again";
    const int end = readOn();
    if (end == kPackageNotFetched) {
        EXPECT_LT(row, kRows);
        EXPECT_EQ(Cell(1) + Cell(2), rowText(row)) << "the failed fetch moved the cursor";
    } else {
        EXPECT_EQ(end, 1) << "neither the end of the rows nor a failed fetch";
        EXPECT_EQ(row, kRows);
    }
    EXPECT_EQ(Echo("after the outage"), 0);
}

// The broker killed while tervd writes a long answer to it: tervd's writes to the
// dropped connection fail as a lost connection (no SIGPIPE ends it) and tervd serves on
// the restarted broker. The kill comes a few milliseconds after the request, at a
// different moment in each round, so that some round meets tervd in its write. The
// caller's connection died while it was idle: its GetReply sees 2054 (nothing of a
// failed exchange is retried, the connection is rebuilt), and its next call gets its
// own answer.
TEST_F(BrokerKilled, ServerWritingALongAnswerSurvivesTheBrokersDeath) {
    for (const int milliseconds : {2, 5, 8, 12, 20}) {
        MessageControl record = Send("blob", {{"size", "6000000"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        Redis().Kill();
        ASSERT_TRUE(Redis().Start()) << "redis-server did not start again";
        EXPECT_EQ(TERVCLI_GetReply(h_.get(), &record), kConnectionLost) << milliseconds;
        EXPECT_EQ(Echo("after " + std::to_string(milliseconds)), 0) << milliseconds;
    }
    EXPECT_EQ(session_->Server().Stop(), 0) << "tervd did not stop normally: " << session_->Server().LogText();
}

}  // namespace
}  // namespace terv::e2e
