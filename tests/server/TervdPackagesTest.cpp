// The real tervd over both brokers (the SQLite queue file, and a redis-server on a
// free loopback port): answers in several packages taken one receive at a time,
// request tables that come back cell by cell, close cursor and cancel taking the rest
// of an answer off the queue, and send-only requests whose replies are collected in
// any order. One suite, stated once, run over each broker.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <thread>

#include "server/RequestTables.h"
#include "tests/platform/vmsg/VmsgTestSupport.h"
#include "tests/server/RawClient.h"
#include "tests/server/StressTable.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TervdProcess.h"
#include "transport/Chunking.h"

namespace terv::test {
namespace {

// Checks how tervd hands over long answers and how a client ends one early, with the same tests
// over an SQLite queue file and over Redis. The fixture starts broker, server and client in that
// order for each test and logs in. A test sends a request, keeps its message id and takes packages
// or replies by that id. The first package names a cursor, which a later request passes back to
// drop the rest. CursorRecords then looks into the server's cursor file to see when the dropping
// is done.
constexpr const char* kUser = "tester";
constexpr const char* kPassword = "secret";

enum class Broker { Sqlite, Redis };

// Records of the cursor file that name this message id (-1 when the file cannot be read).
int CursorRecords(const std::string& cursorFile, const std::string& messageId) {
    // 0 means the file was read and holds no such record, while -1 means it could not be read. The
    // waiting loops below depend on the difference: -1 keeps them waiting and does not pass for
    // done.
    sqlite3* database = nullptr;
    int count = -1;
    if (sqlite3_open_v2(cursorFile.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, "SELECT count(*) FROM cursor WHERE message_id = ?1", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, messageId.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return count;
}

// Nothing is shared between tests: each has its own broker, server and login. The members are
// declared in the order they are needed, so they are destroyed from the client back to the folder.
class TervdPackages : public ::testing::TestWithParam<Broker> {
protected:
    void SetUp() override {
        TervdOptions options;
        if (GetParam() == Broker::Redis) {
            redis_ = std::make_unique<vmsg::test::RedisServer>();
            ASSERT_TRUE(redis_->Start());
            // Redis is addressed by host and port, the SQLite broker by a "file:" path with the
            // port left at its default.
            options.broker = "127.0.0.1";
            options.brokerPort = redis_->port();
        } else {
            options.broker = "file:" + folder_.File("queues.db");
        }
        options.users = {{kUser, kPassword}, {"other", "pass2"}};
        options.workers = 3;
        // Appears in the ids the server makes: "C5-" begins a cursor and "T5-" a transaction.
        options.serverNumber = 5;
        server_ = std::make_unique<TervdProcess>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        client_ = std::make_unique<RawClient>(options.broker, options.brokerPort, "TERVD.REQUEST", "ANS.PACKAGES");
        ASSERT_TRUE(client_->Connect(&error)) << error;
        login_ = client_->Login(kUser, kPassword);
        ASSERT_GT(login_, 0);
    }
    MessageHeader Header(int kind, int state, const std::string& program = "", const std::string& id = "") {
        return RawClient::MakeHeader(kind, state, login_, kUser, kPassword, program, id);
    }
    // Sends without waiting and returns the id that answers are collected by. It uses EXPECT
    // because the ASSERT macros work only in functions returning void.
    std::string Send(const MessageHeader& header, const std::string& body) {
        std::string messageId;
        EXPECT_EQ(client_->Send(header, body, &messageId), 0);
        return messageId;
    }

    test::TemporaryFolder folder_;
    std::unique_ptr<vmsg::test::RedisServer> redis_;
    std::unique_ptr<TervdProcess> server_;
    std::unique_ptr<RawClient> client_;
    int login_ = 0;
};

TEST_P(TervdPackages, TwoPackageExampleIsTakenOneReceiveAtATime) {
    // The pairs 1 and 2 hold the two packages to be sent, escaped so that each stays one value:
    // "@3D" is "=" and "@26" is "&". So "_3@3Dz,3" comes back as "_3=z,3".
    const std::string messageId = Send(Header(2, 0, "packages"),
                                       "_CA=2.3&_ENDIAN=0&1=_ERRNO@3D0@26_RS_1@3DR;2;a,b;1@26_1@3Dx,1@26_2@3Dy,2"
                                       "&2=_ERRNO@3D0@26_3@3Dz,3@26_EORS_1@3D3");
    struct Package {
        const char* body;
        int flags;
    };
    const Package expected[] = {{"_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1&_2=y,2", kChunkFlagBatchMark},
                                {"_ERRNO=0&_3=z,3&_EORS_1=3", kChunkFlagLast}};
    std::string cursor;
    for (int sequence = 0; sequence < 2; ++sequence) {
        SCOPED_TRACE(sequence);
        const RawAnswer package = client_->ReceivePackage(messageId, sequence);
        ASSERT_EQ(package.reason, 0);
        ASSERT_EQ(package.chunks.size(), 1u);
        EXPECT_EQ(package.body, expected[sequence].body);
        EXPECT_EQ(package.Last().chunkSequence, sequence);
        EXPECT_EQ(package.Last().chunkFlags, expected[sequence].flags);
        // The cursor is taken from the first package and must be the same on the second.
        if (sequence == 0) cursor = std::string(package.Last().transactionId.View());
        EXPECT_EQ(package.Last().transactionId.View(), cursor);
    }
    EXPECT_EQ(cursor.rfind("C5-", 0), 0u) << cursor;
    // Nothing may be left under this id once the package with the last flag is taken.
    EXPECT_EQ(client_->TakeWaiting(messageId), 0);
}

TEST_P(TervdPackages, TenThousandRowTableComesBackCellByCell) {
    const StressTable table = MakeStressTable(10000);
    const RawAnswer answer = client_->Call(Header(2, 0, "tables"), table.body, 60);
    ASSERT_EQ(answer.reason, 0);
    ASSERT_EQ(answer.Last().returnCode, 0) << answer.body.substr(0, 200);
    std::size_t marks = 0;
    for (const MessageHeader& chunk : answer.chunks) marks += (chunk.chunkFlags & kChunkFlagBatchMark) != 0 ? 1 : 0;
    // At least six marks prove that the table was split over several packages, so the comparison
    // below also covers rows on both sides of a cut.
    EXPECT_GT(marks, 5u);
    std::string error;
    const std::optional<server::RequestTables> back = server::ReadRequestTables(answer.body, &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->tables.size(), 1u);
    EXPECT_EQ(FirstDifference(back->tables[0], table), "");
}

TEST_P(TervdPackages, CloseCursorAndCancelTakeTheRestOffTheQueue) {
    for (const int kind : {4, 11}) {
        SCOPED_TRACE(kind);
        // The answer is about 1 MB, as a row with a five-digit number takes 52 bytes. After one
        // package most of it is still waiting or still being put when the request to drop it
        // arrives.
        const std::string messageId = Send(Header(2, 0, "rows"), "rows=20000&cols=5&package=20000");
        const RawAnswer first = client_->ReceivePackage(messageId, 0);
        ASSERT_EQ(first.reason, 0);
        ASSERT_EQ(first.Last().chunkFlags, kChunkFlagBatchMark);
        EXPECT_EQ(first.body.rfind("_ERRNO=0&_ERRMSG=&_RS_1=ROWS;5;c1,c2,c3,c4,c5;1&_1=r1c1,", 0), 0u);
        const std::string cursor(first.Last().transactionId.View());
        ASSERT_FALSE(cursor.empty());

        // Kind 4 closes the cursor and kind 11 cancels; both name it in the header field that
        // otherwise holds a transaction id.
        const RawAnswer end = client_->Call(Header(kind, 4, "", cursor), "");
        ASSERT_EQ(end.reason, 0);
        EXPECT_EQ(end.Last().returnCode, 0);
        EXPECT_EQ(end.body, "_ERRNO=0&_ERRMSG=");
        // The record goes once the last of the answer is off the queue, whether the
        // drop came before or after the sender put its last package.
        const std::string cursorFile = server_->DatabaseFile() + ".cursors";
        // Waits up to 200 times 50 ms, ten seconds, because the answer to the drop may come before
        // the queue is empty. The queue is looked at only afterwards, since chunks could still
        // arrive while the record exists.
        for (int wait = 0; wait < 200 && CursorRecords(cursorFile, messageId) != 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(CursorRecords(cursorFile, messageId), 0);
        EXPECT_EQ(client_->TakeWaiting(messageId), 0);

        // The next call gets its own answer.
        const RawAnswer next = client_->Call(Header(2, 0, "echo"), "after=" + std::to_string(kind));
        ASSERT_EQ(next.reason, 0);
        EXPECT_EQ(next.body, "_ERRNO=0&_ERRMSG=&after=" + std::to_string(kind));
    }
}

TEST_P(TervdPackages, CancelServedByAnotherProcessTakesTheRestOffTheQueue) {
    // Two more servers on one data file, each on a request queue of its own; clients
    // that do not log in, so that either server takes their requests.
    const std::string shared = folder_.File("shared.db");
    std::vector<std::unique_ptr<TervdProcess>> servers;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const char* queue : {"TERVD.ONE", "TERVD.TWO"}) {
        // Starts from the options of the fixture's server to keep its broker and users, then
        // changes what must differ. Separate request queues let the test choose which process
        // serves a request.
        TervdOptions options = server_->Options();
        options.requestQueue = queue;
        options.acceptWithoutLogin = true;
        options.workers = 1;
        // Both servers get the same data file and so the same cursor file, through which the
        // second can find a cursor the first one made.
        options.extraArguments = {"--data", shared};
        servers.push_back(std::make_unique<TervdProcess>(options));
        std::string error;
        ASSERT_TRUE(servers.back()->Start(&error)) << error;
        clients.push_back(std::make_unique<RawClient>(options.broker, options.brokerPort, queue, "ANS.SHARED"));
        ASSERT_TRUE(clients.back()->Connect(&error)) << error;
    }
    std::string messageId;
    ASSERT_EQ(clients[0]->Send(RawClient::MakeHeader(2, 0, 0, kUser, kPassword, "rows"),
                               "rows=20000&cols=5&package=20000", &messageId),
              0);
    const RawAnswer first = clients[0]->ReceivePackage(messageId, 0);
    ASSERT_EQ(first.reason, 0);
    const std::string cursor(first.Last().transactionId.View());
    ASSERT_FALSE(cursor.empty());

    // Another user naming the cursor drops nothing; its owner, through the other server, drops the rest.
    const RawAnswer foreign = clients[1]->Call(RawClient::MakeHeader(11, 4, 0, "other", "pass2", "", cursor), "");
    ASSERT_EQ(foreign.reason, 0);
    EXPECT_EQ(foreign.Last().returnCode, 0);
    EXPECT_EQ(CursorRecords(shared + ".cursors", messageId), 1);
    const RawAnswer cancel = clients[1]->Call(RawClient::MakeHeader(11, 4, 0, kUser, kPassword, "", cursor), "");
    ASSERT_EQ(cancel.reason, 0);
    EXPECT_EQ(cancel.Last().returnCode, 0);
    for (int wait = 0; wait < 200 && CursorRecords(shared + ".cursors", messageId) != 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CursorRecords(shared + ".cursors", messageId), 0);
    // Asked through the first client, whose request the answer belonged to.
    EXPECT_EQ(clients[0]->TakeWaiting(messageId), 0);
}

TEST_P(TervdPackages, SendOnlyRepliesAreCollectedInReverseOrder) {
    std::vector<std::string> messageIds;
    // State 8 marks a send-only request. All five are put before any reply is taken, so the
    // replies lie on one queue together.
    for (int i = 1; i <= 5; ++i) messageIds.push_back(Send(Header(2, 8, "echo"), "request=" + std::to_string(i)));
    // Taking the newest first shows that a reply is found by its message id and not by its place
    // in the queue.
    for (int i = 5; i >= 1; --i) {
        SCOPED_TRACE(i);
        const RawAnswer reply = client_->Receive(messageIds[static_cast<std::size_t>(i - 1)]);
        ASSERT_EQ(reply.reason, 0);
        EXPECT_EQ(reply.body, "_ERRNO=0&_ERRMSG=&request=" + std::to_string(i));
        EXPECT_EQ(reply.Last().returnCode, 0);
        EXPECT_EQ(reply.Last().chunkFlags, kChunkFlagLast);
    }
    // A send-only first call of a transaction opens it like a waiting one.
    const RawAnswer first = client_->Receive(Send(Header(2, 1 + 8, "echo"), "t=1"));
    ASSERT_EQ(first.reason, 0);
    const std::string id(first.Last().transactionId.View());
    EXPECT_EQ(id.rfind("T5-", 0), 0u) << id;
    // The id from the collected reply works in an ordinary commit, and no transaction stays open.
    const RawAnswer commit = client_->Call(Header(9, 4, "", id), "");
    EXPECT_EQ(commit.Last().returnCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Brokers, TervdPackages, ::testing::Values(Broker::Sqlite, Broker::Redis),
                         [](const ::testing::TestParamInfo<Broker>& info) {
                             // The name becomes the end of the test's name, as in
                             // TwoPackageExampleIsTakenOneReceiveAtATime/Redis. Another broker
                             // would need its own branch here and in SetUp, where every value but
                             // Redis means the SQLite file.
                             return info.param == Broker::Sqlite ? "Sqlite" : "Redis";
                         });

}  // namespace
}  // namespace terv::test
