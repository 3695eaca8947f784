// End-to-end tests of the real tervd process over the SQLite queues of libvmsgapi:
// requests put as raw chunks, answers taken chunk by chunk, data read back from the
// server's own database file.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "tests/server/RawClient.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TervdProcess.h"
#include "transport/Chunking.h"

namespace terv::test {
namespace {

// Drives a running tervd as a client would and checks each answer byte for byte, along with what
// reached its database. TervdEndToEnd starts one server for the whole suite and gives every test
// its own client, answer queue and login, so tests share the account data and must use account
// names of their own. TervdWithoutLogin starts a server per test with other options, and the last
// test runs one only to stop it. A call passes through a header maker and the raw client, and
// returns as chunks whose headers and joined body are compared. CommittedBalance reads the
// database past the server, which tells committed changes from pending ones.
constexpr const char* kUser = "tester";
constexpr const char* kPassword = "secret";

// A temporary folder holding the queue database, removed at the end.
class QueueFolder {
public:
    // The "file:" prefix makes the queue file the broker; the clients then pass port 0, since a
    // file has none.
    std::string Broker() const { return "file:" + folder_.File("queues.db"); }
    // A file beside the queue database: a subscriber address names it relative to it.
    std::string File(const std::string& name) const { return folder_.File(name); }

private:
    test::TemporaryFolder folder_{"tervd-queues"};
};

// The balance of an account as the server's database file holds it (committed
// data only); -1 when the account does not exist.
long long CommittedBalance(const std::string& databaseFile, const std::string& account) {
    // A second, read-only connection sees just what tervd has committed, so an open transaction
    // does not show here. The result stays -1 unless a row is read, so -1 also covers a file that
    // cannot be opened and a statement that cannot be prepared.
    sqlite3* database = nullptr;
    long long balance = -1;
    if (sqlite3_open_v2(databaseFile.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, "SELECT balance FROM account WHERE name = ?1", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, account.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) balance = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // Closed outside the if because SQLite can hand out a handle even when the open fails; closing
    // a null handle does nothing.
    sqlite3_close(database);
    return balance;
}

// Server and folder are static and live as long as the suite, while client and login are made anew
// for each test. A test may therefore log out, as LoginEchoAndLogout does, without disturbing the
// next one.
class TervdEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new QueueFolder();
        TervdOptions options;
        options.broker = folder_->Broker();
        // The second user serves the case where one user presents a login number given to another.
        options.users = {{kUser, kPassword}, {"other", "pass2"}};
        options.workers = 4;
        // The number comes back in answers as transactionServerNumber and inside cursor names,
        // which begin with "C7-" here. Tests expect 7 literally, so both must change together.
        options.serverNumber = 7;
        // A short chunk wait lets the test of a missing last chunk get its refusal soon; pauses
        // between chunks in other tests must stay below it.
        options.extraArguments = {"--chunk-wait", "1"};
        server_ = new TervdProcess(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
    }
    static void TearDownTestSuite() {
        // The server goes first, because its queue file lies in the folder that is deleted next.
        delete server_;
        delete folder_;
        server_ = nullptr;
        folder_ = nullptr;
    }
    void SetUp() override {
        // A failed start in SetUpTestSuite, or a server that died in an earlier test, is reported
        // here rather than as a missing answer later on.
        ASSERT_NE(server_, nullptr);
        ASSERT_TRUE(server_->Running());
        client_ = std::make_unique<RawClient>(folder_->Broker(), 0, "TERVD.REQUEST", AnswerQueueName());
        std::string error;
        ASSERT_TRUE(client_->Connect(&error)) << error;
        login_ = client_->Login(kUser, kPassword);
        // Login numbers given out are above 0; a refused login carries 0.
        ASSERT_GT(login_, 0);
    }
    // One answer queue per test, so that nothing left over reaches another test.
    static std::string AnswerQueueName() {
        // current_test_info is null outside a running test, so this may be called only from SetUp
        // or a test body.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name is cut to 4 + 27 = 31 characters, so two tests need names that differ within
        // their first 27. TransactionOfThreeCallsCommits and TransactionOfThreeCallsRollsBack
        // share 23 and still get separate queues.
        return std::string("ANS.") + std::string(info->name()).substr(0, 27);
    }
    // Sends a call, kind 2. State 0 is a call on its own, 1 opens a transaction whose id comes
    // back in the answer header, and 2 continues the transaction whose id is passed in.
    RawAnswer CallProgram(const std::string& program, const std::string& body, int state = 0,
                          const std::string& transactionId = {}) {
        return client_->Call(RawClient::MakeHeader(2, state, login_, kUser, kPassword, program, transactionId), body);
    }
    // Ends a transaction: kind 9 commits and kind 10 rolls back. The id in the header says which
    // one, so program name and body stay empty.
    RawAnswer End(int kind, const std::string& transactionId) {
        return client_->Call(RawClient::MakeHeader(kind, 4, login_, kUser, kPassword, "", transactionId), "");
    }

    static QueueFolder* folder_;
    static TervdProcess* server_;
    std::unique_ptr<RawClient> client_;
    int login_ = 0;
};

QueueFolder* TervdEndToEnd::folder_ = nullptr;
TervdProcess* TervdEndToEnd::server_ = nullptr;

// Whether an SQLite file holds a table of that name.
bool HasTable(const std::string& file, const std::string& table) {
    // Follows the same pattern as CommittedBalance. The read-only open creates no file, so asking
    // about a missing one gives false and leaves nothing behind.
    sqlite3* database = nullptr;
    bool found = false;
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &statement,
                           nullptr);
        sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(statement) == SQLITE_ROW;
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return found;
}

// A subscriber's address names the queue file its publications go to: tervd puts them
// into queue files only, never into another database it can write, such as its own
// (here reached through a link beside the queue file).
TEST_F(TervdEndToEnd, APublicationGoesIntoAQueueFileOnlyNeverIntoAnotherDatabase) {
    const std::string application = folder_->File("application.db");
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(application.c_str(), &database), SQLITE_OK);
    // Opening alone leaves an SQLite file empty; a table of its own makes this a real database of
    // somebody else, unlike a fresh file that could become a queue file.
    ASSERT_EQ(sqlite3_exec(database, "CREATE TABLE orders(id INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
    // The link gives the server's own database a name beside the queue file, so a relative address
    // can reach it.
    std::filesystem::create_symlink(server_->DatabaseFile(), folder_->File("own.db"));
    const std::pair<std::string, std::string> targets[] = {{"own.db", server_->DatabaseFile()},
                                                           {"application.db", application}};
    for (std::size_t index = 0; index < std::size(targets); ++index) {
        const auto& [name, file] = targets[index];
        SCOPED_TRACE(name);
        std::string published;
        // Each round subscribes to a name of its own (elsewhere0, elsewhere1, and elsewhere2
        // below), so each publication has exactly one subscriber and the count checked next stays
        // 1.
        const std::string subscription = client_->SubscribeAndPublish(
            login_, kUser, kPassword, SubscriberAddress("file:" + name, 0, kUser, kPassword, "ANS.ELSEWHERE"),
            "elsewhere" + std::to_string(index), "not for that file", &published);
        ASSERT_FALSE(subscription.empty());
        // The subscriber is counted although nothing may be written for it, so the file checks
        // below, not this answer, show that the target was left alone.
        EXPECT_NE(published.find("&subscribers=1"), std::string::npos) << published;
        EXPECT_FALSE(HasTable(file, "messages"));
        // A wake file could be named after the resolved path or after the link, so both places are
        // checked. For application.db the two are the same path.
        EXPECT_FALSE(std::filesystem::exists(file + "-wake"));
        EXPECT_FALSE(std::filesystem::exists(folder_->File(name + "-wake")));
    }
    // The queue file itself still gets its publications.
    std::string published;
    const std::string subscription = client_->SubscribeAndPublish(
        login_, kUser, kPassword, SubscriberAddress("file:queues.db", 0, kUser, kPassword, AnswerQueueName()),
        "elsewhere2", "for the queue file", &published);
    ASSERT_FALSE(subscription.empty());
    // The publication is picked from the answer queue by the id SubscribeAndPublish returned, the
    // same way an answer is picked by its request's id.
    const RawAnswer publication = client_->Receive(subscription, 10);
    ASSERT_EQ(publication.reason, 0);
    EXPECT_NE(publication.body.find("&message=for the queue file"), std::string::npos) << publication.body;
}

TEST_F(TervdEndToEnd, LoginEchoAndLogout) {
    // "@26" is an escaped "&". The echo must give it back still escaped, or the value would split
    // into two pairs.
    const RawAnswer echo = CallProgram("echo", "_CA=2.3&_ENDIAN=0&note=a@26b");
    ASSERT_EQ(echo.reason, 0);
    ASSERT_EQ(echo.chunks.size(), 1u);
    EXPECT_EQ(echo.body, "_ERRNO=0&_ERRMSG=&_CA=2.3&_ENDIAN=0&note=a@26b");
    const MessageHeader& header = echo.Last();
    EXPECT_EQ(header.returnCode, 0);
    EXPECT_EQ(header.loginNumber, login_);
    EXPECT_EQ(header.transactionServerNumber, 7);
    EXPECT_EQ(header.programName.View(), "echo");
    // The tag comes back with its blanks: eight characters padded to ten.
    EXPECT_EQ(header.callTag.View(), "tag-0001  ");
    EXPECT_EQ(header.chunkFlags, kChunkFlagLast);
    EXPECT_TRUE(header.transactionId.Empty());

    const RawAnswer logout = client_->Call(RawClient::MakeHeader(1, 0, login_, kUser, kPassword), "");
    ASSERT_EQ(logout.reason, 0);
    EXPECT_EQ(logout.Last().returnCode, 0);
    // The old login number is sent again on purpose: the credentials are still right, so 1001 can
    // come only from the login having ended.
    const RawAnswer after = CallProgram("echo", "a=1");
    ASSERT_EQ(after.reason, 0);
    EXPECT_EQ(after.Last().returnCode, 1001);
    EXPECT_EQ(after.body, "_ERRNO=1001&_ERRMSG=not logged in");
}

TEST_F(TervdEndToEnd, RefusesWrongPasswordUnknownUserAndUnknownLoginNumber) {
    struct Case {
        const char* what;
        int loginNumber;
        const char* user;
        const char* password;
        int kind;
        int code;
    };
    // A login number of -1 stands for the one this test was given, which is not known when the
    // table is written. Wrong credentials give 1002 even beside a valid login number, so they are
    // checked on calls as well as at login. Right credentials with a number that is absent,
    // unknown or another user's give 1001.
    const Case cases[] = {
        {"login with a wrong password", 0, kUser, "wrong", 0, 1002},
        {"login of an unknown user", 0, "nobody", kPassword, 0, 1002},
        {"call with a wrong password", -1, kUser, "wrong", 2, 1002},
        {"call with a login number never given", 12345, kUser, kPassword, 2, 1001},
        {"call without a login", 0, kUser, kPassword, 2, 1001},
        {"call with another user's login number", -1, "other", "pass2", 2, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int loginNumber = c.loginNumber < 0 ? login_ : c.loginNumber;
        const RawAnswer answer =
            client_->Call(RawClient::MakeHeader(c.kind, 0, loginNumber, c.user, c.password, "echo"), "a=1");
        ASSERT_EQ(answer.reason, 0);
        EXPECT_EQ(answer.Last().returnCode, c.code);
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // message text after it is left open.
        EXPECT_EQ(answer.body.rfind("_ERRNO=" + std::to_string(c.code) + "&_ERRMSG=", 0), 0u) << answer.body;
        if (c.kind == 0) {
            EXPECT_EQ(answer.Last().loginNumber, 0);
        }
    }
}

TEST_F(TervdEndToEnd, FailReturnsTheCodeAndMessageItIsAskedFor) {
    // The requested error has to arrive twice, as the header's return code and as _ERRNO in the
    // body, with the "&" in the message still escaped.
    const RawAnswer answer = CallProgram("fail", "_CA=2.3&errno=4711&errmsg=it went w@26rong");
    ASSERT_EQ(answer.reason, 0);
    EXPECT_EQ(answer.Last().returnCode, 4711);
    EXPECT_EQ(answer.body, "_ERRNO=4711&_ERRMSG=it went w@26rong");
    const RawAnswer unknown = CallProgram("nosuch", "");
    EXPECT_EQ(unknown.Last().returnCode, 1003);
}

TEST_F(TervdEndToEnd, TransactionOfThreeCallsCommits) {
    // Opened with state 0, so both accounts are committed before the transaction starts and the
    // later reads have a known starting point.
    ASSERT_EQ(CallProgram("open", "account=c1&initial=100").Last().returnCode, 0);
    ASSERT_EQ(CallProgram("open", "account=c2&initial=0").Last().returnCode, 0);

    const RawAnswer first = CallProgram("deposit", "account=c1&amount=10", 1);
    ASSERT_EQ(first.Last().returnCode, 0) << first.body;
    // Copied into a string because the id is needed in the calls that follow, which must all carry
    // it.
    const std::string id(first.Last().transactionId.View());
    ASSERT_FALSE(id.empty());
    EXPECT_LE(id.size(), 26u);
    EXPECT_EQ(first.Last().transactionServerNumber, 7);
    const RawAnswer second = CallProgram("transfer", "from=c1&to=c2&amount=50", 2, id);
    ASSERT_EQ(second.Last().returnCode, 0) << second.body;
    EXPECT_EQ(second.Last().transactionId.View(), id);
    const RawAnswer third = CallProgram("deposit", "account=c2&amount=5", 2, id);
    ASSERT_EQ(third.Last().returnCode, 0) << third.body;

    // Not committed yet: the database file still holds the balances before.
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "c1"), 100);
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "c2"), 0);

    const RawAnswer commit = End(9, id);
    ASSERT_EQ(commit.Last().returnCode, 0) << commit.body;
    EXPECT_TRUE(commit.Last().transactionId.Empty());
    // c1 is 100 + 10 - 50 = 60, and c2 is 0 + 50 + 5 = 55. Three calls in one transaction become
    // visible together.
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "c1"), 60);
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "c2"), 55);
    EXPECT_EQ(CallProgram("balance", "account=c2").body, "_ERRNO=0&_ERRMSG=&account=c2&balance=55");
    // The id is gone with the commit.
    EXPECT_EQ(CallProgram("deposit", "account=c2&amount=5", 2, id).Last().returnCode, 1004);
}

