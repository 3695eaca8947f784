// Every call ends within its time-out plus one second, whatever the broker does: a
// Redis server paused (SIGSTOP), killed, behind a proxy that drops its connections or
// one that delays every byte, and the SQLite queues locked by another process (BEGIN
// EXCLUSIVE, then SIGSTOP). Against the real tervd, with a client time-out of 2
// seconds; each case states the code the caller sees, and a paused, slow or locked
// broker that recovers serves the next call on the same handle.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/SessionFixture.h"
#include "tests/support/DelayingProxy.h"
#include "tests/support/ProgramRun.h"

namespace terv::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kTimeoutSeconds = 2;
constexpr auto kLongestCall = std::chrono::seconds(kTimeoutSeconds + 1);

constexpr int kConnectionLost = static_cast<int>(VmsgReason::ConnectionLost);
constexpr int kNotAvailable = static_cast<int>(VmsgReason::QueueManagerNotAvailable);
constexpr int kNoMessage = static_cast<int>(VmsgReason::NoMessageAvailable);
constexpr int kDatabaseBusy = static_cast<int>(VmsgReason::BackendFailure);
// TERVCLI_RsFetchRow's code when the next package cannot be received.
constexpr int kFetchFailed = 2;

enum class Fault { None, Paused, Killed, Dropping, Slow, Locked };
// SlowProgram: a call of tervd's sleep program for longer than the time-out.
enum class Operation { Call, CallAndCommit, GetReply, NextPackage, ReceivePublication, Connect, SlowProgram };

struct TimeoutCase {
    const char* name;
    Backend backend;
    Fault fault;
    Operation operation;
    int code;         // what the caller sees
    int servers = 1;  // the group's servers, all on the one broker
};

// Another process holding the SQLite database's write lock: the sqlite3 shell opens a
// transaction with BEGIN EXCLUSIVE and is then stopped (SIGSTOP) inside it. The shell's
// own output is buffered, so a command it runs announces the lock. The lock goes with
// the process, which the destructor kills.
class DatabaseLockHolder {
public:
    explicit DatabaseLockHolder(const std::string& path)
        : shell_(test::ProgramRun{"/usr/bin/sqlite3",
                                  {path},
                                  "",
                                  {},
                                  {},
                                  ".timeout 5000\nBEGIN EXCLUSIVE;\n.system echo locked && sleep 5\n",
                                  30}) {}

    bool Hold() {
        if (!shell_.WaitForOutput("locked", 5)) return false;
        shell_.Signal(SIGSTOP);
        return true;
    }

private:
    test::RunningProgram shell_;
};

