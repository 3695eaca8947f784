#include "body/TextRoutines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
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
        // The value with the NULs the one-pass escape reads after it.
        std::vector<char> padded(value.begin(), value.end());
        padded.resize(value.size() + kCellPadding, '\0');
        std::string both(value.size() * 5 + kCellPadding, '#');
        std::size_t cellLength = 0;
        both.resize(EscapeCellInPair(padded.data(), value.size(), both.data(), &cellLength));
        EXPECT_EQ(both, EscapePair(cellEscaped)) << value;
        EXPECT_EQ(cellLength, cellEscaped.size()) << value;
        EXPECT_EQ(EscapedCellLength(value.data(), value.size()), cellEscaped.size()) << value;
    }
}

// A row pair's value read into its cells in one pass, against the two steps in turn:
// the pair escape undone over the value up to its "&" and at most the limit, then the
// row text split at "," and the cell escape undone field by field.
struct RowCells {
    std::vector<std::string> cells;
    std::size_t valueLength = 0;
};

RowCells ReadInTwoSteps(const std::string& text, std::size_t limit, std::size_t maxCells) {
    RowCells expected;
    const std::size_t end = std::min(text.find('&'), text.size());
    expected.valueLength = end;
    std::vector<char> row(text.size() + 1);
    const std::size_t rowLength = UnescapePair(text.data(), std::min(end, limit), row.data());
    std::size_t start = 0;
    while (expected.cells.size() < maxCells) {
        const std::size_t comma = std::min(std::string_view(row.data(), rowLength).find(',', start), rowLength);
        std::vector<char> cell(comma - start + 1);
        expected.cells.emplace_back(cell.data(), UnescapeCell(row.data() + start, comma - start, cell.data()));
        if (comma == rowLength) break;
        start = comma + 1;
    }
    return expected;
}

RowCells ReadInOnePass(const std::string& text, std::size_t limit, std::size_t maxCells) {
    std::vector<char> out(limit + 1, '#');
    std::vector<std::size_t> lengths(maxCells, 0);
    RowCells read;
    std::size_t count = 0;
    const std::size_t written = UnescapeRowCells(text.data(), text.size(), limit, out.data(), lengths.data(), maxCells,
                                                 &count, &read.valueLength);
    EXPECT_LE(written, limit) << text;
    EXPECT_EQ(out[written], '\0') << text;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        read.cells.emplace_back(out.data() + at, lengths[i]);
        EXPECT_EQ(out[at + lengths[i]], '\0') << text << " cell " << i;
        at += lengths[i] + 1;
    }
    return read;
}

// The cells read into places of `room` characters each: the cells, or nothing when one
// did not fit. Past each place's room and padding nothing may be written.
std::optional<RowCells> ReadInPlace(const std::string& text, std::size_t limit, std::size_t maxCells,
                                    std::size_t room) {
    constexpr std::size_t kGuard = 8;
    std::vector<std::vector<char>> texts(maxCells, std::vector<char>(room + kCellPadding + kGuard, '#'));
    std::vector<CellPlace> places;
    for (std::vector<char>& place : texts) places.push_back(CellPlace{place.data(), room});
    std::vector<std::size_t> lengths(maxCells, 0);
    RowCells read;
    std::size_t count = 0;
    const bool fitted = UnescapeRowCellsInPlace(text.data(), text.size(), limit, places.data(), lengths.data(),
                                                maxCells, &count, &read.valueLength);
    for (const std::vector<char>& place : texts)
        for (std::size_t i = room + kCellPadding; i < place.size(); ++i) EXPECT_EQ(place[i], '#') << text;
    if (!fitted) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_LE(lengths[i], room) << text;
        read.cells.emplace_back(texts[i].data(), lengths[i]);
    }
    return read;
}

void ExpectOnePassEqualsTwoSteps(const std::string& text, std::size_t limit, std::size_t maxCells) {
    const RowCells expected = ReadInTwoSteps(text, limit, maxCells);
    const RowCells read = ReadInOnePass(text, limit, maxCells);
    EXPECT_EQ(read.cells, expected.cells) << text << " / " << limit << " / " << maxCells;
    EXPECT_EQ(read.valueLength, expected.valueLength) << text << " / " << limit << " / " << maxCells;
    std::size_t longest = 0;
    for (const std::string& cell : expected.cells) longest = std::max(longest, cell.size());
    for (std::size_t room : {std::size_t{0}, std::size_t{3}, std::size_t{17}, longest}) {
        const std::optional<RowCells> inPlace = ReadInPlace(text, limit, maxCells, room);
        // A row whose cells all fit is read into their places, and only such a row.
        ASSERT_EQ(inPlace.has_value(), longest <= room) << text << " / " << limit << " / " << room;
        if (!inPlace) continue;
        EXPECT_EQ(inPlace->cells, expected.cells) << text << " / " << limit << " / " << room;
        EXPECT_EQ(inPlace->valueLength, expected.valueLength) << text << " / " << limit << " / " << room;
    }
}