TEST_F(TervdEndToEnd, TransactionOfThreeCallsRollsBack) {
    ASSERT_EQ(CallProgram("open", "account=r1&initial=100").Last().returnCode, 0);
    ASSERT_EQ(CallProgram("open", "account=r2&initial=0").Last().returnCode, 0);
    const RawAnswer first = CallProgram("deposit", "account=r1&amount=10", 1);
    ASSERT_EQ(first.Last().returnCode, 0);
    const std::string id(first.Last().transactionId.View());
    ASSERT_EQ(CallProgram("transfer", "from=r1&to=r2&amount=50", 2, id).Last().returnCode, 0);
    ASSERT_EQ(CallProgram("deposit", "account=r2&amount=5", 2, id).Last().returnCode, 0);
    const RawAnswer rollback = End(10, id);
    ASSERT_EQ(rollback.Last().returnCode, 0) << rollback.body;
    // A commit would have left 60 and 55, as in the test above; the opening balances show that all
    // three calls were undone.
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "r1"), 100);
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "r2"), 0);
    EXPECT_EQ(End(9, id).Last().returnCode, 1004);
}

TEST_F(TervdEndToEnd, TransferWithShortFundsFailsAndUndoesItsCredit) {
    ASSERT_EQ(CallProgram("open", "account=s1&initial=30").Last().returnCode, 0);
    ASSERT_EQ(CallProgram("open", "account=s2&initial=1").Last().returnCode, 0);
    // One more than s1 holds, the smallest amount that must fail. Sent with state 0, so the failed
    // call has to undo its own work without a rollback request.
    const RawAnswer transfer = CallProgram("transfer", "from=s1&to=s2&amount=31");
    EXPECT_EQ(transfer.Last().returnCode, 3004);
    EXPECT_EQ(transfer.body, "_ERRNO=3004&_ERRMSG=insufficient funds: s1");
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "s1"), 30);
    // Had the credit stayed, s2 would hold 1 + 31 = 32.
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "s2"), 1);
}

