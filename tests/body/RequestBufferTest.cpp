/*
 * Checks a request body kept as one text of key=value pairs joined by "&": what the setters write,
 * what the getters read back and which result code comes with it. Tests that build a request start
 * from StartedBody, so their expected texts open with its two pairs; tests that read an answer
 * hand the whole text to TakeAnswer, and the same getters read both kinds. Get reads into a buffer
 * filled with '#', which shows where a value stops. The permission for empty values is process
 * state that outlives a body, so the test that changes it sets it back.
 */
#include "body/RequestBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/ProcessState.h"

namespace terv {
namespace {

// A request body as BeginWrite starts it.
RequestBuffer StartedBody() {
    RequestBuffer body;
    // EXPECT, since ASSERT returns without a value and would not compile in a function that
    // returns a RequestBuffer.
    EXPECT_EQ(body.Reset(), 0);
    EXPECT_EQ(body.SetValue("_CA", "2.3"), 0);
    EXPECT_EQ(body.SetValue("_ENDIAN", "0"), 0);
    return body;
}

// Gives the text up to the first zero byte, or all size + 1 bytes when none was written, so a
// value cut without a terminator ends in '#': size 4 on "_CA=2.3" gives "_CA=#". The result code
// goes to `result` when that is not null.
std::string Get(const RequestBuffer& body, const char* key, int size = 1000, int* result = nullptr) {
    std::vector<char> out(static_cast<std::size_t>(size) + 1, '#');
    const int r = body.GetValue(key, out.data(), size);
    if (result) *result = r;
    return std::string(out.data(), strnlen(out.data(), out.size()));
}

TEST(RequestBuffer, WorkedExampleValuePairsAreExact) {
    RequestBuffer body = StartedBody();
    ASSERT_EQ(body.SetValue("note", "50% A&B=X@Y"), 0);
    const unsigned char photo[] = {0x01, 0x02};
    ASSERT_EQ(body.SetVal("photo", photo, 2), 0);
    // The characters "%", "&", "=" and "@" become "@25", "@26", "@3D" and "@40", while a blank
    // stays. Bytes go into two pairs: "photo" holds the key of the second, which holds the Base64
    // text. 01 02 is "AQI=", and its "=" is escaped like any other.
    EXPECT_STREQ(body.Text(), "_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo&_BASE64_photo=AQI@3D");
    EXPECT_EQ(Get(body, "note"), "50% A&B=X@Y");
    ValueBuffer values;
    char* data = nullptr;
    int length = 0;
    ASSERT_EQ(body.GetVal("photo", &data, &length, values), 0);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 2);
    // A zero follows the bytes and is not counted in the length of 2.
    EXPECT_EQ(data[2], 0);
}

TEST(RequestBuffer, WorkedExampleAnswerReadsBack) {
    RequestBuffer body;
    const std::string answer = "_ERRNO=0&_ERRMSG=&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2&_TL=2:2;";
    ASSERT_EQ(body.TakeAnswer(answer.data(), static_cast<int>(answer.size())), 0);
    // Starts at a value the answer does not hold, so a 0 afterwards must have been written by the
    // call.
    int number = -5;
    EXPECT_EQ(body.GetErrorCode(&number), 0);
    EXPECT_EQ(number, 0);
    std::vector<char> message(RequestBuffer::kMessageSize + 1, '#');
    EXPECT_EQ(body.GetErrorMsg(message.data()), 0);
    EXPECT_STREQ(message.data(), "");
    EXPECT_EQ(Get(body, "_RS_1"), "ITEMS;2;code,qty;1");
    // GetValue undoes the pair escape alone: "Y@402CZ" becomes "Y@2CZ". The "@2C" left over is the
    // escaped comma of a cell, which has to stay until the row is split into columns.
    EXPECT_EQ(Get(body, "_2"), "Y@2CZ,7");
    EXPECT_EQ(Get(body, "_TL"), "2:2;");
}

// Setting a key again removes its old pair and appends the new one, so the order of the pairs is
// that of the last settings and a key set this way stands once.
TEST(RequestBuffer, ReplacedPairMovesToTheEnd) {
    RequestBuffer body = StartedBody();
    body.SetValue("a", "1");
    body.SetValue("b", "2");
    body.SetValue("a", "3");
    EXPECT_STREQ(body.Text(), "_CA=2.3&_ENDIAN=0&b=2&a=3");
}

TEST(RequestBuffer, EveryByteInKeysAndValuesRoundTrips) {
    RequestBuffer body = StartedBody();
    // Starts at 1, because keys and values are passed as C strings and a zero byte would end them.
    for (int c = 1; c < 256; ++c) {
        const std::string key = "k" + std::string(1, static_cast<char>(c)) + "=&";
        // The value holds text that looks like an escape already. Its "@" is escaped as well, so
        // "@25" travels as "@4025" and must come back as "@25", not as "%".
        const std::string value = std::string(1, static_cast<char>(c)) + "@25%" + std::string(1, static_cast<char>(c));
        ASSERT_EQ(body.SetValue(key.c_str(), value.c_str()), 0) << c;
    }
    // Reads only after all keys are set, so two keys taken for the same one would show here: the
    // keys with 'a' and 'A' must both keep their own value.
    for (int c = 1; c < 256; ++c) {
        const std::string key = "k" + std::string(1, static_cast<char>(c)) + "=&";
        const std::string value = std::string(1, static_cast<char>(c)) + "@25%" + std::string(1, static_cast<char>(c));
        EXPECT_EQ(Get(body, key.c_str()), value) << c;
    }
}

TEST(RequestBuffer, GetValueSizeBoundaries) {
    RequestBuffer body = StartedBody();
    body.SetValue("k", "a&cdef");
    int result = -1;
    std::vector<char> out(8, '#');
    // The size counts characters after unescaping, without the terminator. "a&cdef" takes eight
    // characters in the body but six here, so size 6 fits, and the destination needs seven bytes.
    EXPECT_EQ(body.GetValue("k", out.data(), 6), 0);
    EXPECT_EQ(std::string(out.data()), "a&cdef");
    std::fill(out.begin(), out.end(), '#');
    EXPECT_EQ(body.GetValue("k", out.data(), 5), 100);
    EXPECT_EQ(std::string(out.data(), 6), "a&cde#");  // five characters, no terminator
    EXPECT_EQ(Get(body, "missing", 10, &result), "");
    EXPECT_EQ(result, 1);
    // A null destination gives the same 1 as a missing key, whereas size 0 and a key of 101
    // characters have results of their own.
    EXPECT_EQ(body.GetValue("k", nullptr, 5), 1);
    EXPECT_EQ(body.GetValue("k", out.data(), 0), 3);
    EXPECT_EQ(body.GetValue(std::string(101, 'k').c_str(), out.data(), 5), 4);
    // An empty key delivers the body with its escapes.
    EXPECT_EQ(Get(body, "", 1000, &result), "_CA=2.3&_ENDIAN=0&k=a@26cdef");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Get(body, "", 4, &result), "_CA=#");  // four characters, no terminator
    EXPECT_EQ(result, 100);
}

