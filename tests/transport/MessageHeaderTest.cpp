/*
 * Checks the fixed-width text header that precedes a message body, from single fields up to whole
 * headers and the checksum. The field tests write or read one field at its offset and compare the
 * whole header, so a write outside the field shows. The header tests then fix the exact byte
 * layout and what survives a write and a read. The checksum tests come last and build on that
 * layout: the sum takes its body length from the length field, leaves out its own three digits at
 * the end of the header, and is kept modulo 255.
 */
#include "transport/MessageHeader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace terv {
namespace {

namespace f = header_field;

std::string Blanks() { return std::string(kHeaderSize, ' '); }

// One number written to one field; expected must have exactly the field's width, or the comparison
// header would change its size.
struct NumberCase {
    HeaderField field;
    int value;
    const char* expected;
};

// Zeros go between the sign and the digits, and the sign takes one position: -5 in five places is
// "-0005". A number that is too long keeps its leftmost characters and loses the last ones, so
// 123456 becomes "12345" and -12 in two places becomes "-1". Such a value cannot be read back.
TEST(MessageHeaderFields, NumbersAreZeroPaddedSignedAndCutLeftmost) {
    const NumberCase cases[] = {
        {f::kFormatNumber, 1, "01"},
        {f::kFormatNumber, 0, "00"},
        {f::kFormatNumber, 123, "12"},
        {f::kFormatNumber, -1, "-1"},
        {f::kFormatNumber, -12, "-1"},
        {f::kChunkFlags, 3, "3"},
        {f::kChunkFlags, 12, "1"},
        {f::kChunkFlags, -1, "-"},
        {f::kLoginNumber, 42, "0000000042"},
        {f::kLoginNumber, 2147483647, "2147483647"},
        {f::kLoginNumber, -2147483647 - 1, "-214748364"},
        {f::kChunkSequence, 7, "000007"},
        {f::kTransactionServerNumber, -5, "-0005"},
        {f::kBodyLength, 123456, "12345"},
        {f::kBodyLength, -99999, "-9999"},
        {f::kReturnCode, 123, "000123"},
        {f::kChecksum, 254, "254"},
        {f::kChecksum, 9, "009"},
    };
    for (const NumberCase& c : cases) {
        std::string header = Blanks();
        WriteNumberField(header.data(), c.field, c.value);
        std::string expected = Blanks();
        expected.replace(c.field.offset, c.field.width, c.expected);
        EXPECT_EQ(header, expected) << "value " << c.value << " at " << c.field.offset;
    }
}

// A value above 15 keeps only its first hex digit: 16 is 0x10 and is written as '1', 0xB3 as 'B'.
// A negative value counts as unsigned, so -1 starts with 'F'. Reading gives the value of the
// written digit, hence 1 for 16.
TEST(MessageHeaderFields, HexDigitKeepsFirstUpperCaseDigit) {
    const struct {
        int value;
        char expected;
    } cases[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, '1'}, {0xB3, 'B'}, {-1, 'F'}};
    for (const auto& c : cases) {
        std::string header = Blanks();
        WriteHexDigitField(header.data(), f::kRequestKind, c.value);
        std::string expected = Blanks();
        expected[2] = c.expected;
        EXPECT_EQ(header, expected) << c.value;
        EXPECT_EQ(ReadHexDigitField(header.data(), f::kRequestKind),
                  c.expected <= '9' ? c.expected - '0' : c.expected - 'A' + 10);
    }
}

TEST(MessageHeaderFields, TextIsLeftJustifiedCutAndBlankPadded) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "        "},
        {"abc", "abc     "},
        {"12345678", "12345678"},
        {"123456789", "12345678"},
    };
    for (const auto& c : cases) {
        // Filled with 'x' rather than blanks, so that the blanks written as padding can be told
        // from bytes never touched.
        std::string header(kHeaderSize, 'x');
        WriteTextField(header.data(), f::kUserName, c.text);
        std::string expected(kHeaderSize, 'x');
        expected.replace(48, 8, c.expected);
        EXPECT_EQ(header, expected) << c.text;
    }
}

// Reading skips leading blanks, takes a sign and stops at the first character that is not a digit:
// "12 34" gives 12 and "4x000" gives 4. A field without digits gives 0, the same as a real zero.
TEST(MessageHeaderFields, NumbersReadSkippingBlanksWithSign) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"00042", 42}, {"   42", 42}, {"-0005", -5}, {"+0012", 12}, {"12 34", 12},
        {"     ", 0},  {"abcde", 0},  {"4x000", 4},  {"   -1", -1},
    };
    for (const auto& c : cases) {
        std::string header = Blanks();
        header.replace(102, 5, c.text);
        EXPECT_EQ(ReadNumberField(header.data(), f::kBodyLength), c.expected) << c.text;
    }
}

