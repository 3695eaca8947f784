#include "util/ByteSearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace terv {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The text in an exact-size block of its own, so that AddressSanitizer sees a read
// past its end.
std::unique_ptr<char[]> ExactCopy(std::string_view text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    return copy;
}

std::size_t SearchCopy(std::string_view haystack, std::string_view needle) {
    const std::unique_ptr<char[]> text = ExactCopy(haystack);
    const std::unique_ptr<char[]> pattern = ExactCopy(needle);
    return SearchBytes(std::string_view(text.get(), haystack.size()), std::string_view(pattern.get(), needle.size()));
}

TEST(SearchBytes, TableOfCases) {
    const std::string pairs = "_CA=x&_ENDIAN=0&v=" + std::string(100000, 'r') + "&errno=0";
    // First and last bytes of "&errno=" at its distance all over the text, so that
    // the search hands over to the platform's; the match near the end.
    std::string densePairs;
    while (densePairs.size() < 50000) densePairs += "&k" + std::to_string(densePairs.size() % 9000 + 1000) + "=v";
    densePairs += "&errno=0";
    const struct {
        std::string haystack;
        std::string needle;
        std::size_t place;
    } cases[] = {
        {"", "", 0},
        {"abc", "", 0},
        {"", "a", kNone},
        {"ab", "abc", kNone},
        {"abc", "abc", 0},
        {"xabc", "c", 3},
        {"xabc", "d", kNone},
        {"xxab", "ab", 2},
        // The first and last bytes match at many places, the middle only at one.
        {"&a=&b=&c=&ab=", "&ab=", 9},
        {"&ab&ab&abc", "&abc", 6},
        // A match that ends on the text's last byte, past the last whole block.
        {std::string(37, 'x') + "&key=", "&key=", 37},
        // Matches that start in one block and end in the next, or start a block.
        {std::string(14, 'x') + "&key=" + std::string(20, 'x'), "&key=", 14},
        {std::string(16, 'x') + "&key=" + std::string(20, 'x'), "&key=", 16},
        // Only the first of two places counts.
        {"..&k=1&k=2", "&k=", 2},
        // Bytes past a NUL are searched too.
        {std::string("a\0b&k=", 6), "&k=", 3},
        {std::string("a\0b&k=", 6), std::string("\0b", 2), 1},
        // A long value before the pair, as in a request with a large value.
        {pairs, "&errno=", pairs.size() - 8},
        {pairs, "&package=", kNone},
        // The needle's first byte everywhere, its last nowhere but at the end.
        {std::string(5000, '&') + "=", "&&&=", 4997},
        {densePairs, "&errno=", densePairs.size() - 8},
        {densePairs, "&errmsg=", kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SearchCopy(c.haystack, c.needle), c.place)
            << "needle '" << c.needle << "' in " << c.haystack.size() << " bytes";
        EXPECT_EQ(c.place, std::string_view(c.haystack).find(c.needle)) << "the table's own place";
    }
}

TEST(SearchBytes, ReadsNothingOutsideTheView) {
    // The haystack is a view into a larger text whose bytes around it would complete
    // a match.
    const std::string around = "&key=" + std::string(40, 'x') + "&key=";
    const std::string_view inside = std::string_view(around).substr(1, around.size() - 2);
    EXPECT_EQ(SearchBytes(inside, "&key="), kNone);
    EXPECT_EQ(SearchBytes(inside, "x&key"), 43u);
    EXPECT_EQ(SearchBytes(inside, "&key"), 44u);
}

// Random texts over small alphabets, so that the first and last bytes of the needle
// stand at its distance often: every length around the block width, needles cut from
// the text (found) and made up (mostly not), against std::string_view::find.
TEST(SearchBytes, AgreesWithStringFindOnRandomTexts) {
    std::mt19937 generator(20240601);
    for (const std::string alphabet : {"ab", "&=k", "abcdefgh&="}) {
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (std::size_t length = 0; length < 300; ++length) {
            std::string text(length, ' ');
            for (char& c : text) c = alphabet[pick(generator)];
            for (std::size_t needleLength = 1; needleLength <= 40; needleLength += 3) {
                std::string made(needleLength, ' ');
                for (char& c : made) c = alphabet[pick(generator)];
                ASSERT_EQ(SearchCopy(text, made), std::string_view(text).find(made))
                    << "needle '" << made << "' in '" << text << "'";
                if (needleLength > length) continue;
                const std::size_t from =
                    std::uniform_int_distribution<std::size_t>(0, length - needleLength)(generator);
                const std::string cut = text.substr(from, needleLength);
                const std::size_t place = SearchCopy(text, cut);
                ASSERT_EQ(place, std::string_view(text).find(cut)) << "needle '" << cut << "' in '" << text << "'";
                ASSERT_LE(place, from);
            }
        }
    }
}

}  // namespace
}  // namespace terv
