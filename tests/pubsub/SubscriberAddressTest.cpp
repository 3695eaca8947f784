// The subscriber address text: the enciphered area's edge, the exact text, and reading
// it back.
#include "pubsub/SubscriberAddress.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/tervcrypt/tervcrypt.h"

namespace terv::pubsub {
namespace {

TEST(SubscriberAddress, EncipheringFillsTheAreaAndNeverWritesPastIt) {
    // The area and guard bytes behind it in one buffer.
    std::array<char, kEncipheredAreaSize + 8> buffer;
    // Because every byte starts as '#', the terminator checked below must have been written by the
    // call, and the eight bytes behind the area reveal any write past it.
    buffer.fill('#');
    // A span of fixed extent built from a pointer does not check the length, so the buffer must
    // really hold kEncipheredAreaSize characters; here it holds eight more.
    EncipherIntoArea("tester", "secret", std::span<char, kEncipheredAreaSize>(buffer.data(), kEncipheredAreaSize));
    EXPECT_EQ(std::strlen(buffer.data()), kEncipheredLength);
    EXPECT_EQ(buffer[kEncipheredAreaSize - 1], '\0');
    for (std::size_t i = kEncipheredAreaSize; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
    // The text is the encipherer's own, cut to 42 characters.
    char full[45] = {};
    // The array has 45 bytes so that the 44 characters asked for are still followed by a null.
    ASSERT_EQ(EncryptPassword("tester", "secret", full, 44), TERVCRYPT_OK);
    EXPECT_EQ(std::string(buffer.data()), std::string(full, kEncipheredLength));
}

TEST(SubscriberAddress, FormatJoinsTheFiveFieldsWithCommas) {
    tagTERVConnectOption entry;
    std::memset(&entry, 0, sizeof entry);
    // The server name is set but is not expected in the text, so a mix-up of the entry's fields
    // would show.
    std::strcpy(entry.serverName, "TELLER1");
    std::strcpy(entry.qmgrIp, "127.0.0.1");
    entry.qmgrPort = 6380;
    std::strcpy(entry.answerQName, "BANK.ANS");
    EXPECT_EQ(FormatSubscriberAddress(entry, "tester", "ENC"), "127.0.0.1,6380,tester,ENC,BANK.ANS");
    // A file broker goes with port -1. Empty user and enciphered texts still leave their commas,
    // so the answer queue stays the fifth field.
    entry.qmgrPort = -1;
    std::strcpy(entry.qmgrIp, "file:queues.db");
    EXPECT_EQ(FormatSubscriberAddress(entry, "", ""), "file:queues.db,-1,,,BANK.ANS");
}

TEST(SubscriberAddress, LongestFieldsMakeTheLongestText) {
    tagTERVConnectOption entry;
    std::memset(&entry, 'x', sizeof entry);
    entry.qmgrIp[32] = '\0';
    entry.answerQName[32] = '\0';
    // The smallest int, written as a difference because 2147483648 does not fit an int literal.
    // Its text "-2147483648" has 11 characters, the most a 32-bit port can take.
    entry.qmgrPort = -2147483647 - 1;
    const std::string text = FormatSubscriberAddress(entry, std::string(32, 'u'), std::string(42, 'e'));
    // 32 + 11 + 32 + 42 + 32 characters in the fields make 149, and the four commas bring it to
    // 153.
    EXPECT_EQ(text.size(), 153u);
    // A field without a terminator is read within its width.
    entry.answerQName[32] = 'x';
    EXPECT_EQ(FormatSubscriberAddress(entry, "", "").size(), 32u + 1 + 11 + 1 + 0 + 1 + 0 + 1 + 33);
}

TEST(SubscriberAddress, ParseReadsWhatFormatWrites) {
    tagTERVConnectOption entry;
    std::memset(&entry, 0, sizeof entry);
    std::strcpy(entry.qmgrIp, "redis.example");
    entry.qmgrPort = 6379;
    std::strcpy(entry.answerQName, "ANSWERS");
    // The enciphered text contains '+' and '/', which Base64 uses; neither may be taken for a
    // separator.
    const auto address = ParseSubscriberAddress(FormatSubscriberAddress(entry, "bob", "Zm9v+/Ab"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->queueManagerIp, "redis.example");
    EXPECT_EQ(address->queueManagerPort, 6379);
    EXPECT_EQ(address->userName, "bob");
    EXPECT_EQ(address->enciphered, "Zm9v+/Ab");
    EXPECT_EQ(address->answerQueue, "ANSWERS");
}

TEST(SubscriberAddress, ParseRefusesMalformedTexts) {
    // Covers too few and too many fields, each field empty in turn, a port with a trailing letter,
    // one beyond the int range, one with a plus sign, and names that are too long. The reader is
    // stricter than the writer: FormatSubscriberAddress accepts an empty user, but such a text is
    // refused here.
    const char* refused[] = {
        "",
        "h,1,u,e",
        "h,1,u,e,q,extra",
        ",1,u,e,q",
        "h,,u,e,q",
        "h,1,,e,q",
        "h,1,u,,q",
        "h,1,u,e,",
        "h,1x,u,e,q",
        "h,99999999999,u,e,q",
        "h,+1,u,e,q",
        "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh,1,u,e,q",
        "h,1,u,e,qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
    };
    for (const char* text : refused) EXPECT_FALSE(ParseSubscriberAddress(text)) << text;
    EXPECT_TRUE(ParseSubscriberAddress("h,-1,u,e,q"));
    // The accepted side of the length edge: 32 characters in the first and last fields.
    EXPECT_TRUE(ParseSubscriberAddress(std::string(32, 'h') + ",0,u,e," + std::string(32, 'q')));
}

}  // namespace
}  // namespace terv::pubsub
