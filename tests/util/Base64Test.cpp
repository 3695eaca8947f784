/*
 * Runs the Base64 encoders and the decoder over published vectors, round trips, malformed text and
 * bad arguments. The Encode and Decode helpers wrap the buffer functions, handle sizes and check
 * success, so most tests just compare strings. The decoder is lenient: it skips what is not in the
 * alphabet, and several expected values depend on that.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace terv {
namespace {

std::string Encode(const std::string& bytes) {
    // Sized to exactly the length the library announces, so an announcement that is too short
    // makes the call fail and one that is too long leaves "#" in the result.
    std::string out(static_cast<std::size_t>(Base64EncodedLength(static_cast<int>(bytes.size()))), '#');
    const int capacity = static_cast<int>(out.size());
    EXPECT_TRUE(Base64EncodeBuffer(bytes.data(), static_cast<int>(bytes.size()), out.data(), &capacity));
    return out;
}

std::string Decode(const std::string& text) {
    // One byte more than the text leaves room for the terminator, which the decoder writes but
    // does not count.
    std::vector<char> out(text.size() + 1, '#');
    int count = -1;
    EXPECT_TRUE(Base64DecodeBuffer(text.data(), static_cast<int>(text.size()), out.data(), &count));
    EXPECT_EQ(out[static_cast<std::size_t>(count)], '\0');
    return std::string(out.data(), static_cast<std::size_t>(count));
}

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
constexpr Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsEncodeAndDecodeByEveryEncoder) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(Encode(v.plain), v.encoded) << v.plain;
        EXPECT_EQ(Base64EncodeString(v.plain), v.encoded) << v.plain;
        CBase64 codec;
        char* result = nullptr;
        int length = -1;
        ASSERT_TRUE(codec.Encode(v.plain, static_cast<int>(std::strlen(v.plain)), &result, &length));
        EXPECT_EQ(std::string(result), v.encoded);
        EXPECT_EQ(length, static_cast<int>(std::strlen(v.encoded)));
        EXPECT_EQ(Decode(v.encoded), v.plain) << v.encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Cutting 0 to 3 bytes gives lengths 256, 255, 254 and 253, which leave 1, 0, 2 and 1 over
    // after groups of three, so every form of padding occurs.
    for (std::size_t cut = 0; cut <= 3; ++cut) {
        const std::string bytes = all.substr(cut);
        EXPECT_EQ(Decode(Encode(bytes)), bytes);
    }
}

TEST(Base64, EncodeBufferChecksCapacityAndWritesNoTerminator) {
    char out[8];
    std::memset(out, '#', sizeof out);
    // Two bytes need four characters. With room for three the call fails before writing anything.
    int capacity = 3;
    EXPECT_FALSE(Base64EncodeBuffer("ab", 2, out, &capacity));
    EXPECT_EQ(out[0], '#');
    capacity = 4;
    EXPECT_TRUE(Base64EncodeBuffer("ab", 2, out, &capacity));
    EXPECT_EQ(std::string(out, 5), "YWI=#");
    EXPECT_EQ(capacity, 4);
    EXPECT_FALSE(Base64EncodeBuffer(nullptr, 2, out, &capacity));
    EXPECT_FALSE(Base64EncodeBuffer("ab", 2, nullptr, &capacity));
    EXPECT_FALSE(Base64EncodeBuffer("ab", 2, out, nullptr));
    EXPECT_TRUE(Base64EncodeBuffer("ab", 0, out, &capacity));
    EXPECT_TRUE(Base64EncodeBuffer("ab", -4, out, &capacity));
    EXPECT_EQ(Base64EncodedLength(-4), 0);
    // This many bytes would need 2863311532 characters, more than an int holds, so the length is
    // reported as -1. A negative count is treated as empty instead.
    EXPECT_EQ(Base64EncodedLength(0x7FFFFFFF), -1);
}

TEST(Base64, LenientDecoder) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYm Fy\t", "foobar"},  // line breaks and blanks, even inside a group
        {" Z m 9 v ", "foo"},
        {"Zm8", "fo"},  // missing "="
        {"Zg", "f"},
        {"Zg==Zg==", "f\x06\x60"},  // "=" in the middle is skipped: one group of four
        {"Zm9vY", "foo"},           // a lone trailing character adds nothing
        {"", ""},
        {"====", ""},
        {"Z!m@9#v$", "foo"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(Base64, DecodeStopsAtGivenLengthAndSkipsNul) {
    const char text[] = "Zm9v\0YmFyZm9v";
    std::vector<char> out(32);
    int count = 0;
    // Nine characters take in the NUL and "YmFy" but leave out the last group.
    ASSERT_TRUE(Base64DecodeBuffer(text, 9, out.data(), &count));
    EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(count)), "foobar");
    EXPECT_FALSE(Base64DecodeBuffer(nullptr, 1, out.data(), &count));
    EXPECT_FALSE(Base64DecodeBuffer(text, 1, nullptr, &count));
    EXPECT_FALSE(Base64DecodeBuffer(text, 1, out.data(), nullptr));
}

TEST(Base64, DecodesInPlace) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
    std::string text = Encode(bytes);
    // Decoding into the same buffer works because four characters read yield at most three bytes
    // written, so the output never overtakes the input. Skipped characters only widen that gap.
    text.insert(100, " \n");  // leaves the fast path in the middle
    int count = 0;
    ASSERT_TRUE(Base64DecodeBuffer(text.data(), static_cast<int>(text.size()), text.data(), &count));
    EXPECT_EQ(std::string(text.data(), static_cast<std::size_t>(count)), bytes);
}

TEST(Base64, CodecReusesItsBufferAndRejectsNullInput) {
    CBase64 codec;
    char* result = nullptr;
    int length = 0;
    ASSERT_TRUE(codec.Encode("foobar", 6, &result, &length));
    // The shorter result has to carry its own terminator, or the "YmFy" left from the first call
    // would follow "Zg==".
    ASSERT_TRUE(codec.Encode("f", 1, &result, &length));
    EXPECT_STREQ(result, "Zg==");
    EXPECT_FALSE(codec.Encode(nullptr, 3, &result, &length));
    EXPECT_EQ(result, nullptr);
}

}  // namespace
}  // namespace terv
