// tervd's request handling behind whole messages, on a real SQLite file and users
// file: the open text, credentials checked on every request, one message per answer
// package in order, and a close cursor dropping the packages it names.
#include "drivers/inprocess/InProcessServer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/tervcrypt/tervcrypt.h"
#include "server/Credentials.h"
#include "tests/support/TemporaryFolder.h"
#include "transport/MessageHeader.h"

namespace terv::inprocess {
namespace {

TEST(InProcessOpenText, NamesTheDataAndUsersFiles) {
    // The parts may come in either order, and empty parts between or after semicolons are skipped.
    // Both files are required, while an unknown key or a part without '=' refuses the whole text.
    const struct {
        const char* text;
        bool parsed;
        const char* dataFile;
        const char* usersFile;
    } cases[] = {
        {"data=/tmp/a.db;users=/tmp/users", true, "/tmp/a.db", "/tmp/users"},
        {"users=u;data=d;", true, "d", "u"},
        {";data=d;;users=u", true, "d", "u"},
        {"data=d", false, "", ""},
        {"users=u", false, "", ""},
        {"data=d;users=u;mode=fast", false, "", ""},
        {"data;users=u", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ServerFiles files;
        std::string error;
        ASSERT_EQ(ParseOpenText(c.text, &files, &error), c.parsed);
        // A refused text has to explain itself in the error. The loop then moves on, because the
        // file names of such a case are placeholders and are not compared.
        if (!c.parsed) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(files.dataFile, c.dataFile);
        EXPECT_EQ(files.usersFile, c.usersFile);
    }
}

class InProcessServerTest : public ::testing::Test {
public:
    // Order matters: the users file must be complete on disk before the server is opened, since
    // Open fails when it cannot read it. The data file is just named here, not created.
    void SetUp() override {
        files_.dataFile = (folder_.Path() / "data.db").string();
        files_.usersFile = (folder_.Path() / "users").string();
        std::ofstream users(files_.usersFile);
        users << *server::MakeUsersLine("alice", "secret") << '\n';
        ASSERT_TRUE(users.flush());
        std::string error;
        server_ = InProcessServer::Open(files_, &error);
        ASSERT_NE(server_, nullptr) << error;
    }

    // A request of `kind` for `program` as the transport sends it to a driver.
    static std::string Request(int kind, const char* program, const std::string& body, const char* password = "secret",
                               std::string_view transactionId = {}) {
        // One byte more than the 32 asked for, zeroed, so that the result can be handed on as a
        // terminated string. A wrong password goes through the same enciphering as the right one
        // and so reaches the server in a well-formed request.
        char enciphered[33] = {};
        EncryptPassword("alice", password, enciphered, 32);
        MessageHeader header;
        header.formatNumber = 1;
        header.requestKind = kind;
        header.chunkFlags = kChunkFlagLast | kChunkFlagBatchMark;
        header.userName.Set("alice");
        header.password.Set(enciphered);
        header.programName.Set(program);
        header.transactionId.Set(transactionId);
        // The length in the header has to agree with the body appended at the end; both come from
        // the same string.
        header.bodyLength = static_cast<int>(body.size());
        std::string message(kHeaderSize, ' ');
        WriteHeader(header, message.data());
        return message + body;
    }

    // Takes messages until Next reports that none is left, so the server has nothing pending
    // afterwards. Tests rely on this to separate one request's answers from the next one's.
    std::vector<std::string> TakeAll() {
        std::vector<std::string> messages;
        std::string message;
        while (server_->Next(&message)) messages.push_back(message);
        return messages;
    }

    test::TemporaryFolder folder_{"terv-inprocess"};
    ServerFiles files_;
    std::unique_ptr<InProcessServer> server_;
};

// Only the users file is changed from the good settings, so a null server can be put down to it.
// The caller must get a reason along with the null.
TEST_F(InProcessServerTest, OpenNeedsAReadableUsersFile) {
    ServerFiles missing = files_;
    missing.usersFile = (folder_.Path() / "no-such-file").string();
    std::string error;
    EXPECT_EQ(InProcessServer::Open(missing, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// Both requests go to the same server: the success of the first must not carry over to the second,
// which has the wrong password.
TEST_F(InProcessServerTest, EveryRequestsCredentialsAreChecked) {
    std::vector<std::string> answers;
    server_->Take(Request(2, "echo", "a=1"));
    // at(0) throws when there is no answer, which fails the test instead of reading past the end
    // of an empty vector.
    answers.push_back(TakeAll().at(0));
    server_->Take(Request(2, "echo", "a=2", "wrong"));
    answers.push_back(TakeAll().at(0));
    const MessageHeader good = ReadHeader(answers[0].data());
    EXPECT_EQ(good.returnCode, 0);
    EXPECT_EQ(good.chunkFlags, kChunkFlagLast);
    EXPECT_NE(answers[0].find("a=1"), std::string::npos);
    EXPECT_NE(ReadHeader(answers[1].data()).returnCode, 0);
    // A refused request must not be run: if it had been, the echo would have returned its body.
    EXPECT_EQ(answers[1].find("a=2"), std::string::npos);
    std::string none;
    EXPECT_FALSE(server_->Next(&none));
}

TEST_F(InProcessServerTest, OneMessagePerPackageInOrderWithTheLastMarked) {
    // The program answers with one package for each value of the body, so three pairs give three
    // messages, in the order of the pairs.
    server_->Take(Request(2, "packages", "1=first&2=second&3=third"));
    const std::vector<std::string> all = TakeAll();
    ASSERT_EQ(all.size(), 3u);
    // The batch mark tells the client that more packages follow. The final message carries the
    // last flag alone, without the mark.
    const int flags[3] = {kChunkFlagBatchMark, kChunkFlagBatchMark, kChunkFlagLast};
    const char* texts[3] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const MessageHeader header = ReadHeader(all[i].data());
        EXPECT_EQ(header.chunkFlags, flags[i]);
        // The id is required on every package, the last included, not just on those that have a
        // successor.
        EXPECT_FALSE(header.transactionId.Empty()) << "an answer of packages has a cursor id";
        EXPECT_NE(all[i].find(texts[i]), std::string::npos);
        // Every whole message carries its own checksum.
        EXPECT_EQ(ReadNumberField(all[i].data(), header_field::kChecksum),
                  ComputeChecksum(all[i].data(), all[i].size()));
    }
}

// The answer the client waits for comes before those of send-only requests, which
// keep their order; a new request gives up the rest of an answer begun.
TEST_F(InProcessServerTest, WaitedForAnswersFirstAndBegunAnswersGiveWay) {
    // Written as one hex digit into the transaction state field. A request with 0 there is one
    // whose answer the client waits for.
    const int sendOnly = 8;
    // In the second case p1 is taken, so the answer is begun and p2 and p3 are dropped when the
    // next request arrives. In the third, the one message taken is "first", which leaves the
    // send-only answer untouched; "second" then goes ahead of kept1 and kept2.
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> requests;  // transaction state, body
        int takenBefore;                                    // messages taken before the last request
        std::vector<std::string> expected;
    } cases[] = {
        {"send-only, then waited for",
         {{sendOnly, "1=async1&2=async2"}, {sendOnly, "1=later"}, {0, "1=now"}},
         0,
         {"now", "async1", "async2", "later"}},
        {"a begun answer gives way", {{0, "1=p1&2=p2&3=p3"}, {0, "1=next"}}, 1, {"p1", "next"}},
        {"a send-only answer not begun stays",
         {{sendOnly, "1=kept1&2=kept2"}, {0, "1=first"}, {0, "1=second"}},
         1,
         {"first", "second", "kept1", "kept2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            // Messages are taken just before the last request, so that it arrives while an earlier
            // answer may be partly read.
            if (i + 1 == c.requests.size()) {
                std::string message;
                for (int taken = 0; taken < c.takenBefore && server_->Next(&message); ++taken)
                    seen.push_back(message.substr(kHeaderSize));
            }
            std::string request = Request(2, "packages", c.requests[i].second);
            // Request has no parameter for the state, so the digit is set in the finished message
            // before the server takes it.
            WriteHexDigitField(request.data(), header_field::kTransactionState, c.requests[i].first);
            server_->Take(request);
        }
        // Draining the server here also matters for the next case, since all cases share it. With
        // the header cut off, each body must equal the expected text exactly.
        for (const std::string& message : TakeAll()) seen.push_back(message.substr(kHeaderSize));
        EXPECT_EQ(seen, c.expected);
    }
}

}  // namespace
}  // namespace terv::inprocess