// Either case is read, though only upper case is written. Anything that is not a hex digit gives
// 0, including a blank or a sign.
TEST(MessageHeaderFields, HexDigitReadAcceptsOneDigitOnly) {
    const struct {
        char digit;
        int expected;
    } cases[] = {{'7', 7}, {'C', 12}, {'c', 12}, {'G', 0}, {' ', 0}, {'-', 0}};
    for (const auto& c : cases) {
        std::string header = Blanks();
        header[3] = c.digit;
        EXPECT_EQ(ReadHexDigitField(header.data(), f::kTransactionState), c.expected) << c.digit;
    }
}

// Shared by the write test and the read-back test. The user name and the transaction server number
// do not fit their fields, so both tests expect something other than what is set here.
MessageHeader SampleHeader() {
    MessageHeader h;
    h.formatNumber = 1;
    h.requestKind = 2;
    h.transactionState = 1 + 8;
    h.loginNumber = 314;
    h.chunkSequence = 0;
    h.chunkFlags = 3;
    h.transactionServerNumber = 70000;  // low 16 bits: 4464
    h.adapterAddress.Set("001A2B3C4D5E");
    h.userName.Set("operator1");  // cut to 8
    h.password.Set("pw");
    h.transactionId.Set("TX-0001");
    h.programName.Set("echo");
    h.bodyLength = 10;
    h.returnCode = 0;
    h.callTag.Set("tag");
    h.checksum = 0;
    return h;
}

TEST(MessageHeader, WritesExactBytes) {
    char header[kHeaderSize];
    WriteHeader(SampleHeader(), header);
    const std::string expected =
        "01"                          // format
        "2"                           // kind
        "9"                           // state + 8
        "0000000314"                  // login
        "000000"                      // sequence
        "3"                           // flags
        "00000"                       // reserved
        "00000"                       // reserved
        "04464"                       // transaction server number, low 16 bits
        "001A2B3C4D5E"                // adapter
        "operator"                    // user, cut
        "pw          "                // password
        "TX-0001                   "  // transaction id
        "echo    "                    // program
        "00010"                       // body length
        "000000"                      // return code
        "tag       "                  // call tag
        "000";                        // checksum
    // Checks the literal above first: a blank too many or too few in it would otherwise look like
    // a fault of WriteHeader.
    ASSERT_EQ(expected.size(), kHeaderSize);
    EXPECT_EQ(std::string(header, kHeaderSize), expected);
}

// The number is reduced to a signed 16-bit value and then written in five places. From -9999 to
// 32767 it comes back unchanged. 32768 turns into -32768, which needs six characters, so "-3276"
// is stored and read back as -3276; 70000 loses 65536 and becomes 4464.
TEST(MessageHeader, TransactionServerNumberTravelsAsSigned16Bits) {
    const struct {
        int value;
        const char* text;
        int readBack;
    } cases[] = {{1, "00001", 1},         {-1, "-0001", -1},    {32767, "32767", 32767},
                 {32768, "-3276", -3276}, {65535, "-0001", -1}, {70000, "04464", 4464}};
    for (const auto& c : cases) {
        MessageHeader h;
        h.transactionServerNumber = c.value;
        char header[kHeaderSize];
        WriteHeader(h, header);
        EXPECT_EQ(std::string(header + 31, 5), c.text) << c.value;
        EXPECT_EQ(ReadHeader(header).transactionServerNumber, c.readBack) << c.value;
    }
}

TEST(MessageHeader, ReadsBackWhatWasWrittenAndTrimsTexts) {
    char header[kHeaderSize];
    WriteHeader(SampleHeader(), header);
    const MessageHeader read = ReadHeader(header);
    EXPECT_EQ(read.formatNumber, 1);
    EXPECT_EQ(read.requestKind, 2);
    EXPECT_EQ(read.transactionState, 9);
    EXPECT_EQ(read.loginNumber, 314);
    EXPECT_EQ(read.chunkFlags, 3);
    EXPECT_EQ(read.transactionServerNumber, 4464);
    EXPECT_EQ(read.adapterAddress.View(), "001A2B3C4D5E");
    EXPECT_EQ(read.userName.View(), "operator");
    EXPECT_EQ(read.password.View(), "pw");
    EXPECT_EQ(read.transactionId.View(), "TX-0001");
    EXPECT_EQ(read.programName.View(), "echo");
    EXPECT_EQ(read.bodyLength, 10);
    EXPECT_EQ(read.callTag.View(), "tag       ");  // all 10 characters kept
}

// Blanks are trimmed at both ends but kept inside, so "TX 7" stays whole. The call tag comes back
// with all its blanks, so comparing it with a shorter text needs the padding. The return code is
// read as decimal despite its leading zeros.
TEST(MessageHeader, ReadTrimsLeadingBlanksOfTextsButNotOfCallTag) {
    std::string header = Blanks();
    // Each text must be exactly as long as the part it replaces, or the fields behind it would
    // move to other offsets.
    header.replace(68, 26, "   TX 7                   ");
    header.replace(94, 8, "  prog  ");
    header.replace(113, 10, "  a b     ");
    header.replace(107, 6, "000123");
    const MessageHeader read = ReadHeader(header.data());
    EXPECT_EQ(read.transactionId.View(), "TX 7");
    EXPECT_EQ(read.programName.View(), "prog");
    EXPECT_EQ(read.callTag.View(), "  a b     ");
    EXPECT_EQ(read.returnCode, 123);
}