// The answer body that "rows" gives for rows rows of 5 columns, built here by hand.
std::string ExpectedRowsBody(int rows) {
    // For one row the result is the status pairs, the _RS_1 heading,
    // "&_1=r1c1,r1c2,r1c3,r1c4,r1c5" and then "&_EORS_1=1&_TL=5:1;". The row count thus appears in
    // both closing pairs.
    std::string body = "_ERRNO=0&_ERRMSG=&_RS_1=ROWS;5;c1,c2,c3,c4,c5;1";
    for (int r = 1; r <= rows; ++r) {
        body += "&_" + std::to_string(r) + "=";
        for (int c = 1; c <= 5; ++c) body += (c > 1 ? "," : "") + ("r" + std::to_string(r) + "c" + std::to_string(c));
    }
    return body + "&_EORS_1=" + std::to_string(rows) + "&_TL=5:" + std::to_string(rows) + ";";
}

// The packages of an answer as its chunks delimit them: a package ends at a chunk
// carrying the batch mark or the last flag.
std::vector<std::string> PackagesOf(const RawAnswer& answer) {
    // Starts with one empty package, so even an answer without chunks gives one entry.
    std::vector<std::string> packages(1);
    std::size_t at = 0;
    for (std::size_t i = 0; i < answer.chunks.size(); ++i) {
        const MessageHeader& chunk = answer.chunks[i];
        // The client has already joined the bodies, so each header's bodyLength is used to walk
        // through the joined text and find the chunk borders again.
        packages.back().append(answer.body, at, static_cast<std::size_t>(chunk.bodyLength));
        at += static_cast<std::size_t>(chunk.bodyLength);
        // A mark on the final chunk opens no new package; otherwise an answer ending on a full
        // batch would seem to have an empty one at its end.
        if ((chunk.chunkFlags & kChunkFlagBatchMark) != 0 && i + 1 < answer.chunks.size()) packages.emplace_back();
    }
    return packages;
}