class CallTimeout : public ::testing::TestWithParam<TimeoutCase> {
protected:
    void SetUp() override {
        const TimeoutCase& c = GetParam();
        session_ = std::make_unique<Session>(c.backend);
        ServerSection section = session_->GoodServer();
        if (c.fault == Fault::Dropping || c.fault == Fault::Slow) {
            proxy_ = std::make_unique<test::DelayingProxy>(session_->Redis()->port());
            ASSERT_TRUE(proxy_->Start());
            section.queueManagerPort = proxy_->port();
        }
        std::vector<ServerSection> sections;
        for (int i = 1; i <= c.servers; ++i) {
            section.serverName = "TELLER" + std::to_string(i);
            section.queueManager = "QM" + std::to_string(i);
            sections.push_back(section);
        }
        session_->WriteConfiguration(sections);
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error)) << error;
        ASSERT_EQ(TERVCLI_SetCliTimeOut(h_.get(), kTimeoutSeconds), 0);
    }

    void Connect() { ASSERT_EQ(TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "secret"), 0) << h_.Body(); }

    void WriteNote() {
        ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
        ASSERT_EQ(TERVCLI_SetValue(h_.get(), "note", "on time"), 0);
    }

    // Everything the operation needs before the broker goes wrong.
    void Prepare(Operation operation) {
        if (operation == Operation::Connect) return;
        Connect();
        switch (operation) {
        case Operation::Call:
        case Operation::CallAndCommit: WriteNote(); break;
        case Operation::SlowProgram:
            ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
            ASSERT_EQ(TERVCLI_SetValue(h_.get(), "ms", "3000"), 0);
            break;
        case Operation::GetReply:
            WriteNote();
            record_.expiry = 0;
            ASSERT_EQ(TERVCLI_ACallProgram(h_.get(), "echo", &record_), 0);
            // The answer waits on the answer queue before the fault.
            std::this_thread::sleep_for(300ms);
            break;
        case Operation::NextPackage: {
            // A second package of eight chunks, so that a slow broker needs eight round
            // trips for it.
            const std::string second = "_ERRNO=0&_3=" + std::string(30000, 'z') + "&_EORS_1=3";
            ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
            ASSERT_EQ(TERVCLI_SetValue(h_.get(), "1", "_ERRNO=0&_RS_1=R;1;a;1&_1=x&_2=y"), 0);
            ASSERT_EQ(TERVCLI_SetValue(h_.get(), "2", second.c_str()), 0);
            ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "packages"), 0) << h_.Body();
            ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0);
            ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
            ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
            std::this_thread::sleep_for(300ms);
            break;
        }
        case Operation::ReceivePublication:
            ASSERT_EQ(TERVCLI_Subscribe(h_.get(), &record_, "timeouts", ""), 0) << h_.Body();
            break;
        case Operation::Connect: break;
        }
    }

    void Break(Fault fault) {
        switch (fault) {
        case Fault::None: break;
        case Fault::Paused: session_->Redis()->Pause(); break;
        case Fault::Killed: session_->Redis()->Kill(); break;
        case Fault::Dropping: proxy_->DropConnections(true); break;
        case Fault::Slow: proxy_->SetDelay(1500ms); break;
        case Fault::Locked:
            lock_.emplace(session_->Folder() + "/queues.db");
            ASSERT_TRUE(lock_->Hold());
            break;
        }
    }

    void Heal(Fault fault) {
        if (fault == Fault::Paused) session_->Redis()->Resume();
        if (fault == Fault::Slow) proxy_->SetDelay(0ms);
        if (fault == Fault::Locked) lock_.reset();
    }

    int Run(Operation operation) {
        switch (operation) {
        case Operation::Call: return TERVCLI_CallProgram(h_.get(), "echo");
        case Operation::CallAndCommit: return TERVCLI_CallProgramAndCommit(h_.get(), "echo");
        case Operation::GetReply: record_.expiry = kTimeoutSeconds; return TERVCLI_GetReply(h_.get(), &record_);
        case Operation::NextPackage: return TERVCLI_RsFetchRow(h_.get());
        case Operation::ReceivePublication: {
            char text[64];
            record_.expiry = kTimeoutSeconds;
            return TERVCLI_ReceivePublication(h_.get(), &record_, text, sizeof text);
        }
        case Operation::Connect: return TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "secret");
        case Operation::SlowProgram: return TERVCLI_CallProgramAndCommit(h_.get(), "sleep");
        }
        return -1;
    }

    std::unique_ptr<Session> session_;
    std::unique_ptr<test::DelayingProxy> proxy_;
    std::optional<DatabaseLockHolder> lock_;
    Handle h_;
    MessageControl record_{};
};

