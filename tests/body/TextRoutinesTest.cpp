#include "body/TextRoutines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace terv {
namespace {

std::string Unescape(const std::string& span) {
    std::vector<char> out(span.size() + 1, '#');
    const std::size_t written = UnescapePair(span.data(), span.size(), out.data());
    EXPECT_EQ(out[written], '\0');
    return std::string(out.data(), written);
}

std::string Found(const char* key, const char* text) {
    const char* start = nullptr;
    std::size_t length = 0;
    if (FindValue(key, text, &start, &length) != kFound) return "<none>";
    return std::string(start, length);
}

TEST(PairEscape, WritesTheFourSequences) {
    EXPECT_EQ(EscapePair("50% A&B=X@Y"), "50@25 A@26B@3DX@40Y");
    EXPECT_EQ(EscapePair(",;:+/ \x01\xff"), ",;:+/ \x01\xff");
    EXPECT_EQ(EscapedPairLength("%&=@x"), 13u);
}

TEST(PairEscape, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(Unescape(EscapePair(all)), all);
}

TEST(PairEscape, UnescapeReadsOnlyUpperCaseKnownSequencesInsideTheSpan) {
    const struct {
        std::string span;
        std::string text;
    } cases[] = {
        {"@25@26@3D@40", "%&=@"},
        {"a@3d", "a@3d"},  // lower case is not a sequence
        {"a@41", "a@41"},  // not one of the four
        {"a@", "a@"},      // lone "@" at the end
        {"a@3", "a@3"},    // too close to the end
        {"@2C", "@2C"},    // a cell sequence is not a pair sequence
        {"@@40", "@@"},
        {"@4040", "@40"},
    };
    for (const auto& c : cases) EXPECT_EQ(Unescape(c.span), c.text) << c.span;
    // The span length bounds the scan even when the text goes on.
    std::vector<char> out(8);
    EXPECT_EQ(UnescapePair("ab@40", 3, out.data()), 3u);
    EXPECT_STREQ(out.data(), "ab@");
}

// A row's value read in one pass equals the value found up to its "&" and unescaped
// over at most the limit, for values short and long, sequences across the sixteen-byte
// steps of the scan, at the value's end and at the limit.
TEST(PairEscape, AValueReadUpToItsEndEqualsTheValueCutAndUnescaped) {
    const std::string longPlain(40, 'w');
    const struct {
        std::string text;
        std::size_t limit;
    } cases[] = {
        {"abc&_2=x", 100},
        {"abc", 100},
        {"", 100},
        {"&", 100},
        {"ab@4&x", 100},
        {"ab@40&x", 100},
        {"ab@40", 100},
        {"0123456789abcd@40@2Cef" + longPlain + "&rest", 100},
        {"0123456789abcde@40f&", 100},
        {longPlain + "@25@26@3D@40" + longPlain + "&z", 100},
        {longPlain + "@40tail&z", 41},
        {longPlain + "@40tail&z", 42},
        {longPlain + "@40tail&z", 43},
        {longPlain + "&z", 20},
        {longPlain, 40},
        {"@@40@" + longPlain + "@", 100},
    };
    for (const auto& c : cases) {
        const std::size_t end = std::min(c.text.find('&'), c.text.size());
        std::vector<char> expected(c.text.size() + 1);
        const std::size_t expectedWritten = UnescapePair(c.text.data(), std::min(end, c.limit), expected.data());

        std::vector<char> out(c.limit + 1, '#');
        std::size_t valueLength = 0;
        const std::size_t written = UnescapePairValue(c.text.data(), c.text.size(), c.limit, out.data(), &valueLength);
        EXPECT_EQ(valueLength, end) << c.text << " / " << c.limit;
        EXPECT_EQ(std::string(out.data(), written), std::string(expected.data(), expectedWritten))
            << c.text << " / " << c.limit;
        EXPECT_EQ(out[written], '\0') << c.text;
    }
}

TEST(CellEscape, RoundTripAndNestingInsidePairs) {
    char cell[32];
    const std::size_t n = EscapeCell("Y,Z@", 4, cell);
    EXPECT_EQ(std::string(cell, n), "Y@2CZ@40");
    EXPECT_EQ(EscapePair(std::string(cell, n)), "Y@402CZ@4040");
    char back[32];
    EXPECT_EQ(UnescapeCell(cell, n, back), 4u);
    EXPECT_STREQ(back, "Y,Z@");
    EXPECT_EQ(UnescapeCell("@25@2c", 6, back), 6u);
    EXPECT_STREQ(back, "@25@2c");
}

// Writing a cell straight into a row pair gives what the two escapes give in turn,
// for plain runs longer and shorter than a word and for every byte value.
TEST(CellEscape, BothEscapesInOnePassEqualTheTwoInTurn) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    const std::vector<std::string> cells = {"",      "plain",        "exactly8",   "a,b",     "@",
                                            ",@%&=", "0123456789,@", "%%%%%%%%%%", everyByte, "Y,Z@" + everyByte};
    for (const std::string& value : cells) {
        std::string cellEscaped(value.size() * 3, '\0');
        cellEscaped.resize(EscapeCell(value.data(), value.size(), cellEscaped.data()));
        std::string both(value.size() * 5, '#');
        std::size_t cellLength = 0;
        both.resize(EscapeCellInPair(value.data(), value.size(), both.data(), &cellLength));
        EXPECT_EQ(both, EscapePair(cellEscaped)) << value;
        EXPECT_EQ(cellLength, cellEscaped.size()) << value;
        EXPECT_EQ(EscapedCellLength(value.data(), value.size()), cellEscaped.size()) << value;
    }
}