TEST_F(TervdEndToEnd, LongAnswerGoesInPackagesOfAtMostEightChunksCutBetweenPairs) {
    int rows = 1;
    while (ExpectedRowsBody(rows).size() <= 19 * kMaxAnswerChunkBody + 500) rows += 50;
    const std::string expected = ExpectedRowsBody(rows);
    const RawAnswer answer = CallProgram("rows", "rows=" + std::to_string(rows) + "&cols=5");
    ASSERT_EQ(answer.reason, 0);
    ASSERT_GE(answer.chunks.size(), 20u);
    const std::vector<std::string> packages = PackagesOf(answer);
    ASSERT_EQ(packages.size(), 3u);

    std::size_t sequence = 0;
    std::size_t packageIndex = 0;
    std::size_t chunksOfPackage = 0;
    for (const MessageHeader& chunk : answer.chunks) {
        SCOPED_TRACE("chunk " + std::to_string(sequence));
        EXPECT_EQ(chunk.chunkSequence, static_cast<int>(sequence));
        const bool last = sequence + 1 == answer.chunks.size();
        const bool endsPackage = (chunk.chunkFlags & kChunkFlagBatchMark) != 0 || last;
        // The last chunk also carries the mark when it fills a batch: with 20 chunks it has the
        // last flag alone, with 24 it would have both. For earlier chunks the expected value
        // follows their own mark, so this checks that no other bit is set.
        const int flags = last ? kChunkFlagLast | ((sequence + 1) % 8 == 0 ? kChunkFlagBatchMark : 0)
                               : (endsPackage ? kChunkFlagBatchMark : 0);
        EXPECT_EQ(chunk.chunkFlags, flags);
        EXPECT_EQ(chunk.loginNumber, login_);
        EXPECT_EQ(chunk.programName.View(), "rows");
        ++chunksOfPackage;
        if (!endsPackage) {
            // Only the chunk that ends a package may be short; the ones before it must be full.
            EXPECT_EQ(static_cast<std::size_t>(chunk.bodyLength), kMaxAnswerChunkBody);
        } else {
            EXPECT_LE(chunksOfPackage, 8u) << "package " << packageIndex;
            chunksOfPackage = 0;
            ++packageIndex;
        }
        ++sequence;
    }
    // Every chunk names the cursor the packages wait under.
    const std::string cursor(answer.chunks.front().transactionId.View());
    // "C" followed by the server number 7; a client passes this name back to close or cancel the
    // rest.
    EXPECT_EQ(cursor.rfind("C7-", 0), 0u) << cursor;
    for (const MessageHeader& chunk : answer.chunks) EXPECT_EQ(chunk.transactionId.View(), cursor);

    // Cut only between pairs: later packages begin with &_ERRNO=0 and then a whole pair,
    // and the packages without that opening join to the whole answer.
    std::string joined = packages[0];
    for (std::size_t p = 0; p < packages.size(); ++p) {
        SCOPED_TRACE("package " + std::to_string(p + 1));
        EXPECT_LE(packages[p].size(), 8 * kMaxAnswerChunkBody);
        if (p == 0) continue;
        ASSERT_EQ(packages[p].rfind("&_ERRNO=0&_", 0), 0u);
        // Removes the nine characters "&_ERRNO=0" and keeps the "&" after them, which is the
        // separator the whole answer has at this place.
        joined += packages[p].substr(std::string("&_ERRNO=0").size());
        // The package before could not have taken this package's first pair.
        const std::size_t firstPair = packages[p].find('&', 1) + 1;
        const std::size_t pairEnd = packages[p].find('&', firstPair);
        // The 1 is the "&" that would join the pair to the package before. This shows packages are
        // filled as far as whole pairs allow, not cut early.
        EXPECT_GT(packages[p - 1].size() + 1 + (pairEnd - firstPair), 8 * kMaxAnswerChunkBody);
    }
    EXPECT_EQ(joined, expected);
}

