/*
 * Checks how a call's answer is taken apart and shown: which keys of an encoded body count as the
 * application's, and how an Answer prints as aligned text and as JSON. The answers are built by
 * hand in two sample functions, and each use gets its own copy that a test may change. Whole
 * strings are compared, so padding, field order and the final newline are fixed too.
 */
#include "tools/tervcall/Answer.h"

#include <gtest/gtest.h>

namespace terv::tervcall {
namespace {

// Keys come back decoded, once each, in order of first appearance: k@3Dy@25 gives k=y%, and the
// second note adds nothing. A leading underscore alone does not reserve a key: _1 and _12 are left
// out, while _1a and _x stay.
TEST(Answer, ApplicationKeysLeaveTheReservedOnesOut) {
    const std::string body =
        "_ERRNO=0&_ERRMSG=&_CA=2.3&_ENDIAN=0&note=a@26b&photo=_BASE64_photo&_BASE64_photo=AQI@3D"
        "&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_12=Y,7&_EORS_1=2&_RC=2&_CC=2&_TL=2:2;&_BLOB_1_2=AA@3D@3D"
        "&k@3Dy@25=v&_x=1&_1a=2&note=again";
    EXPECT_EQ(ApplicationKeys(body), (std::vector<std::string>{"note", "photo", "k=y%", "_x", "_1a"}));
    EXPECT_EQ(ApplicationKeys(""), std::vector<std::string>{});
    EXPECT_EQ(ApplicationKeys("noequals&a=1"), std::vector<std::string>{"a"});
    // Neither @41 nor the cut-off @4 is decoded here; both stay in the key as written.
    EXPECT_EQ(ApplicationKeys("k@41=1&@4=2"), (std::vector<std::string>{"k@41", "@4"}));
}

Answer SampleAnswer() {
    Answer answer;
    answer.program = "echo";
    answer.errorNumber = 0;
    // The photo's explicit length of 4 keeps its zero byte, which would otherwise end the string
    // after two bytes.
    answer.values = {{"note", "hi", false, 0},
                     {"photo", std::string("\x01\x02\x00\xff", 4), true, 0},
                     {"caf\xe9", "x", false, 0},
                     {"long", "", false, 4}};
    return answer;
}

TEST(Answer, TextIsAlignedOnTheLongestKey) {
    Answer answer = SampleAnswer();
    // Takes out the caf\xe9 entry. The longest key is then longer_key with 10 characters, so
    // values start two spaces later, at column 12.
    answer.values.erase(answer.values.begin() + 2);
    answer.values.push_back({"longer_key", "v", false, 0});
    EXPECT_EQ(AnswerText(answer),
              "errno       0\n"
              "message     \n"
              "note        hi\n"
              "photo       (4 bytes, Base64) AQIA/w==\n"
              "long        (cannot be read: code 4)\n"
              "longer_key  v\n");
    answer.values.clear();
    answer.ending = "rollback";
    answer.endingResult = 1;
    answer.messageId = "ID";
    EXPECT_EQ(AnswerText(answer), "request   ID\nerrno     0\nmessage   \nrollback  failed\n");
}

// The key caf\xe9 is not valid UTF-8, so it appears as base64: plus its encoded bytes.
TEST(Answer, JsonDocument) {
    EXPECT_EQ(AnswerJson(SampleAnswer()),
              "{\"program\": \"echo\", \"result\": 0, \"errno\": 0, \"message\": \"\", \"values\": {\"note\": \"hi\", "
              "\"photo\": {\"base64\": \"AQIA/w==\"}, \"base64:Y2Fm6Q==\": \"x\", \"long\": {\"readResult\": 4}}, "
              "\"resultSets\": []}\n");
    Answer raw;
    raw.program = "echo";
    raw.raw = true;
    raw.result = 5;
    raw.rawBody = "_ERRNO=5";
    EXPECT_EQ(AnswerJson(raw), "{\"program\": \"echo\", \"result\": 5, \"answer\": \"_ERRNO=5\"}\n");
    EXPECT_EQ(AnswerText(raw), "_ERRNO=5\n");
}

Answer AnswerWithResultSets() {
    Answer answer;
    answer.program = "rows";
    ResultSet items;
    items.name = "ITEMS";
    items.columns = {"code", "quantity"};
    items.rows = {{{"X1", false}, {"5", false}}, {{"longer code", false}, {std::string("\x00\xff", 2), true}}};
    ResultSet empty;
    empty.name = "NONE";
    empty.columns = {"a"};
    answer.resultSets = {items, empty};
    return answer;
}

// Each column is as wide as its longest cell plus two spaces: "longer code" has 11 characters, so
// quantity starts at 13. A set without rows still prints its header.
TEST(Answer, ResultSetsAreAlignedTables) {
    EXPECT_EQ(AnswerText(AnswerWithResultSets()),
              "errno    0\n"
              "message  \n"
              "\n"
              "ITEMS (2 rows)\n"
              "code         quantity\n"
              "X1           5\n"
              "longer code  (2 bytes, Base64) AP8=\n"
              "\n"
              "NONE (0 rows)\n"
              "a\n");
}

TEST(Answer, ResultSetsAreArraysOfObjectsInJson) {
    EXPECT_EQ(
        AnswerJson(AnswerWithResultSets()),
        "{\"program\": \"rows\", \"result\": 0, \"errno\": 0, \"message\": \"\", \"values\": {}, \"resultSets\": ["
        "{\"name\": \"ITEMS\", \"columns\": [\"code\", \"quantity\"], \"rows\": [{\"code\": \"X1\", \"quantity\": "
        "\"5\"}, "
        "{\"code\": \"longer code\", \"quantity\": {\"base64\": \"AP8=\"}}]}, "
        "{\"name\": \"NONE\", \"columns\": [\"a\"], \"rows\": []}]}\n");
}

}  // namespace
}  // namespace terv::tervcall