TEST(RequestBuffer, LongValuesNeverOverrunTheDestination) {
    RequestBuffer body = StartedBody();
    // Each "@" takes three characters in the body, 300000 in all, so the escaped text is far
    // longer than what may be written out.
    const std::string big(100000, '@');
    ASSERT_EQ(body.SetValue("big", big.c_str()), 0);
    std::vector<char> out(17, '#');
    out[16] = 'Z';
    EXPECT_EQ(body.GetValue("big", out.data(), 15), 100);
    // A cut value fills exactly the 15 bytes asked for. The byte after them stays '#', as no
    // terminator is written, and the last byte guards the end of the destination.
    EXPECT_EQ(out[15], '#');
    EXPECT_EQ(out[16], 'Z');
    std::vector<char> whole(big.size() + 1);
    EXPECT_EQ(body.GetValue("big", whole.data(), static_cast<int>(big.size())), 0);
    EXPECT_EQ(std::string(whole.data()), big);
    // SetValue takes a key that GetValue could not ask for, since that refuses keys over 100
    // characters.
    const std::string longKey(5000, 'q');
    EXPECT_EQ(body.SetValue(longKey.c_str(), "v"), 0);
}

TEST(RequestBuffer, EmptyValuesFollowThePermission) {
    RequestBuffer body = StartedBody();
    ASSERT_EQ(body.SetValue("k", ""), 0);
    EXPECT_STREQ(body.Text(), "_CA=2.3&_ENDIAN=0&k=");
    int result = -1;
    EXPECT_EQ(Get(body, "k", 10, &result), "");
    EXPECT_EQ(result, 0);
    g_emptyValuePermission = 0;
    body.SetValue("k", "1");
    // Without the permission an empty value removes the pair and gives 2: the "k=1" set just
    // before is gone, and only the start pairs remain.
    EXPECT_EQ(body.SetValue("k", ""), 2);
    // Set back before the checks that follow, because later tests in this process expect empty
    // values to be permitted.
    g_emptyValuePermission = 1;
    EXPECT_STREQ(body.Text(), "_CA=2.3&_ENDIAN=0");
    // A null value gives 2 even while empty values are permitted.
    EXPECT_EQ(body.SetValue("k", nullptr), 2);
}

