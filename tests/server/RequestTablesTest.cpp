// Reading request tables from request bodies written as a client writes them: the
// worked example, two tables with their trailer, byte cells, short rows, and malformed
// tables refused with their reason. Bad bodies are rows of one table, so a new finding
// is one more row.
#include <gtest/gtest.h>

#include "server/RequestTables.h"

namespace terv::server {
namespace {

// Keeps the cell values alone and drops isBytes, so a comparison through Texts says nothing about
// whether a cell was read as bytes.
std::vector<std::vector<std::string>> Texts(const RequestTable& table) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : table.rows) {
        rows.emplace_back();
        for (const TableCell& cell : row) rows.back().push_back(cell.value);
    }
    return rows;
}

TEST(RequestTables, WorkedExampleReadsBackWithItsTrailer) {
    // Values are escaped twice: once as a cell, then again as part of the pair. In row 2, Y@402CZ
    // first turns into Y@2CZ, is then split at its commas, and only then does @2C turn into a
    // comma, giving the one cell "Y,Z". Undoing both levels before the split would yield three
    // fields for two columns.
    const std::string body =
        "_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo&_BASE64_photo=AQI@3D"
        "&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2&_RC=2&_CC=2&_TL=2:2;";
    std::string error;
    const std::optional<RequestTables> tables = ReadRequestTables(body, &error);
    ASSERT_TRUE(tables) << error;
    ASSERT_EQ(tables->tables.size(), 1u);
    const RequestTable& items = tables->tables[0];
    EXPECT_EQ(items.name, "ITEMS");
    EXPECT_EQ(items.columnCount, 2);
    EXPECT_EQ(items.columnNames, "code,qty");
    EXPECT_EQ(items.firstRow, 1);
    EXPECT_EQ(Texts(items), (std::vector<std::vector<std::string>>{{"X1", "5"}, {"Y,Z", "7"}}));
    // The trailer is read apart from the tables: _RC gives lastRow, _CC gives lastColumnCount, and
    // an entry of _TL is columns before rows.
    EXPECT_EQ(tables->lastRow, 2);
    EXPECT_EQ(tables->lastColumnCount, 2);
    ASSERT_EQ(tables->tableList.size(), 1u);
    EXPECT_EQ(tables->tableList[0].columns, 2);
    EXPECT_EQ(tables->tableList[0].rows, 2);
}

// Row pairs share one numbering across the body, so table 2 starts at row 3. Its end pair holds
// the number of its last row, not a count: rows 3 to 5 are three rows, which _TL repeats as 1:3.
TEST(RequestTables, SecondTableNumbersItsRowsOn) {
    const std::string body =
        "_CA=2.3&_RS_1=A;3;x,y,z;1&_1=a,b,c&_2=,,&_EORS_1=2&_RS_2=B;1; w ;3&_3=p&_4=q@40&_5=@402C"
        "&_EORS_2=5&_RC=5&_CC=1&_TL=3:2;1:3;";
    std::string error;
    const std::optional<RequestTables> tables = ReadRequestTables(body, &error);
    ASSERT_TRUE(tables) << error;
    ASSERT_EQ(tables->tables.size(), 2u);
    EXPECT_EQ(Texts(tables->tables[0]), (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"", "", ""}}));
    const RequestTable& b = tables->tables[1];
    EXPECT_EQ(b.name, "B");
    // The blanks around the name are part of it and must not be trimmed.
    EXPECT_EQ(b.columnNames, " w ");
    EXPECT_EQ(b.firstRow, 3);
    // q@40 becomes "q@" at the pair level, and the @ left over, with no hex digits behind it,
    // stays as it is. @402C becomes @2C and then a comma inside one cell.
    EXPECT_EQ(Texts(b), (std::vector<std::vector<std::string>>{{"p"}, {"q@"}, {","}}));
    EXPECT_EQ(tables->lastRow, 5);
    EXPECT_EQ(tables->lastColumnCount, 1);
    ASSERT_EQ(tables->tableList.size(), 2u);
    EXPECT_EQ(tables->tableList[1].columns, 1);
    EXPECT_EQ(tables->tableList[1].rows, 3);
}

