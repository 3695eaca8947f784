// The embedded broker's file on a full file system, the real tervd serving on those
// SQLite queues. A file-size limit stops the queue files from growing, as a full disk
// would: first for the client process, then for tervd. Every call echoes a token of
// its own, so an answer delivered to the wrong call fails the test. Afterwards the
// database must be sound, every message left on a queue whole, and each left message
// the answer of a call that failed (an answer of a call that succeeded was taken).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/ServerCodes.h"
#include "tests/e2e/SessionFixture.h"
#include "tests/faults/TokenEcho.h"
#include "tests/support/FileSizeLimit.h"
#include "transport/MessageHeader.h"

namespace terv::e2e {
namespace {

constexpr int kBrokerFailure = static_cast<int>(VmsgReason::BackendFailure);
constexpr int kNoMessage = static_cast<int>(VmsgReason::NoMessageAvailable);
// Room the queue files get beyond their size when the limit is set: a few calls fit.
constexpr off_t kRoom = 1024 * 1024;
// Calls while the limit holds: their messages need several times the room.
constexpr int kLimitedCalls = 40;
// Calls once the room is back.
constexpr int kLaterCalls = 5;
// Filler of several request chunks.
const std::string kFiller(4 * 3958, 'f');

using test::EchoLine;
using test::EchoLines;
using test::Token;

struct CallResult {
    int call = -1;
    int result = -1;
    std::string answered;
};

std::vector<CallResult> ReadCallLines(const std::string& text) {
    std::vector<CallResult> results;
    std::istringstream lines(text);
    CallResult line;
    while (lines >> line.call >> line.result >> line.answered) results.push_back(line);
    return results;
}

// Checks the calls of a run: those that succeeded answered their own token, those that
// failed did so with `failure` while the limit held. The calls that failed.
std::set<int> CheckCalls(const std::vector<CallResult>& results, int failure) {
    std::set<int> failed;
    for (const CallResult& line : results) {
        if (line.result == 0) {
            EXPECT_EQ(line.answered, Token(line.call)) << "the answer of another call";
            continue;
        }
        EXPECT_EQ(line.result, failure) << "call " << line.call;
        EXPECT_LT(line.call, kLimitedCalls) << "a call failed with room to spare";
        failed.insert(line.call);
    }
    return failed;
}

// The largest of the queue database's files in the folder.
off_t LargestQueueFile(const std::string& folder) { return test::LargestDatabaseFile(folder + "/queues.db"); }

// The queue database is sound; every message on it is whole (its stored length is its
// body's and its chunk header states the body that follows) and is the answer of one
// of the failed calls, or tervd's refusal of a request that a failed call could put
// only in part.
void CheckQueueDatabase(const std::string& folder, const std::set<int>& failedCalls) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2((folder + "/queues.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> database(raw, sqlite3_close);
    const auto eachRow = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& each) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(database.get(), sql, -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) each(statement);
        sqlite3_finalize(statement);
    };
    std::string integrity;
    eachRow("PRAGMA integrity_check",
            [&](sqlite3_stmt* row) { integrity += reinterpret_cast<const char*>(sqlite3_column_text(row, 0)); });
    EXPECT_EQ(integrity, "ok");
    eachRow("SELECT queue, descriptor, body FROM messages", [&](sqlite3_stmt* row) {
        const std::string queue = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        EXPECT_EQ(queue, "BANK.ANS") << "a request left on its queue";
        VmsgMessageDescriptor descriptor{};
        ASSERT_EQ(static_cast<std::size_t>(sqlite3_column_bytes(row, 1)), sizeof descriptor) << queue;
        std::memcpy(&descriptor, sqlite3_column_blob(row, 1), sizeof descriptor);
        const std::string body(static_cast<const char*>(sqlite3_column_blob(row, 2)),
                               static_cast<std::size_t>(sqlite3_column_bytes(row, 2)));
        EXPECT_EQ(static_cast<std::size_t>(descriptor.messageLength), body.size()) << queue;
        ASSERT_GE(body.size(), kHeaderSize) << queue;
        const int stated = std::stoi(body.substr(header_field::kBodyLength.offset, header_field::kBodyLength.width));
        EXPECT_EQ(static_cast<std::size_t>(stated), body.size() - kHeaderSize) << queue;
        const std::size_t token = body.find("token=call-");
        if (token == std::string::npos) {
            // tervd's refusal of a request whose later chunks were never stored: the
            // call failed part way through its put, and its request did not run.
            const std::string returnCode =
                body.substr(header_field::kReturnCode.offset, header_field::kReturnCode.width);
            EXPECT_EQ(std::stoi(returnCode), static_cast<int>(server::ServerCode::IncompleteRequest))
                << queue << ": " << body.substr(0, 200);
            return;
        }
        EXPECT_EQ(failedCalls.count(std::stoi(body.substr(token + 11))), 1u)
            << "the answer of a call that succeeded was left on the queue";
    });
}

class BrokerFileFull : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(Backend::Sqlite);
        session_->WriteConfiguration({session_->GoodServer()});
        // tervd inherits the ignored SIGXFSZ: past its limit it sees EFBIG, not death.
        const test::IgnoredFileSizeSignal ignored;
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error, {"--quiet"})) << error;
    }

    std::unique_ptr<Session> session_;
};