// One field of a row read in one pass is what UnescapeCell gives for the text up to
// the first ",": for fields shorter and longer than a word, escapes at every place of
// a word, fields cut by the end of the row and an "@" too near that end to be decoded.
TEST(CellEscape, OneFieldOfARowEqualsTheCellUnescapeOfThatField) {
    const std::vector<std::string> rows = {"",
                                           ",",
                                           "abc",
                                           "abc,def",
                                           "exactly8,next",
                                           "0123456789abcdef,x",
                                           "@2C@40,rest",
                                           "0123456@2C0123456789@40zz,tail",
                                           "1234567,",
                                           "ab@2",
                                           "abcdefg@",
                                           "@zz@2c@41plain text of some length, and more",
                                           std::string(300, 'w') + "@2C" + std::string(9, 'v') + "," + "next"};
    for (const std::string& row : rows) {
        const std::size_t comma = row.find(',');
        const std::string field = row.substr(0, comma);
        std::string expected(field.size() + 1, '#');
        expected.resize(UnescapeCell(field.data(), field.size(), expected.data()));
        // The output holds the field and a terminator; what follows must stay untouched.
        std::vector<char> out(field.size() + 1 + 8, '#');
        std::size_t fieldLength = 0;
        const std::size_t written =
            UnescapeCellField(row.data(), row.size(), out.data(), field.size() + 1, &fieldLength);
        EXPECT_EQ(std::string(out.data(), written), expected) << row;
        EXPECT_EQ(out[written], '\0') << row;
        EXPECT_EQ(fieldLength, field.size()) << row;
        for (std::size_t i = field.size() + 1; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << row << " at " << i;
    }
}

TEST(FindValue, PairAfterAmpersandWinsOverThePairAtTheStart) {
    EXPECT_EQ(Found("a", "a=1&x=2&a=3"), "3");
    EXPECT_EQ(Found("a", "a=1&x=2"), "1");
    EXPECT_EQ(Found("x", "a=1&x=2&y=&z=4"), "2");
    EXPECT_EQ(Found("y", "a=1&x=2&y=&z=4"), "");
    EXPECT_EQ(Found("b", "ab=1&xb=2"), "<none>");  // a key's tail is not the key
    EXPECT_EQ(Found("a@b", "a@40b=v"), "v");       // matched on the escaped key
    EXPECT_EQ(Found("a", "a=x@26y"), "x@26y");     // the raw span keeps escapes
    EXPECT_EQ(Found("", "a=1&b=2"), "a=1&b=2");
    EXPECT_EQ(Found(nullptr, "a=1"), "a=1");
    const char* start = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(FindValue("a", nullptr, &start, &length), kNoText);
    EXPECT_EQ(FindValue(std::string(101, 'k').c_str(), "a=1", &start, &length), kKeyTooLong);
    EXPECT_EQ(FindValue(std::string(100, 'k').c_str(), "a=1", &start, &length), kKeyNotFound);
}

TEST(FindValue, LongBodiesUseTheSameRule) {
    std::string body = "k=first";
    for (int i = 0; i < 2000; ++i) body += "&key" + std::to_string(i) + "=v" + std::to_string(i);
    body += "&k=last";
    EXPECT_EQ(Found("k", body.c_str()), "last");
    EXPECT_EQ(Found("key1999", body.c_str()), "v1999");
    EXPECT_EQ(Found("key2000", body.c_str()), "<none>");
}

// With its length given, the search sees exactly that much of the text.
TEST(FindValue, AMeasuredTextIsSearchedWithinItsLength) {
    const std::string text = "a=1&b=2&c=3";
    const char* start = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(FindValue("b", std::string_view(text), &start, &length), kFound);
    EXPECT_EQ(std::string(start, length), "2");
    EXPECT_EQ(FindValue("c", std::string_view(text).substr(0, 7), &start, &length), kKeyNotFound);
    ASSERT_EQ(FindValue("b", std::string_view(text).substr(0, 6), &start, &length), kFound);
    EXPECT_EQ(std::string(start, length), "");
    ASSERT_EQ(FindValue("", std::string_view(text).substr(0, 3), &start, &length), kFound);
    EXPECT_EQ(std::string(start, length), "a=1");
    EXPECT_EQ(FindValue("a", std::string_view(), &start, &length), kNoText);
}

TEST(RemovePair, CutsOnlyTheFirstMatchingPair) {
    const struct {
        const char* key;
        const char* before;
        const char* after;
        int result;
    } cases[] = {
        {"a", "a=1&b=2", "b=2", 0}, {"b", "a=1&b=2", "a=1", 0},         {"b", "a=1&b=2&c=3", "a=1&c=3", 0},
        {"a", "a=1", "", 0},        {"a", "a=1&x=2&a=3", "a=1&x=2", 0}, {"c", "a=1&b=2", "a=1&b=2", 1},
    };
    for (const auto& c : cases) {
        std::string text = c.before;
        EXPECT_EQ(RemovePair(c.key, text.data()), c.result) << c.before;
        EXPECT_STREQ(text.c_str(), c.after) << c.before;
    }
}

TEST(PutPair, AppendsReplacesAndRespectsCapacity) {
    char text[32] = "a=1&b=2";
    EXPECT_EQ(PutPair("a", "3", text, sizeof text, true), 0);
    EXPECT_STREQ(text, "b=2&a=3");
    EXPECT_EQ(PutPair("a", "4", text, sizeof text, false), 0);
    EXPECT_STREQ(text, "b=2&a=3&a=4");
    EXPECT_EQ(PutPair("c", nullptr, text, sizeof text, true), 2);
    EXPECT_EQ(PutPair("", "whole", text, sizeof text, true), 0);
    EXPECT_STREQ(text, "whole");
    // A pair that would not fit is refused and the text stays as it was.
    EXPECT_EQ(PutPair("long", std::string(40, 'x').c_str(), text, sizeof text, true), 1);
    EXPECT_STREQ(text, "whole");
    char full[4] = {'a', '=', '1', '2'};
    EXPECT_EQ(PutPair("b", "1", full, sizeof full, true), 1);
}

// Given the text's length, PutPair writes as it does when it measures, and tells the
// length afterwards, also when it refuses or only cuts.
TEST(PutPair, AMeasuredTextGetsTheSameWritesAndItsNewLength) {
    const struct {
        const char* before;
        const char* key;
        const char* value;
        bool replace;
        int result;
        const char* after;
    } cases[] = {
        {"a=1&b=2", "a", "3", true, 0, "b=2&a=3"},
        {"a=1&b=2", "a", "3", false, 0, "a=1&b=2&a=3"},
        {"", "k", "v&", true, 0, "k=v@26"},
        {"a=1&b=2", "b", nullptr, true, 2, "a=1"},
        {"a=1&b=2", "", "whole", true, 0, "whole"},
        {"a=1", "long", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", true, 1, "a=1"},
    };
    for (const auto& c : cases) {
        char measured[40] = {}, given[40] = {};
        std::strcpy(measured, c.before);
        std::strcpy(given, c.before);
        EXPECT_EQ(PutPair(c.key, c.value, measured, sizeof measured, c.replace), c.result) << c.before << c.key;
        std::size_t newLength = 99;
        EXPECT_EQ(PutPair(c.key, c.value, given, std::strlen(c.before), sizeof given, c.replace, &newLength), c.result)
            << c.before << c.key;
        EXPECT_STREQ(given, c.after) << c.before << c.key;
        EXPECT_STREQ(measured, given) << c.before << c.key;
        EXPECT_EQ(newLength, std::strlen(given)) << c.before << c.key;
    }
}

}  // namespace
}  // namespace terv