TEST_F(TervdEndToEnd, APackageOfMoreChunksThanOneBatchComesWholeWithOneMark) {
    // One value of 3 MB cannot be cut: one package of 93 chunks, put in more than one
    // batch, with sequence numbers running on and only the last chunk flagged.
    constexpr int kSize = 3000000;
    const RawAnswer answer = CallProgram("blob", "size=" + std::to_string(kSize));
    ASSERT_EQ(answer.reason, 0);
    std::string blob(kSize, 'A');
    // The alphabet repeats every 26 bytes and a chunk holds 32546, which is 20 more than a
    // multiple of 26. Neighbouring chunks therefore start at different letters, and a swapped or
    // lost one changes the body.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>('A' + i % 26);
    EXPECT_EQ(answer.body, "_ERRNO=0&_ERRMSG=&blob=" + blob);
    // Division rounded up: 23 bytes of opening pairs plus 3000000 make 3000023, which is 92 full
    // chunks and a 93rd of 5791 bytes.
    ASSERT_EQ(answer.chunks.size(), (answer.body.size() + 32545) / 32546);
    for (std::size_t k = 0; k < answer.chunks.size(); ++k) {
        EXPECT_EQ(answer.chunks[k].chunkSequence, static_cast<int>(k));
        EXPECT_EQ(answer.chunks[k].chunkFlags, k + 1 == answer.chunks.size() ? 1 : 0) << "chunk " << k;
    }
}