// A byte cell is found by following names: the cell text _BLOB_4_2 carries its own row and column
// (counted from 1), the pair of that name points to _BASE64__BLOB_4_2, and that pair holds the
// Base64 text. When a link is missing or names another cell, the text is kept and no error is
// raised.
TEST(RequestTables, ByteCellsAreDecodedOnlyWhereTheyNameTheirOwnCellAndTheirPairsExist) {
    // Row 4: column 2 holds three bytes; row 5 holds a reference to another cell and
    // one to its own cell whose pairs are missing: both stay text.
    const std::string body =
        "_RS_1=T;2;a,b;4&_4=x,_BLOB_4_2&_BLOB_4_2=_BASE64__BLOB_4_2&_BASE64__BLOB_4_2=AP8A"
        "&_5=_BLOB_4_2,_BLOB_5_2&_EORS_1=5";
    std::string error;
    const std::optional<RequestTables> tables = ReadRequestTables(body, &error);
    ASSERT_TRUE(tables) << error;
    const RequestTable& table = tables->tables.at(0);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_FALSE(table.rows[0][0].isBytes);
    EXPECT_TRUE(table.rows[0][1].isBytes);
    // AP8A decodes to the bytes 00 FF 00. The length 3 has to be given, since a string built from
    // the bare literal would end at its first zero byte.
    EXPECT_EQ(table.rows[0][1].value, std::string("\x00\xff\x00", 3));
    EXPECT_FALSE(table.rows[1][0].isBytes);
    EXPECT_EQ(table.rows[1][0].value, "_BLOB_4_2");
    EXPECT_FALSE(table.rows[1][1].isBytes);
    EXPECT_EQ(table.rows[1][1].value, "_BLOB_5_2");
}

TEST(RequestTables, ShortRowsUnclosedTablesAndTheLookUpRule) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::vector<std::string>> rows;
    };
    // A single comma makes two empty cells, even with three columns declared. Without an end pair,
    // reading stops at the first row number that has no pair. An end row of 0 for a first row of 1
    // means no rows, not an error.
    const Case cases[] = {
        {"a row with fewer fields holds those cells", "_RS_1=T;3;a,b,c;1&_1=x&_2=,&_EORS_1=2", {{"x"}, {"", ""}}},
        {"a table never closed holds the rows present", "_RS_1=T;1;a;1&_1=x&_2=y", {{"x"}, {"y"}}},
        {"a header without rows", "_RS_1=T;1;a;1", {}},
        {"an empty table", "_RS_1=T;2;a,b;1&_EORS_1=0", {}},
        {"a pair after & wins over one at the start", "_1=start&_RS_1=T;1;a;1&_1=later&_EORS_1=1", {{"later"}}},
        {"the first of two pairs after & wins", "_RS_1=T;1;a;1&_1=one&_1=two&_EORS_1=1", {{"one"}}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message. A failed ASSERT below leaves the whole test, so the
        // cases after it do not run.
        SCOPED_TRACE(c.what);
        std::string error;
        const std::optional<RequestTables> tables = ReadRequestTables(c.body, &error);
        ASSERT_TRUE(tables) << error;
        ASSERT_EQ(tables->tables.size(), 1u);
        EXPECT_EQ(Texts(tables->tables[0]), c.rows);
    }
}

