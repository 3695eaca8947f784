#include "util/TextFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace terv {
namespace {

TEST(GetField, CopiesOneFieldWithinSize) {
    char out[8];
    EXPECT_EQ(GetField("a]bc]d", 2, out, sizeof out, ']'), 2);
    EXPECT_STREQ(out, "bc");
    EXPECT_EQ(GetField("a]bc]", 3, out, sizeof out, ']'), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetField("a]bc", 3, out, sizeof out, ']'), -2);
    EXPECT_EQ(GetField("a]bc", 0, out, sizeof out, ']'), -3);
    EXPECT_EQ(GetField("a]bc", 1, nullptr, 8, ']'), -1);
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(GetField("abcdefghij", 1, out, 4, ']'), 4);
    EXPECT_EQ(std::string(out, 5), "abcd#");  // exactly size characters, no terminator
}

TEST(TextFields, TrimStripAndLeadingDecimal) {
    char text[] = " \t a b \t";
    Trim(text);
    EXPECT_STREQ(text, "a b");
    char spaced[] = "Group Name = x\t1";
    StripChars(spaced, " \t");
    EXPECT_STREQ(spaced, "GroupName=x1");
    StripChars(spaced, "");
    EXPECT_STREQ(spaced, "GroupName=x1");
    const struct {
        const char* text;
        int value;
    } cases[] = {{"12", 12},
                 {"  -7x", -7},
                 {"+3", 3},
                 {"abc", 0},
                 {"", 0},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases) EXPECT_EQ(LeadingDecimal(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace terv