TEST_F(TervdEndToEnd, MultiChunkRequestIsJoinedAndABadChecksumIsRefused) {
    std::string body = "_CA=2.3&big=";
    // 9012 bytes in all, which at 3958 bytes a chunk makes two full chunks and a short third.
    body.append(9000, 'x');
    const RawAnswer joined = CallProgram("echo", body);
    ASSERT_EQ(joined.reason, 0);
    EXPECT_EQ(joined.body, "_ERRNO=0&_ERRMSG=&" + body);

    std::vector<std::string> chunks =
        MakeRequestChunks(RawClient::MakeHeader(2, 0, login_, kUser, kPassword, "echo"), body);
    ASSERT_EQ(chunks.size(), 3u);
    // The checksums were set when the chunks were made, so changing a body byte afterwards breaks
    // the one of this chunk. Chunks count from 0, so the refusal names chunk 1.
    chunks[1][kHeaderSize + 10] = 'y';
    std::string messageId;
    ASSERT_EQ(client_->SendChunks(chunks, &messageId), 0);
    const RawAnswer refused = client_->Receive(messageId);
    ASSERT_EQ(refused.reason, 0);
    EXPECT_EQ(refused.Last().returnCode, 1006);
    EXPECT_EQ(refused.body, "_ERRNO=1006&_ERRMSG=checksum mismatch: chunk 1");
}