// One bad table or trailer value refuses the whole body, even when an earlier table was good, as
// the case with table 2 shows.
TEST(RequestTables, MalformedTablesAreRefusedWithTheirReason) {
    struct Case {
        std::string body;
        const char* reason;
    };
    // The header must have exactly four fields, so three and five are both refused. Once an end
    // pair names the last row, a gap before it is an error (row 2 of 1 to 3), whereas in a table
    // never closed the gap would just end the table. Too many fields are refused, though too few
    // are accepted.
    const Case cases[] = {
        {"_RS_1=T;2;a,b", "table 1: the header needs name;columns;names;first row"},
        {"_RS_1=T;2;a,b;1;9", "table 1: the header needs name;columns;names;first row"},
        {"_RS_1=T;0;a;1", "table 1: column count 1 to 10000 and a first row number are needed"},
        {"_RS_1=T;x;a;1", "table 1: column count 1 to 10000 and a first row number are needed"},
        {"_RS_1=T;1;a;-1", "table 1: column count 1 to 10000 and a first row number are needed"},
        {"_RS_1=T;1;a;1&_1=x&_EORS_1=two", "table 1: the end pair holds no row number from the first row on"},
        {"_RS_1=T;1;a;5&_EORS_1=3", "table 1: the end pair holds no row number from the first row on"},
        {"_RS_1=T;1;a;1&_1=x&_3=z&_EORS_1=3", "table 1: row 2 is missing"},
        {"_RS_1=T;2;a,b;1&_1=x,y,z&_EORS_1=1", "row 1 has 3 fields for 2 columns"},
        {"_RS_1=T;1;a;1&_1=x&_EORS_1=1&_RS_2=U;1", "table 2: the header needs name;columns;names;first row"},
        {"_RS_1=T;1;a;1&_1=x&_EORS_1=1&_RC=one", "_RC is not a number"},
        {"_RS_1=T;1;a;1&_1=x&_EORS_1=1&_CC=", "_CC is not a number"},
        {"_RS_1=T;1;a;1&_1=x&_EORS_1=1&_TL=1:x;", "_TL entry '1:x' is not columns:rows"},
        {"_RS_1=T;1;a;1&_1=x&_EORS_1=1&_TL=1;", "_TL entry '1' is not columns:rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Declared anew for each case, so that a reason left by an earlier case cannot pass for
        // this one.
        std::string error;
        EXPECT_FALSE(ReadRequestTables(c.body, &error));
        EXPECT_EQ(error, c.reason);
    }
}

TEST(RequestTables, CellsInAllAreBounded) {
    // 401 rows of 10000 empty cells: one more row than the bound allows.
    std::string body = "_RS_1=T;10000;a;1";
    // 9999 commas separate 10000 empty cells, so 401 rows hold 4010000 cells. The header names
    // only one column for its 10000, which is accepted: names are not counted against the column
    // count.
    for (int row = 1; row <= 401; ++row) body += "&_" + std::to_string(row) + "=" + std::string(9999, ',');
    body += "&_EORS_1=401";
    std::string error;
    EXPECT_FALSE(ReadRequestTables(body, &error));
    EXPECT_EQ(error, "more than 4000000 cells");
    // Cuts off row 401 and the old end pair behind it. With the new end pair the body holds 400
    // rows, exactly 4000000 cells, which shows that the bound itself is still allowed.
    body.resize(body.rfind("&_401="));
    body += "&_EORS_1=400";
    const std::optional<RequestTables> tables = ReadRequestTables(body, &error);
    ASSERT_TRUE(tables) << error;
    EXPECT_EQ(tables->tables.at(0).rows.size(), 400u);
}

// No table is a valid result, distinct from a refusal: the optional is set and its lists are
// empty. Leaving out _RC is no error either, unlike an _RC that holds no number.
TEST(RequestTables, BodyWithoutTablesHasNone) {
    std::string error;
    const std::optional<RequestTables> tables = ReadRequestTables("_CA=2.3&_ENDIAN=0&a=1", &error);
    ASSERT_TRUE(tables) << error;
    EXPECT_TRUE(tables->tables.empty());
    EXPECT_FALSE(tables->lastRow);
    EXPECT_TRUE(tables->tableList.empty());
}

}  // namespace
}  // namespace terv::server