// The client's limit: the caller sees 2195 (the broker failed the operation) at once,
// from each call whose messages cannot be stored. The first such call may have put
// its request whole, so that tervd ran it and answered, but could not take the answer
// off the queue (it stays there until it expires and reaches no later call); or it may
// have put only the first chunks of its request, which tervd then refuses with 1009
// (the request never runs). No crash; with room again every call succeeds.
TEST_F(BrokerFileFull, ClientWithoutRoomGetsBrokerFailureAndWorksAgainWithRoom) {
    const std::string folder = session_->Folder();
    const test::ChildOutcome outcome = test::RunInChild(
        [&] {
            test::Handle h;
            int timeout = 10;
            TERVCLI_SetOption(h.get(), TERVCLI_OPT_TIMEOUT, &timeout);
            const int connected = TERVCLI_ConnectServer(h.get(), "BANK", "tester", "secret");
            if (connected != 0) return "connect " + std::to_string(connected);
            if (!test::LimitFileSize(LargestQueueFile(folder) + kRoom)) return std::string("no limit");
            std::string report;
            report += EchoLines(h, 0, kLimitedCalls, kFiller);
            if (!test::LiftFileSizeLimit()) return report + "limit kept";
            report += EchoLines(h, kLimitedCalls, kLaterCalls, kFiller);
            return report;
        },
        240);
    ASSERT_TRUE(outcome.exited && outcome.exitStatus == 0) << test::Describe(outcome) << "\n" << outcome.report;
    const std::vector<CallResult> results = ReadCallLines(outcome.report);
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kLimitedCalls + kLaterCalls)) << outcome.report;
    const std::set<int> failed = CheckCalls(results, kBrokerFailure);
    EXPECT_FALSE(failed.empty()) << "the limit never stopped a call:\n" << outcome.report;
    EXPECT_GT(results.size() - failed.size(), static_cast<std::size_t>(kLaterCalls))
        << "no call fitted under the limit:\n"
        << outcome.report;
    CheckQueueDatabase(folder, failed);
}

// tervd's limit: tervd can no longer store answers (nor take requests), so the caller
// sees 2033 (no answer within the time-out) at the end of its time-out; tervd keeps
// running. With room again tervd serves, and each later call gets its own answer,
// not the late answer of the call that timed out. The limit lets none of tervd's writes
// through: a limit past the files' ends stops tervd only when its write-ahead log has
// to grow, and a log that starts again from its beginning while the checkpointer keeps
// up never does, so such a limit stops some runs and not others.
TEST_F(BrokerFileFull, ServerWithoutRoomLeavesTheCallerATimeOutAndServesAgainWithRoom) {
    const std::string folder = session_->Folder();
    test::Handle h;
    int timeout = 3;
    ASSERT_EQ(TERVCLI_SetOption(h.get(), TERVCLI_OPT_TIMEOUT, &timeout), 0);
    ASSERT_EQ(TERVCLI_ConnectServer(h.get(), "BANK", "tester", "secret"), 0);
    const pid_t server = session_->Server().Pid();
    ASSERT_TRUE(test::LimitFileSizeOf(server, 0));
    std::string report;
    // Up to the first call that fails: each failure costs a whole time-out.
    for (int call = 0; call < kLimitedCalls; ++call) {
        const std::string line = EchoLine(h, call, kFiller);
        report += line;
        if (ReadCallLines(line).at(0).result != 0) break;
    }
    ASSERT_TRUE(test::LiftFileSizeLimitOf(server));
    report += EchoLines(h, kLimitedCalls, kLaterCalls, kFiller);
    const std::vector<CallResult> results = ReadCallLines(report);
    const std::set<int> failed = CheckCalls(results, kNoMessage);
    EXPECT_EQ(failed.size(), 1u) << "the limit never stopped a call:\n" << report;
    EXPECT_EQ(kill(server, 0), 0) << "tervd did not survive its full disk";
    ASSERT_EQ(TERVCLI_DisConnect(h.get()), 0);
    EXPECT_EQ(session_->Server().Stop(), 0) << session_->Server().LogText();
    CheckQueueDatabase(folder, failed);
}

}  // namespace
}  // namespace terv::e2e
