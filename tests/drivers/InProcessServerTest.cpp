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
        header.bodyLength = static_cast<int>(body.size());
        std::string message(kHeaderSize, ' ');
        WriteHeader(header, message.data());
        return message + body;
    }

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

TEST_F(InProcessServerTest, OpenNeedsAReadableUsersFile) {
    ServerFiles missing = files_;
    missing.usersFile = (folder_.Path() / "no-such-file").string();
    std::string error;
    EXPECT_EQ(InProcessServer::Open(missing, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST_F(InProcessServerTest, EveryRequestsCredentialsAreChecked) {
    server_->Take(Request(2, "echo", "a=1"));
    server_->Take(Request(2, "echo", "a=2", "wrong"));
    const std::vector<std::string> answers = TakeAll();
    ASSERT_EQ(answers.size(), 2u);
    const MessageHeader good = ReadHeader(answers[0].data());
    EXPECT_EQ(good.returnCode, 0);
    EXPECT_EQ(good.chunkFlags, kChunkFlagLast);
    EXPECT_NE(answers[0].find("a=1"), std::string::npos);
    EXPECT_NE(ReadHeader(answers[1].data()).returnCode, 0);
    EXPECT_EQ(answers[1].find("a=2"), std::string::npos);
    std::string none;
    EXPECT_FALSE(server_->Next(&none));
}

TEST_F(InProcessServerTest, OneMessagePerPackageAndACloseCursorDropsTheRest) {
    server_->Take(Request(2, "packages", "1=first&2=second&3=third"));
    ASSERT_EQ(server_->Waiting(), 3u);
    std::string message;
    ASSERT_TRUE(server_->Next(&message));
    const MessageHeader first = ReadHeader(message.data());
    EXPECT_EQ(first.chunkFlags, kChunkFlagBatchMark);
    EXPECT_NE(message.find("first"), std::string::npos);
    ASSERT_FALSE(first.transactionId.Empty()) << "an answer of packages has a cursor id";
    // Every whole message carries its own checksum.
    EXPECT_EQ(ReadNumberField(message.data(), header_field::kChecksum),
              ComputeChecksum(message.data(), message.size()));
    server_->Take(Request(4, "", "", "secret", first.transactionId.View()));
    const std::vector<std::string> rest = TakeAll();
    ASSERT_EQ(rest.size(), 1u) << "the second and third packages are gone";
    EXPECT_EQ(ReadHeader(rest[0].data()).returnCode, 0);
    EXPECT_EQ(ReadHeader(rest[0].data()).chunkFlags, kChunkFlagLast);

    // Read to the end, the packages come in order with the last one marked.
    server_->Take(Request(2, "packages", "1=first&2=second&3=third"));
    const std::vector<std::string> all = TakeAll();
    ASSERT_EQ(all.size(), 3u);
    const int flags[3] = {kChunkFlagBatchMark, kChunkFlagBatchMark, kChunkFlagLast};
    const char* texts[3] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadHeader(all[i].data()).chunkFlags, flags[i]) << i;
        EXPECT_NE(all[i].find(texts[i]), std::string::npos) << i;
    }
}

}  // namespace
}  // namespace terv::inprocess