TEST_P(CallTimeout, EndsWithinItsTimeoutPlusOneSecond) {
    const TimeoutCase& c = GetParam();
    Prepare(c.operation);
    Break(c.fault);
    const auto start = std::chrono::steady_clock::now();
    const int result = Run(c.operation);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    RecordProperty("elapsedMilliseconds", std::to_string(milliseconds));
    RecordProperty("code", std::to_string(result));
    EXPECT_EQ(result, c.code) << h_.Body();
    EXPECT_LE(elapsed, kLongestCall) << milliseconds << " ms";
    // A healthy broker lets the call wait its whole time-out.
    if (c.fault == Fault::None) {
        EXPECT_GE(elapsed, std::chrono::seconds(kTimeoutSeconds));
    }
    if (c.fault == Fault::Killed || c.fault == Fault::Dropping) return;
    // The broker back to health: the handle connects and calls again. (The call is
    // committed at once: tervd may still hold the transaction a failed call opened.)
    Heal(c.fault);
    Connect();
    WriteNote();
    EXPECT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "echo"), 0) << h_.Body();
    EXPECT_EQ(h_.Value("note"), "on time");
}

const TimeoutCase kCases[] = {
    {"RedisHealthyServerTooSlow", Backend::Redis, Fault::None, Operation::SlowProgram, kNoMessage},
    {"SqliteHealthyServerTooSlow", Backend::Sqlite, Fault::None, Operation::SlowProgram, kNoMessage},
    {"RedisPausedCall", Backend::Redis, Fault::Paused, Operation::Call, kConnectionLost},
    {"RedisPausedCallAndCommit", Backend::Redis, Fault::Paused, Operation::CallAndCommit, kConnectionLost},
    {"RedisPausedGetReply", Backend::Redis, Fault::Paused, Operation::GetReply, kConnectionLost},
    {"RedisPausedNextPackage", Backend::Redis, Fault::Paused, Operation::NextPackage, kFetchFailed},
    {"RedisPausedReceivePublication", Backend::Redis, Fault::Paused, Operation::ReceivePublication, kConnectionLost},
    {"RedisPausedConnect", Backend::Redis, Fault::Paused, Operation::Connect, kNotAvailable},
    // The three servers' attempts share the one time-out.
    {"RedisPausedConnectToThreeServers", Backend::Redis, Fault::Paused, Operation::Connect, kNotAvailable, 3},
    {"RedisKilledCall", Backend::Redis, Fault::Killed, Operation::Call, kConnectionLost},
    {"RedisKilledNextPackage", Backend::Redis, Fault::Killed, Operation::NextPackage, kFetchFailed},
    {"RedisKilledConnect", Backend::Redis, Fault::Killed, Operation::Connect, kNotAvailable},
    {"RedisDroppingCall", Backend::Redis, Fault::Dropping, Operation::Call, kConnectionLost},
    {"RedisDroppingGetReply", Backend::Redis, Fault::Dropping, Operation::GetReply, kConnectionLost},
    {"RedisDroppingConnect", Backend::Redis, Fault::Dropping, Operation::Connect, kNotAvailable},
    {"RedisSlowCall", Backend::Redis, Fault::Slow, Operation::Call, kConnectionLost},
    {"RedisSlowNextPackage", Backend::Redis, Fault::Slow, Operation::NextPackage, kFetchFailed},
    {"RedisSlowConnect", Backend::Redis, Fault::Slow, Operation::Connect, kNotAvailable},
    {"SqliteLockedCall", Backend::Sqlite, Fault::Locked, Operation::Call, kDatabaseBusy},
    {"SqliteLockedCallAndCommit", Backend::Sqlite, Fault::Locked, Operation::CallAndCommit, kDatabaseBusy},
    {"SqliteLockedGetReply", Backend::Sqlite, Fault::Locked, Operation::GetReply, kDatabaseBusy},
    {"SqliteLockedNextPackage", Backend::Sqlite, Fault::Locked, Operation::NextPackage, kFetchFailed},
    // Nothing to take: the lock does not stand in the way of a get that finds nothing.
    {"SqliteLockedReceivePublication", Backend::Sqlite, Fault::Locked, Operation::ReceivePublication, kNoMessage},
    {"SqliteLockedConnect", Backend::Sqlite, Fault::Locked, Operation::Connect, kDatabaseBusy},
};

INSTANTIATE_TEST_SUITE_P(Faults, CallTimeout, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace terv::e2e
