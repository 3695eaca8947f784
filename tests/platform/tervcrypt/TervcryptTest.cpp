// Checks EncryptPassword against HMAC-SHA-256 texts computed by the openssl command,
// its cutting to the size asked for, and its refusals.
#include "platform/tervcrypt/tervcrypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TemporaryFolder.h"

namespace {

// Compares the library's password text with one worked out independently by command-line tools.
// ExpectedText writes the user name to a file, passes the password as hex and lets RunCommand
// collect what the openssl pipeline prints; the tests then check EncryptPassword against that text
// or a prefix of it. RunCommand holds its pipe in a unique_ptr with this deleter, because a stream
// from popen has to be closed with pclose and not fclose. The same helper lists the library's
// exported symbols.
struct PipeCloser {
    void operator()(std::FILE* pipe) const { pclose(pipe); }
};

// Runs a shell command and returns its standard output, failing the test on error.
std::string RunCommand(const std::string& command) {
    std::unique_ptr<std::FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char chunk[256];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, got);
    return output;
}

// Gives two lowercase digits per byte, high half first, so "s" (0x73) becomes "73". The loop
// variable has to be unsigned: as a negative char, a byte such as 0xE5 would index before the
// digit table.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

class TervcryptTest : public testing::Test {
protected:
    // The full Base64 text of HMAC-SHA-256(key = password, message = user), computed by
    // the openssl and base64 commands from files, so that no byte passes through a shell.
    std::string ExpectedText(const std::string& user, const std::string& password) {
        const std::filesystem::path userFile = folder_.Path() / "user";
        // The stream is a temporary that is closed at the end of this statement, so the name is in
        // the file before openssl opens it.
        std::ofstream(userFile, std::ios::binary) << user;
        // An empty password takes the other form of the option because hexkey: would be left
        // without any digits.
        const std::string keyOption =
            password.empty() ? std::string("-hmac ''") : "-mac HMAC -macopt hexkey:" + Hex(password);
        std::string text =
            RunCommand("openssl dgst -sha256 " + keyOption + " -binary " + userFile.string() + " | base64 -w0");
        return text;
    }

    terv::test::TemporaryFolder folder_{"tervcrypt-test"};
};

struct Credentials {
    const char* user;
    const char* password;
};

// The pairs have to give texts that all differ: a later test counts the distinct texts against the
// size of this table, so a repeated pair would fail it.
const Credentials kCredentials[] = {
    {"alice", "secret"},
    {"", "secret"},
    {"alice", ""},
    {"", ""},
    {"operator01", "pass word with spaces & = % @ signs"},
    {"\xe5\xbc\xa0\xe4\xb8\x89", "\xe5\xaf\x86\xe7\xa0\x81"},  // UTF-8 Chinese user and password
    {"bob", "a password longer than the sixty-four bytes of one SHA-256 block, so it is hashed"},
};

TEST_F(TervcryptTest, MatchesOpensslCommandForEverySize) {
    for (const Credentials& credentials : kCredentials) {
        const std::string full = ExpectedText(credentials.user, credentials.password);
        // A SHA-256 digest has 32 bytes, which Base64 turns into 11 groups of 4 characters, the
        // last one padded with a single "=".
        ASSERT_EQ(full.size(), 44u) << "openssl gave " << full;
        ASSERT_EQ(full.back(), '=');
        for (int size : {1, 16, 32, 43, 44, 45, 100}) {
            SCOPED_TRACE(testing::Message() << "user " << credentials.user << " size " << size);
            // Room for the text, its NUL and one guard byte: for size 1 that is one character, the
            // NUL and a "#" that must survive.
            std::vector<char> out(static_cast<std::size_t>(size) + 2, '#');
            ASSERT_EQ(EncryptPassword(credentials.user, credentials.password, out.data(), size), TERVCRYPT_OK);
            // Sizes above 44 add nothing to the text: size 100 still keeps 44 characters, and
            // bytes 45 to 101 must remain "#".
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(size), 44);
            EXPECT_EQ(std::string(out.data()), full.substr(0, kept));
            // Nothing past the NUL of a text cut to size, nor past size + 1 bytes.
            for (std::size_t at = kept + 1; at < out.size(); ++at) EXPECT_EQ(out[at], '#') << at;
        }
    }
}

TEST_F(TervcryptTest, TransportFieldOfThirtyThreeBytes) {
    char field[33];
    // With the field filled beforehand, the NUL found at index 32 can only have been written by
    // the call.
    std::fill(std::begin(field), std::end(field), '#');
    ASSERT_EQ(EncryptPassword("alice", "secret", field, 32), TERVCRYPT_OK);
    EXPECT_EQ(field[32], '\0');
    EXPECT_EQ(std::string(field), ExpectedText("alice", "secret").substr(0, 32));
}

TEST(Tervcrypt, DeterministicAndDependsOnBothInputs) {
    char first[45];
    char second[45];
    ASSERT_EQ(EncryptPassword("alice", "secret", first, 44), TERVCRYPT_OK);
    ASSERT_EQ(EncryptPassword("alice", "secret", second, 44), TERVCRYPT_OK);
    EXPECT_STREQ(first, second);

    std::set<std::string> texts;
    for (const Credentials& credentials : kCredentials) {
        char out[45];
        ASSERT_EQ(EncryptPassword(credentials.user, credentials.password, out, 44), TERVCRYPT_OK);
        texts.insert(out);
    }
    // A set drops duplicates, so two pairs with the same text would make it smaller than the
    // table. The pairs with an empty user or password show that each input counts by itself.
    EXPECT_EQ(texts.size(), std::size(kCredentials));
}

TEST(Tervcrypt, RefusesNullArgumentsAndSizesBelowOne) {
    // The refused calls must leave the buffer alone, not even emptying it, which is why it starts
    // with a recognisable text.
    char out[8] = "keep";
    EXPECT_EQ(EncryptPassword(nullptr, "secret", out, 4), TERVCRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(EncryptPassword("alice", nullptr, out, 4), TERVCRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(EncryptPassword("alice", "secret", nullptr, 4), TERVCRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(EncryptPassword("alice", "secret", out, 0), TERVCRYPT_INVALID_ARGUMENT);
    EXPECT_EQ(EncryptPassword("alice", "secret", out, -5), TERVCRYPT_INVALID_ARGUMENT);
    EXPECT_STREQ(out, "keep");
}

TEST(Tervcrypt, ExportsOnlyEncryptPassword) {
    // In the posix format nm prints the name first and the type letter second; awk keeps global
    // symbols of the listed types. Comparing the whole output makes one additional export fail the
    // test.
    const std::string symbols = RunCommand(std::string("nm -D --defined-only --format=posix ") +
                                           TERVCRYPT_LIBRARY_FILE + " | awk '$2 ~ /^[TDBRVW]$/ {print $1}'");
    EXPECT_EQ(symbols, "EncryptPassword\n");
}

}  // namespace