TEST_F(TervdEndToEnd, RequestChunksThatComeWithPausesAreJoinedInOrder) {
    // Forty chunks, with pauses after some: the server takes whatever is there at
    // each turn and waits for the rest, in batches of different sizes.
    std::string body = "_CA=2.3&big=";
    // The i / 97 term shifts the letters slowly, so that bytes one chunk (3958) apart differ by 2
    // or 3 letters and chunks joined in the wrong order would show. The length leaves 100 bytes
    // for the fortieth chunk.
    for (std::size_t i = 0; body.size() < 39 * 3958 + 100; ++i) body += static_cast<char>('a' + (i * 11 + i / 97) % 26);
    const std::vector<std::string> chunks =
        MakeRequestChunks(RawClient::MakeHeader(2, 0, login_, kUser, kPassword, "echo"), body);
    ASSERT_EQ(chunks.size(), 40u);
    std::string messageId;
    ASSERT_EQ(client_->SendChunks(chunks, &messageId,
                                  [](std::size_t position) {
                                      // Pausing after chunks 0, 5, 16 and 37 splits the forty into
                                      // runs of 1, 5, 11, 21 and 2. Each pause must be shorter
                                      // than the chunk wait, or the request would be refused with
                                      // 1009.
                                      if (position == 0 || position == 5 || position == 16 || position == 37)
                                          std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                  }),
              0);
    const RawAnswer answer = client_->Receive(messageId);
    ASSERT_EQ(answer.reason, 0);
    EXPECT_EQ(answer.Last().returnCode, 0);
    EXPECT_EQ(answer.body, "_ERRNO=0&_ERRMSG=&" + body);
}

TEST_F(TervdEndToEnd, LaterRequestChunksLongerThanAClientPutsAreStillTaken) {
    // Chunks of 6000 body bytes: longer than the room the server keeps for a chunk in
    // a batch, so each is taken on its own; the request is joined all the same.
    std::string body = "_CA=2.3&big=";
    body.append(15000, 'w');
    const std::vector<std::string> chunks =
        MakeRequestChunks(RawClient::MakeHeader(2, 0, login_, kUser, kPassword, "echo"), body, 6000);
    ASSERT_EQ(chunks.size(), 3u);
    std::string messageId;
    ASSERT_EQ(client_->SendChunks(chunks, &messageId), 0);
    const RawAnswer answer = client_->Receive(messageId);
    ASSERT_EQ(answer.reason, 0);
    EXPECT_EQ(answer.Last().returnCode, 0);
    EXPECT_EQ(answer.body, "_ERRNO=0&_ERRMSG=&" + body);
}

TEST_F(TervdEndToEnd, RequestWhoseLastChunkNeverComesIsRefusedAfterTheChunkWait) {
    std::string body(5000, 'z');
    std::vector<std::string> chunks =
        MakeRequestChunks(RawClient::MakeHeader(2, 0, login_, kUser, kPassword, "echo"), body);
    ASSERT_EQ(chunks.size(), 2u);
    // Drops the chunk that carries the last flag, so the server cannot know the request is
    // complete and must wait.
    chunks.pop_back();
    std::string messageId;
    ASSERT_EQ(client_->SendChunks(chunks, &messageId), 0);
    const RawAnswer refused = client_->Receive(messageId);
    ASSERT_EQ(refused.reason, 0);
    EXPECT_EQ(refused.Last().returnCode, 1009);
}