// Values short and long, sequences across the sixteen-byte steps of the scan, at the
// value's end and at the limit, cells that the limit cuts, rows with more cells than
// are wanted, and "@" sequences of both escapes nested in every way.
TEST(RowCells, OnePassEqualsTheTwoStepsForChosenRows) {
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
        {",", 100},
        {",,&", 100},
        {"abc,def", 100},
        {"exactly8,next", 100},
        {"0123456789abcdef,x", 100},
        {"@402C@4040,rest", 100},
        {"0123456@402C0123456789@4040zz,tail&", 100},
        {"1234567,", 100},
        {"ab@402", 100},
        {"abcdefg@40", 100},
        {"@zz@2c@41plain text of some length, and more", 100},
        {"@2C@40@32C@40@32C@4@2C", 100},
        {"@402C,@402", 9},
        {"@402C,@402C", 10},
        {"@402C,@402C", 11},
        {longPlain + "," + longPlain + "@402C" + longPlain, 90},
        {std::string(300, 'w') + "@402C" + std::string(9, 'v') + "," + "next&x", 400},
    };
    for (const auto& c : cases)
        for (std::size_t maxCells : {1u, 2u, 64u}) ExpectOnePassEqualsTwoSteps(c.text, c.limit, maxCells);
}

// Every text of up to five characters from the characters that matter ("@", hex
// digits of both escapes' sequences, ",", "&" and a plain one), placed at and across
// a sixteen-byte step, cut by limits and asked for one or several cells.
TEST(RowCells, OnePassEqualsTheTwoStepsForEveryShortText) {
    const std::string alphabet = "@4025C,&x";
    std::vector<std::string> texts = {""};
    std::vector<std::string> shorter = {""};
    for (std::size_t length = 1; length <= 5; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : shorter)
            for (char c : alphabet) longer.push_back(text + c);
        texts.insert(texts.end(), longer.begin(), longer.end());
        shorter = std::move(longer);
    }
    for (const std::string& text : texts)
        for (const std::string& before : {std::string(), std::string(14, 'w')}) {
            const std::string value = before + text;
            for (std::size_t limit : {value.size(), value.size() > 1 ? value.size() - 2 : 0})
                for (std::size_t maxCells : {1u, 3u}) ExpectOnePassEqualsTwoSteps(value, limit, maxCells);
        }
}

// The search finds the first place of a needle as std::string_view::find does: texts
// of up to 120 characters from few characters, so that near-misses abound, needles
// taken from them (at the start, inside, at the end) and needles that are not there.
TEST(FindText, FindsTheFirstPlaceOfEveryNeedle) {
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 4000; ++round) {
        const std::size_t length = next() % 120;
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += "&_=ab"[next() % 5];
        for (int probe = 0; probe < 6; ++probe) {
            std::string needle;
            if (probe < 4 && length > 0) {
                const std::size_t at = next() % length;
                needle = text.substr(at, 1 + next() % 12);
            } else {
                const std::size_t size = 1 + next() % 10;
                for (std::size_t i = 0; i < size; ++i) needle += "&_=abE"[next() % 6];
            }
            EXPECT_EQ(FindText(text, needle), std::string_view(text).find(needle)) << text << " / " << needle;
        }
    }
    const std::string body = std::string(1000, 'w') + "&_EORS_1=" + std::string(37, 'w') + "&_EORS_1=";
    EXPECT_EQ(FindText(body, "&_EORS_1="), 1000u);
    EXPECT_EQ(FindText(body, "&_EORS_2="), std::string_view::npos);
    EXPECT_EQ(FindText(std::string_view(body).substr(1001), "&_EORS_1="), 9u + 37 - 1);
    EXPECT_EQ(FindText("", "ab"), std::string_view::npos);
    EXPECT_EQ(FindText("abc", ""), 0u);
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
