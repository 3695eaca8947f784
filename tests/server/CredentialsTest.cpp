// The users file of the server and the check of header credentials.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/tervcrypt/tervcrypt.h"
#include "server/Credentials.h"

namespace terv::server {
namespace {

// The size is how many characters of enciphered text are asked for. It has to stay below 64, so
// that the zeroed buffer still ends the string.
std::string Enciphered(const std::string& user, const std::string& password, int size) {
    char out[64] = {};
    EncryptPassword(user.c_str(), password.c_str(), out, size);
    return out;
}

TEST(Credentials, UsersLineHoldsTheFullEncipheredText) {
    const std::optional<std::string> line = MakeUsersLine("alice", "s3cret");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "alice:" + Enciphered("alice", "s3cret", 44));
    // "alice:" takes 6 characters and the enciphered text 44.
    EXPECT_EQ(line->size(), 6u + 44u);
    EXPECT_EQ(line->find("s3cret"), std::string::npos);
    // The name has 11 characters where 8 are allowed; a colon in a name would make the line
    // ambiguous, since it separates name and text.
    EXPECT_FALSE(MakeUsersLine("toolongname", "x"));
    EXPECT_FALSE(MakeUsersLine("a:b", "x"));
    EXPECT_FALSE(MakeUsersLine("", "x"));
}

TEST(Credentials, ChecksTheTwelveCharactersAHeaderCarries) {
    // Comment, empty line and a CRLF ending are mixed in to show that they neither count as users
    // nor end up in bob's text.
    const std::string text = *MakeUsersLine("alice", "pw1") + "\n# comment\n\n" + *MakeUsersLine("bob", "pw2") + "\r\n";
    std::string error;
    const std::optional<Credentials> credentials = Credentials::Parse(text, &error);
    ASSERT_TRUE(credentials) << error;
    EXPECT_EQ(credentials->Count(), 2u);
    // The client enciphers with size 32 and sends the first 12 characters.
    const std::string alice = Enciphered("alice", "pw1", 32).substr(0, 12);
    // The file holds the text for size 44 and the client made its own for size 32, so the check
    // works only because both begin with the same twelve characters.
    EXPECT_TRUE(credentials->Check("alice", alice));
    EXPECT_TRUE(credentials->Check("bob", Enciphered("bob", "pw2", 32).substr(0, 12)));
    EXPECT_FALSE(credentials->Check("bob", alice));
    // The right user with another password.
    EXPECT_FALSE(credentials->Check("alice", Enciphered("alice", "pw2", 32).substr(0, 12)));
    EXPECT_FALSE(credentials->Check("carol", alice));
    // The length has to be exactly twelve: eleven matching characters are refused, and so is the
    // longer text on the next line although it begins correctly.
    EXPECT_FALSE(credentials->Check("alice", alice.substr(0, 11)));
    EXPECT_FALSE(credentials->Check("alice", Enciphered("alice", "pw1", 32)));
    EXPECT_FALSE(credentials->Check("alice", ""));
    EXPECT_FALSE(credentials->Check("alice", "pw1"));
}

TEST(Credentials, RefusesMalformedUsersFiles) {
    const std::string good = Enciphered("alice", "pw", 44);
    struct Case {
        std::string text;
        const char* reason;
    };
    // "al ice" is short enough but contains a blank, and it gets the same message as a wrong
    // length. Text after a valid enciphered part spoils the line as well. A user listed twice is
    // refused even with identical texts, so neither line silently wins.
    const Case cases[] = {
        {"alice" + good, "expected user:enciphered"},
        {"toolongname:" + good, "1 to 8 characters"},
        {":" + good, "1 to 8 characters"},
        {"al ice:" + good, "1 to 8 characters"},
        {"alice:short", "not one that tervd --encipher prints"},
        {"alice:" + good + " x", "not one that tervd --encipher prints"},
        {"alice:" + good + "\nalice:" + good, "appears twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(Credentials::Parse(c.text, &error));
        // Only a fragment of the message is required, so its other wording may change freely.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(Credentials, LoadsAFileAndReportsAMissingOne) {
    const std::string path = testing::TempDir() + "/tervd-users-test";
    {
        // The inner block ends the stream's life, which flushes and closes the file before Load
        // reads it.
        std::ofstream file(path);
        file << *MakeUsersLine("alice", "pw") << "\n";
    }
    std::string error;
    const std::optional<Credentials> credentials = Credentials::Load(path, &error);
    ASSERT_TRUE(credentials) << error;
    // Size 12 gives the header's characters directly, the same ones that substr cuts from the
    // longer text elsewhere.
    EXPECT_TRUE(credentials->Check("alice", Enciphered("alice", "pw", 12)));
    std::remove(path.c_str());
    EXPECT_FALSE(Credentials::Load(path, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace terv::server