TEST_F(TervdEndToEnd, ConcurrentMultiChunkRequestsNeverMix) {
    constexpr int kClients = 4;
    constexpr int kCallsEach = 5;
    std::vector<std::thread> threads;
    std::vector<int> good(kClients, 0);
    for (int t = 0; t < kClients; ++t) {
        // t is captured by value because the loop changes it while threads run. Each thread has
        // its own client and answer queue and writes only its own element of good, so no lock is
        // needed.
        threads.emplace_back([&, t] {
            RawClient client(folder_->Broker(), 0, "TERVD.REQUEST", "ANS.CONCURRENT." + std::to_string(t));
            std::string error;
            // A client that cannot connect leaves its count at 0, which fails the check after the
            // join.
            if (!client.Connect(&error)) return;
            for (int i = 0; i < kCallsEach; ++i) {
                const std::string body =
                    "who=" + std::to_string(t) + "&pad=" + std::string(8000 + t * 100 + i, 'a' + t);
                const RawAnswer answer =
                    client.Call(RawClient::MakeHeader(2, 0, login_, kUser, kPassword, "echo"), body);
                if (answer.reason == 0 && answer.body == "_ERRNO=0&_ERRMSG=&" + body) ++good[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kClients; ++t) EXPECT_EQ(good[t], kCallsEach) << "client " << t;
}

// A server that takes requests without a login and rolls back idle transactions fast.
class TervdWithoutLogin : public ::testing::Test {
protected:
    void SetUp() override {
        TervdOptions options;
        options.broker = folder_.Broker();
        options.acceptWithoutLogin = true;
        // The users stay at their default, which has to accept kUser with kPassword for the tests
        // below.
        options.transactionTimeoutSeconds = 1;
        server_ = std::make_unique<TervdProcess>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        client_ = std::make_unique<RawClient>(folder_.Broker(), 0, "TERVD.REQUEST", "ANS.NOLOGIN");
        ASSERT_TRUE(client_->Connect(&error)) << error;
    }
    // Members are destroyed in reverse order: the client first, then the server, and the folder
    // with their queue file last.
    QueueFolder folder_;
    std::unique_ptr<TervdProcess> server_;
    std::unique_ptr<RawClient> client_;
};

TEST_F(TervdWithoutLogin, TakesLoginNumberZeroButStillChecksCredentials) {
    const RawAnswer echo = client_->Call(RawClient::MakeHeader(2, 0, 0, kUser, kPassword, "echo"), "a=1");
    ASSERT_EQ(echo.reason, 0);
    EXPECT_EQ(echo.Last().returnCode, 0);
    EXPECT_EQ(echo.body, "_ERRNO=0&_ERRMSG=&a=1");
    EXPECT_EQ(client_->Call(RawClient::MakeHeader(2, 0, 0, kUser, "bad", "echo"), "a=1").Last().returnCode, 1002);
    // Only 0 is let through without a login; any other number must still be one the server gave
    // out.
    EXPECT_EQ(client_->Call(RawClient::MakeHeader(2, 0, 99, kUser, kPassword, "echo"), "a=1").Last().returnCode, 1001);
}

TEST_F(TervdWithoutLogin, IdleTransactionIsRolledBackAfterTheTimeout) {
    ASSERT_EQ(client_->Call(RawClient::MakeHeader(2, 0, 0, kUser, kPassword, "open"), "account=t1&initial=5")
                  .Last()
                  .returnCode,
              0);
    const RawAnswer first =
        client_->Call(RawClient::MakeHeader(2, 1, 0, kUser, kPassword, "deposit"), "account=t1&amount=7");
    ASSERT_EQ(first.Last().returnCode, 0);
    const std::string id(first.Last().transactionId.View());
    // Well past the one-second timeout, to leave the server time to notice the idle transaction.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const RawAnswer late = client_->Call(RawClient::MakeHeader(9, 4, 0, kUser, kPassword, "", id), "");
    EXPECT_EQ(late.Last().returnCode, 1004);
    // A deposit that had been kept would make this 12.
    EXPECT_EQ(CommittedBalance(server_->DatabaseFile(), "t1"), 5);
}

TEST(TervdCommandLine, StopsCleanlyOnSigterm) {
    QueueFolder folder;
    TervdOptions options;
    options.broker = folder.Broker();
    TervdProcess server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const int status = server.Stop();
    // Stop returns a wait status, not an exit code. WIFEXITED is false when a signal ended the
    // process, and only when it is true does WEXITSTATUS mean anything.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(server.LogText().find("stopped"), std::string::npos) << server.LogText();
}

}  // namespace
}  // namespace terv::test
