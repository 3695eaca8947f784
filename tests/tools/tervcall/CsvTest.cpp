/*
 * Feeds small CSV texts to ParseCsv and CsvToTable and compares the records, the table or the
 * exact error text. Both calls return a value that tests as false on refusal and write the reason
 * into the caller's string, so a test checks the result before it reads through it. CsvToTable
 * uses the first record for the column names and the rest as rows.
 */
#include "tools/tervcall/Csv.h"

#include <gtest/gtest.h>

namespace terv::tervcall {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Blank lines give no record, but a line holding only "" gives one record with one empty field. A
// quote that does not start a field is an ordinary character.
TEST(Csv, Records) {
    const struct {
        std::string text;
        Records records;
    } cases[] = {
        {"", {}},
        {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"a,b\n\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
        {"a,b\n,\n", {{"a", "b"}, {"", ""}}},
        {"x\n\"\"\n", {{"x"}, {""}}},
        {"q,r\n\"Y,Z\",\"say \"\"hi\"\"\"\n", {{"q", "r"}, {"Y,Z", "say \"hi\""}}},
        {"m\n\"two\nlines\"\n", {{"m"}, {"two\nlines"}}},
        {"k\n50% A&B=X@Y\n", {{"k"}, {"50% A&B=X@Y"}}},
        {"k\na\"b\n", {{"k"}, {"a\"b"}}},
    };
    for (const auto& check : cases) {
        std::string error;
        const auto records = ParseCsv(check.text, &error);
        ASSERT_TRUE(records) << check.text << ": " << error;
        EXPECT_EQ(*records, check.records) << check.text;
    }
}

TEST(Csv, RefusedTexts) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"a,b\n1\n", "line 2 has 1 fields, not 2"},
        {"a\n1,2\n", "line 2 has 2 fields, not 1"},
        {"a\n\"open\n", "a quoted field is not closed"},
        {"a,b\n\"x\ny\",1\n3\n", "line 4 has 1 fields, not 2"},
    };
    for (const auto& check : cases) {
        std::string error;
        EXPECT_FALSE(ParseCsv(check.text, &error)) << check.text;
        EXPECT_EQ(error, check.error) << check.text;
    }
}

TEST(Csv, TableTakesItsColumnsFromTheFirstRecord) {
    std::string error;
    const auto table = CsvToTable("ITEMS", "code,qty\nX1,5\nY2,7\n", &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->name, "ITEMS");
    EXPECT_EQ(table->columns, (std::vector<std::string>{"code", "qty"}));
    EXPECT_EQ(table->rows, (Records{{"X1", "5"}, {"Y2", "7"}}));
    EXPECT_FALSE(CsvToTable("EMPTY", "\n\n", &error));
    EXPECT_EQ(error, "no column names");
}

}  // namespace
}  // namespace terv::tervcall