TEST(MessageHeaderChecksum, SumsHeaderBytesAndStatedBodyModulo255) {
    std::string message = Blanks();
    // States a body of 3 bytes, so the sum stops before "ignored" although the message goes on.
    message.replace(102, 5, "00003");
    message +=
        "\x01\x02\xFF"
        "ignored";
    // 123 header bytes: 118 blanks and "00003" ('0' x4 + '3').
    const unsigned sum = 118 * 0x20 + 4 * '0' + '3' + 1 + 2 + 255;
    EXPECT_EQ(ComputeChecksum(message.data(), message.size()), static_cast<int>(sum % 255));
    StoreChecksum(message.data(), message.size());
    char expected[4];
    std::snprintf(expected, sizeof expected, "%03u", sum % 255);
    EXPECT_EQ(message.substr(123, 3), expected);
    // The checksum field itself is not summed: storing again changes nothing.
    StoreChecksum(message.data(), message.size());
    EXPECT_EQ(message.substr(123, 3), expected);
}

TEST(MessageHeaderChecksum, ResultStaysBelow255) {
    // A header whose sum is an exact multiple of 255 gives 0, never 255.
    std::string message(kHeaderSize, '\0');
    // The sum is 255 + 240 + 15 = 510, twice 255, and all other bytes are zero. The length field
    // has to hold digits, which is why its 240 is counted in.
    message[0] = static_cast<char>(0xFF);
    message.replace(102, 5, "00000");  // 5 * 0x30 = 240
    message[1] = static_cast<char>(255 - 240);
    EXPECT_EQ(ComputeChecksum(message.data(), message.size()), 0);
}

// The checksum against a sum taken one byte at a time, over random bytes (high ones
// included) and every body length around the word and block sizes the sum reads, and
// the largest chunk bodies, so that a word sum off by a carry or a tail byte shows.
TEST(MessageHeaderChecksum, EqualsTheByteByByteSumForEveryLength) {
    // A fixed seed gives the same bytes on each run, so a failing length can be looked at again.
    std::mt19937 generator(126);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 70; ++length) lengths.push_back(length);
    // 99999 is the largest length that five digits can state.
    lengths.insert(lengths.end(), {kMaxRequestChunkBody, kMaxAnswerChunkBody, 99999});
    for (const std::size_t length : lengths) {
        // The five bytes behind the stated body are random too, so a sum that runs too far is
        // likely to differ.
        std::vector<char> message(kHeaderSize + length + 5);
        for (char& c : message) c = static_cast<char>(byte(generator));
        char field[6];
        std::snprintf(field, sizeof field, "%05zu", length);
        // Copies only the five digits. The terminator would overwrite the first byte of the return
        // code, which is part of the sum.
        std::memcpy(message.data() + 102, field, 5);
        unsigned long long sum = 0;
        for (std::size_t i = 0; i < kChecksummedHeaderBytes; ++i) sum += static_cast<unsigned char>(message[i]);
        for (std::size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(message[kHeaderSize + i]);
        EXPECT_EQ(ComputeChecksum(message.data(), message.size()), static_cast<int>(sum % 255)) << length;
    }
    // All bytes 0xFF: the largest sums a word can give.
    std::vector<char> saturated(kHeaderSize + 4096, static_cast<char>(0xFF));
    std::memcpy(saturated.data() + 102, "04096", 5);
    // Multiples of 255 vanish, so only the length digits count: 48 + 52 + 48 + 57 + 54 = 259,
    // which leaves 4.
    const unsigned long long saturatedSum =
        (kChecksummedHeaderBytes - 5) * 255ull + ('0' + '4' + '0' + '9' + '6') + 4096 * 255ull;
    EXPECT_EQ(ComputeChecksum(saturated.data(), saturated.size()), static_cast<int>(saturatedSum % 255));
}

// The vector holds exactly the header and two body bytes, while its length field claims 9999. The
// sum has to be limited by the size passed in, not by the field alone.
TEST(MessageHeaderChecksum, NeverReadsPastTheMessage) {
    // A length field stating more than is there counts only the bytes there.
    std::vector<char> message(kHeaderSize + 2, ' ');
    std::memcpy(message.data() + 102, "09999", 5);
    message[126] = 1;
    message[127] = 2;
    std::vector<char> trimmed = message;
    std::memcpy(trimmed.data() + 102, "00002", 5);
    const int sumOfTwo = ComputeChecksum(trimmed.data(), trimmed.size());
    // Both messages have the same two body bytes and differ only in their length digits. "09999"
    // sums to 276 and "00002" to 242, so the expected checksum is 34 higher, again modulo 255: 196
    // becomes 230.
    const int delta = ('9' * 4 - '0' * 3 - '2') % 255;
    EXPECT_EQ(ComputeChecksum(message.data(), message.size()), (sumOfTwo + delta) % 255);
}

}  // namespace
}  // namespace terv
