/*
 * Checks how byte strings are written as JSON: IsUtf8 decides whether bytes are text, JsonString
 * escapes them, and JsonText and JsonBytes choose between a plain string and a base64 object.
 */
#include "tools/tervcall/Json.h"

#include <gtest/gtest.h>

namespace terv::tervcall {
namespace {

TEST(Json, Utf8Check) {
    const struct {
        std::string text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"caf\xe9", false},           // Latin-1
        {"\xc3", false},              // cut short
        {"\xe2\x82", false},          // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\x80", false},              // a continuation byte alone
        {"ok\xc3\xa9\xff", false},
    };
    for (const auto& check : cases) EXPECT_EQ(IsUtf8(check.text), check.utf8) << check.text;
}

TEST(Json, StringEscapes) {
    EXPECT_EQ(JsonString(""), "\"\"");
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
    // The explicit length keeps the final NUL in the string; without it the literal would end
    // there and the zero byte would go untested.
    EXPECT_EQ(JsonString(std::string("\x01\x1f\x00", 3)), "\"\\u0001\\u001f\\u0000\"");
    EXPECT_EQ(JsonString("/\x7f\xc3\xa9"), "\"/\x7f\xc3\xa9\"");
}

TEST(Json, TextAndBytes) {
    EXPECT_EQ(JsonText("hi"), "\"hi\"");
    // One byte that is not UTF-8 turns the whole value into base64, including its readable part.
    EXPECT_EQ(JsonText("caf\xe9"), "{\"base64\": \"Y2Fm6Q==\"}");
    EXPECT_EQ(JsonBytes(std::string("\x01\x02\x00\xff", 4)), "{\"base64\": \"AQIA/w==\"}");
    EXPECT_EQ(JsonBytes(""), "{\"base64\": \"\"}");
}

}  // namespace
}  // namespace terv::tervcall