TEST(RequestBuffer, EmptyKeyReplacesTheWholeBodyUnescaped) {
    RequestBuffer body = StartedBody();
    ASSERT_EQ(body.SetValue("", "x=1&y=@"), 0);
    EXPECT_STREQ(body.Text(), "x=1&y=@");
    const std::string big(40000, 'b');
    ASSERT_EQ(body.SetValue("", big.c_str()), 0);
    EXPECT_EQ(body.Length(), 40000);
    // The 1 taken off is the terminator's byte. The reserve has to be free after a whole text is
    // written too, not just after single pairs.
    EXPECT_GE(body.Capacity() - body.Length() - 1, RequestBuffer::kReserve);
    ASSERT_EQ(body.SetValue("", ""), 0);
    EXPECT_EQ(body.Length(), 0);
}

TEST(RequestBuffer, ReserveHoldsAfterEverySetValue) {
    RequestBuffer body = StartedBody();
    for (int i = 0; i < 10000; ++i) {
        const std::string key = "key%" + std::to_string(i);
        const std::string value = "v=&@" + std::to_string(i * 31);
        ASSERT_EQ(body.SetValue(key.c_str(), value.c_str()), 0);
        // Checked after each pair, because a reserve that is short only just before a growth would
        // not show at the end.
        ASSERT_GE(body.Capacity() - body.Length() - 1, RequestBuffer::kReserve) << i;
    }
    EXPECT_EQ(Get(body, "key%9999"), "v=&@" + std::to_string(9999 * 31));
    // Starting a new body brings the buffer back to its first size.
    ASSERT_EQ(body.Reset(), 0);
    EXPECT_EQ(body.Capacity(), RequestBuffer::kInitialCapacity);
    EXPECT_EQ(body.Length(), 0);
}

TEST(RequestBuffer, ByteValuesWithEveryByte) {
    RequestBuffer body = StartedBody();
    std::string bytes;
    // 768 bytes hold every byte value three times, each time at another place within the groups of
    // three that Base64 encodes.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    ASSERT_EQ(body.SetVal("blob", bytes.data(), static_cast<int>(bytes.size())), 0);
    ValueBuffer values;
    char* data = nullptr;
    int length = 0;
    ASSERT_EQ(body.GetVal("blob", &data, &length, values), 0);
    EXPECT_EQ(std::string(data, static_cast<std::size_t>(length)), bytes);
    EXPECT_EQ(data[length], '\0');
    // A text value through SetVal with length 0.
    ASSERT_EQ(body.SetVal("txt", "plain", 0), 0);
    ASSERT_EQ(body.GetVal("txt", &data, &length, values), 0);
    // GetVal reports the text's own length of 5, although SetVal was given 0.
    EXPECT_EQ(std::string(data, static_cast<std::size_t>(length)), "plain");
}

TEST(RequestBuffer, ByteValueFailures) {
    RequestBuffer body = StartedBody();
    ValueBuffer values;
    // Any address that is not null will do: the checks below must see that a failing GetVal sets
    // both the pointer and the length back.
    char* data = reinterpret_cast<char*>(&values);
    int length = 9;
    const std::string key100(100, 'k');
    // SetVal takes keys up to 99 characters, one fewer than GetVal looks up: 100 is refused here
    // with 12 but merely not found there with 13.
    EXPECT_EQ(body.SetVal(key100.c_str(), "x", 1), 12);
    EXPECT_EQ(body.SetVal(std::string(99, 'k').c_str(), "x", 1), 0);
    EXPECT_EQ(body.SetVal(nullptr, "x", 1), 11);
    EXPECT_EQ(body.SetVal("k", nullptr, 1), 11);
    EXPECT_EQ(body.GetVal(key100.c_str(), &data, &length, values), 13);  // looked up, not refused
    EXPECT_EQ(body.GetVal(std::string(101, 'k').c_str(), &data, &length, values), 12);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(body.GetVal("k", nullptr, &length, values), 11);
    body.SetValue("dangling", "_BASE64_dangling");
    // The value names a Base64 pair that the body lacks. The result is 15, and the caller gets the
    // reference text itself with length 0.
    EXPECT_EQ(body.GetVal("dangling", &data, &length, values), 15);
    EXPECT_STREQ(data, "_BASE64_dangling");
    EXPECT_EQ(length, 0);
}

TEST(RequestBuffer, ErrorRetrieval) {
    RequestBuffer body;
    const std::string answer = "_ERRNO=-42x&_ERRMSG=disk full";
    body.TakeAnswer(answer.data(), static_cast<int>(answer.size()));
    int number = 0;
    std::vector<char> message(RequestBuffer::kMessageSize + 1);
    EXPECT_EQ(body.GetErr(&number, message.data()), 0);
    // The number is read up to the first character that does not belong to it, so "-42x" gives
    // -42.
    EXPECT_EQ(number, -42);
    EXPECT_STREQ(message.data(), "disk full");

    const std::string none = "a=1";
    body.TakeAnswer(none.data(), static_cast<int>(none.size()));
    number = 7;
    message[0] = 'x';
    // GetErr treats missing pairs as no error: it gives 0, leaves the number alone and empties the
    // message. The two single getters below report the same absence with 1.
    EXPECT_EQ(body.GetErr(&number, message.data()), 0);
    EXPECT_EQ(number, 7);
    EXPECT_STREQ(message.data(), "");
    EXPECT_EQ(body.GetErrorCode(&number), 1);
    EXPECT_EQ(body.GetErrorMsg(message.data()), 1);

    const std::string longNumber = "_ERRNO=1234567890123";
    body.TakeAnswer(longNumber.data(), static_cast<int>(longNumber.size()));
    // Thirteen digits exceed what an int holds, so the call gives 1 and the earlier 7 stays.
    EXPECT_EQ(body.GetErrorCode(&number), 1);
    EXPECT_EQ(number, 7);
    const std::string longMessage = "_ERRMSG=" + std::string(33000, 'm');
    body.TakeAnswer(longMessage.data(), static_cast<int>(longMessage.size()));
    // A message that is too long gives 1 but is still delivered, cut to 32000 characters and
    // terminated.
    EXPECT_EQ(body.GetErrorMsg(message.data()), 1);
    EXPECT_EQ(std::string(message.data()).size(), 32000u);
}

TEST(RequestBuffer, TakeAnswerGrowsAndReplaces) {
    RequestBuffer body = StartedBody();
    const std::string answer(50000, 'a');
    ASSERT_EQ(body.TakeAnswer(answer.data(), static_cast<int>(answer.size())), 0);
    EXPECT_EQ(body.Length(), 50000);
    // Null with length 0 is an empty answer and replaces the text of 50000 characters.
    ASSERT_EQ(body.TakeAnswer(nullptr, 0), 0);
    EXPECT_EQ(body.Length(), 0);
}

// Bodies of several megabytes live in large blocks of their own: growing into one and
// within one keeps every byte of the text, an answer that large is taken whole, and
// the next body starts again at the first size, all zero.
TEST(RequestBuffer, ABodyOfSeveralMegabytesKeepsItsTextAndTheNextStartsSmall) {
    RequestBuffer body = StartedBody();
    std::string expected = "_CA=2.3&_ENDIAN=0";
    // 120 values of just over 80000 characters come to more than 9.6 million, past the 8388608
    // checked below.
    for (int i = 0; i < 120; ++i) {
        const std::string key = "k" + std::to_string(i);
        const std::string value = std::string(80000, static_cast<char>('a' + i % 26)) + std::to_string(i);
        ASSERT_EQ(body.SetValue(key.c_str(), value.c_str()), 0) << i;
        ASSERT_GE(body.Capacity() - body.Length() - 1, RequestBuffer::kReserve) << i;
        expected += "&" + key + "=" + value;
    }
    ASSERT_GT(body.Capacity(), 8 << 20);
    EXPECT_EQ(std::string_view(body.Text(), static_cast<std::size_t>(body.Length())), expected);

    std::string answer(12 << 20, 'x');
    // A letter every 4099 bytes makes a block that was moved or copied to the wrong place differ
    // from the answer, which a run of equal characters would not.
    for (std::size_t i = 0; i < answer.size(); i += 4099) answer[i] = static_cast<char>('A' + i % 23);
    ASSERT_EQ(body.TakeAnswer(answer.data(), static_cast<int>(answer.size())), 0);
    EXPECT_EQ(std::string_view(body.Text(), static_cast<std::size_t>(body.Length())), answer);

    ASSERT_EQ(body.Reset(), 0);
    EXPECT_EQ(body.Capacity(), RequestBuffer::kInitialCapacity);
    // Compares the whole first capacity and not just the empty text, so bytes left over from the
    // large body would show.
    EXPECT_EQ(std::string_view(body.Text(), RequestBuffer::kInitialCapacity),
              std::string(RequestBuffer::kInitialCapacity, '\0'));
}

}  // namespace
}  // namespace terv
