// Request tables and result sets against the real tervd, over the SQLite queues and
// over Redis: the worked example byte for byte, the two-package answer, a table of
// 10,000 rows there and back cell by cell, and answers read across many packages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

// Sends request tables to a real server and reads result sets back, once for each backend. SetUp
// gives each test its own session, server and logged-in handle; that one handle carries the
// request being written, the answer received and the read position. A test therefore goes in a
// fixed order: begin a write, add values and tables, call a program, then fetch rows. The echo
// program shows the encoded request, tables returns it as a result set, and packages and rows
// produce answers that reach the client in several pieces.
class Tables : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        session_->WriteConfiguration({session_->GoodServer()});
        std::string error;
        ASSERT_TRUE(session_->StartServer(&error, {"--quiet"})) << error;
        ASSERT_EQ(TERVCLI_ConnectServer(h_.get(), "BANK", "tester", "secret"), 0);
    }

    // A failed read comes back as the result code in angle brackets, so a comparison with the
    // expected text fails and shows the code. The text ends at the first zero byte; cells that may
    // hold one are read with Bytes.
    std::string Cell(int column) const {
        std::vector<char> out(24192);
        const int result = TERVCLI_RsGetCol(h_.get(), column, out.data());
        return result == 0 ? std::string(out.data()) : "<" + std::to_string(result) + ">";
    }
    // Builds the string from the returned length, so zero bytes inside the value survive. Failures
    // are reported as in Cell.
    std::string Bytes(int column) const {
        char* data = nullptr;
        int length = 0;
        const int result = TERVCLI_RsGetVal(h_.get(), column, &data, &length);
        return result == 0 ? std::string(data, static_cast<std::size_t>(length)) : "<" + std::to_string(result) + ">";
    }
    int CommLength() const {
        int length = 0;
        TERVCLI_GetCommLen(h_.get(), &length);
        return length;
    }

    std::unique_ptr<Session> session_;
    // Declared after session_, so it is destroyed first, while the session still exists.
    Handle h_;
};

// The request of the worked example: values, a byte value and a table of two rows.
void WriteWorkedExample(TERVCLI_HANDLE h) {
    ASSERT_EQ(TERVCLI_BeginWrite(h), 0);
    ASSERT_EQ(TERVCLI_SetValue(h, "note", "50% A&B=X@Y"), 0);
    // The two bytes are AQI= in Base64, and the = is then escaped, which gives AQI@3D in the
    // expected body.
    const unsigned char photo[] = {0x01, 0x02};
    ASSERT_EQ(TERVCLI_SetVal(h, "photo", photo, 2), 0);
    ASSERT_EQ(TERVCLI_RsCreate(h, "ITEMS", 2, "code,qty"), 0);
    // The comma in Y,Z would split the row, so it is escaped twice: first to Y@2CZ as a cell, then
    // its @ to @40 as part of the value, giving Y@402CZ.
    const char* cells[2][2] = {{"X1", "5"}, {"Y,Z", "7"}};
    for (const auto& row : cells) {
        ASSERT_EQ(TERVCLI_RsAddRow(h), 0);
        ASSERT_EQ(TERVCLI_RsSetCol(h, 1, row[0]), 0);
        ASSERT_EQ(TERVCLI_RsSetCol(h, 2, row[1]), 0);
        ASSERT_EQ(TERVCLI_RsSaveRow(h), 0);
    }
}

TEST_P(Tables, WorkedExampleTravelsByteForByte) {
    WriteWorkedExample(h_.get());
    // echo answers with the request's own pairs, exactly as they arrived.
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "echo"), 0) << h_.Body();
    // Only _ERRNO and _ERRMSG are put in front by the answer; everything from _CA on is the
    // request as the client encoded it.
    EXPECT_EQ(h_.Body(),
              "_ERRNO=0&_ERRMSG=&_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo"
              "&_BASE64_photo=AQI@3D&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2&_RC=2&_CC=2&_TL=2:2;");

    // tables answers with the table as a result set, read back as the example says.
    WriteWorkedExample(h_.get());
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "tables"), 0) << h_.Body();
    int number = -1;
    EXPECT_EQ(TERVCLI_GetErrorCode(h_.get(), &number), 0);
    EXPECT_EQ(number, 0);
    ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0) << h_.Body();
    char name[33];
    EXPECT_EQ(TERVCLI_RsGetCursorName(h_.get(), name, sizeof name), 0);
    EXPECT_STREQ(name, "ITEMS");
    ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
    EXPECT_EQ(Cell(1) + "|" + Cell(2), "X1|5");
    // Deliberately the other fetch function: both move the same cursor, so this one continues with
    // row 2.
    ASSERT_EQ(TERVCLI_SQLFetch(h_.get()), 0);
    EXPECT_EQ(Cell(1) + "|" + Cell(2), "Y,Z|7");
    EXPECT_EQ(TERVCLI_RsFetchRow(h_.get()), 1);
    int rows = 0;
    EXPECT_EQ(TERVCLI_RsGetTableRowNum(h_.get(), 1, &rows), 0);
    EXPECT_EQ(rows, 2);
}

TEST_P(Tables, TwoPackageAnswerIsFetchedOnTheThirdRow) {
    // The row count stands in _EORS_1, which only the second package carries. Until that package
    // arrives the client cannot know the total.
    const std::string first = "_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1&_2=y,2";
    const std::string second = "_ERRNO=0&_3=z,3&_EORS_1=3";
    ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
    ASSERT_EQ(TERVCLI_SetValue(h_.get(), "1", first.c_str()), 0);
    ASSERT_EQ(TERVCLI_SetValue(h_.get(), "2", second.c_str()), 0);
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "packages"), 0) << h_.Body();
    EXPECT_EQ(h_.Body(), first);
    ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0);
    int rows = 0;
    // Returns 1, not 0, while the end of the result set has not been received.
    EXPECT_EQ(TERVCLI_RsGetRowNum(h_.get(), &rows), 1);
    EXPECT_EQ(TERVCLI_RsFetchRowScroll(h_.get(), 2, 0), 101);
    ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
    EXPECT_EQ(Cell(1) + Cell(2), "x1");
    ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
    EXPECT_EQ(Cell(1) + Cell(2), "y2");
    // Scrolling is refused with 101 while the answer is incomplete, and the check after it shows
    // that the refusal fetched no package.
    EXPECT_EQ(TERVCLI_SQLFetchScroll(h_.get(), 1, 0), 101);
    EXPECT_EQ(h_.Body(), first);
    // Row 3 is not in the first package, so this fetch brings in the second, which replaces the
    // first in the buffer.
    ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0);
    EXPECT_EQ(h_.Body(), second);
    EXPECT_EQ(Cell(1) + Cell(2), "z3");
    EXPECT_EQ(TERVCLI_RsGetRowNum(h_.get(), &rows), 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(TERVCLI_RsFetchRow(h_.get()), 1);
    // The answer is complete now: scrolling reaches the rows of the last package.
    EXPECT_EQ(TERVCLI_RsFetchRowScroll(h_.get(), 3, 0), 0);
    EXPECT_EQ(Cell(1), "z");
    // Row 2 was in the first package, which the buffer no longer holds, hence 5.
    EXPECT_EQ(TERVCLI_RsFetchRowScroll(h_.get(), 2, 0), 5);
}

// The text cell of row r: every escape, line breaks and 16 bytes of 0x80 to 0xFF.
std::string TextCell(int row) {
    std::string high;
    // The sum wraps within 128, so the bytes stay from 0x80 to 0xFF and are never zero, which a
    // cell set through c_str() needs. Row 18 starts 0xFE, 0xFF, 0x80.
    for (int i = 0; i < 16; ++i) high += static_cast<char>(0x80 + (row * 7 + i) % 128);
    // The literal @2C and @40 look like escapes and must come back as typed, not decoded.
    return ",@&=%\r\n" + high + "@2C@40" + std::to_string(row);
}

// The byte cell of row r: every byte value, starting at r.
std::string ByteCell(int row) {
    std::string bytes(256, '\0');
    // Row 1 runs from 1 to 255 and ends with 0. Every row contains a zero byte, so these cells
    // need the calls that take a length.
    for (int b = 0; b < 256; ++b) bytes[static_cast<std::size_t>(b)] = static_cast<char>((b + row) % 256);
    return bytes;
}

TEST_P(Tables, TenThousandRowsGoThereAndBackCellByCell) {
    constexpr int kRows = 10000;
    ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
    // The blanks after the commas matter: columns are found below by their bare names, yet the
    // list of names is returned with its blanks.
    ASSERT_EQ(TERVCLI_RsCreate(h_.get(), "STRESS", 3, "text, bytes, plain"), 0);
    for (int row = 1; row <= kRows; ++row) {
        ASSERT_EQ(TERVCLI_RsAddRow(h_.get()), 0);
        ASSERT_EQ(TERVCLI_RsSetCol(h_.get(), 1, TextCell(row).c_str()), 0);
        const std::string bytes = ByteCell(row);
        ASSERT_EQ(TERVCLI_RsSetValByName(h_.get(), "bytes", bytes.data(), static_cast<int>(bytes.size())), 0);
        ASSERT_EQ(TERVCLI_RsSetColByName(h_.get(), "plain", ("r" + std::to_string(row)).c_str()), 0);
        ASSERT_EQ(TERVCLI_RsSaveRow(h_.get()), 0);
    }
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "tables"), 0) << h_.Body().substr(0, 200);
    ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0);
    int columns = 0;
    EXPECT_EQ(TERVCLI_RsGetColNum(h_.get(), &columns), 0);
    EXPECT_EQ(columns, 3);
    char names[64];
    EXPECT_EQ(TERVCLI_RsGetColNames(h_.get(), names, sizeof names), 0);
    EXPECT_STREQ(names, "text, bytes, plain");
    int read = 0;
    int largestPackage = 0;
    while (TERVCLI_RsFetchRow(h_.get()) == 0) {
        ++read;
        // The byte cells alone come to 2,560,000 bytes, so a buffer holding the whole answer would
        // exceed the limit of 1,048,576 checked below.
        largestPackage = std::max(largestPackage, CommLength());
        ASSERT_EQ(Cell(1), TextCell(read)) << "row " << read;
        ASSERT_EQ(Bytes(2), ByteCell(read)) << "row " << read;
        ASSERT_EQ(Cell(3), "r" + std::to_string(read)) << "row " << read;
    }
    // The loop ends on any nonzero result, an error included, so this count is what proves that no
    // row is missing.
    EXPECT_EQ(read, kRows);
    // The answer came in packages, and the buffer held one at a time.
    EXPECT_LT(largestPackage, 1 << 20);
    EXPECT_EQ(TERVCLI_RsClose(h_.get()), 0);
}

TEST_P(Tables, ResultSetsNumberTheirRowsOnAcrossPackages) {
    ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
    // The first element is spelled as a pair so that the type of the whole list can be deduced;
    // the others may then be bare braces.
    for (const auto& [key, value] : {std::pair{"rows", "25"}, {"cols", "2"}, {"sets", "3"}, {"package", "300"}})
        ASSERT_EQ(TERVCLI_SetValue(h_.get(), key, value), 0);
    ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "rows"), 0) << h_.Body();
    int columns = 0;
    ASSERT_EQ(TERVCLI_SQLNumResultCols(h_.get(), &columns), 0);
    EXPECT_EQ(columns, 2);
    std::vector<std::string> cursors;
    int next = 1;
    int result = 0;
    // The first result set is already current after the call, so its name and rows are read before
    // moving on.
    do {
        char name[33];
        TERVCLI_SQLGetCursorName(h_.get(), name, sizeof name);
        cursors.push_back(name);
        while (TERVCLI_SQLFetch(h_.get()) == 0) {
            ASSERT_EQ(Cell(1), "r" + std::to_string(next) + "c1");
            ASSERT_EQ(Cell(2), "r" + std::to_string(next) + "c2");
            ++next;
        }
        result = TERVCLI_SQLMoreResults(h_.get());
    } while (result == 0);
    EXPECT_EQ(result, 1);
    // Three sets of 25 rows make 75, and next stands one past the last. Numbering does not
    // restart: ROWS2 begins with r26.
    EXPECT_EQ(next, 76);
    EXPECT_EQ(cursors, (std::vector<std::string>{"ROWS1", "ROWS2", "ROWS3"}));
}

// Ending a long answer in its middle: the next call on the handle gets its own answer.
struct Ending {
    const char* label;
    int (*end)(TERVCLI_HANDLE);
};

TEST_P(Tables, ClosingInTheMiddleLeavesTheNextCallItsOwnAnswer) {
    const std::vector<Ending> endings = {{"RsClose", TERVCLI_RsClose}, {"SQLCloseCursor", TERVCLI_SQLCloseCursor}};
    // Both endings run on the same handle, so the second round also starts after an answer that
    // was cut short.
    for (const Ending& ending : endings) {
        ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
        TERVCLI_SetValue(h_.get(), "rows", "2000");
        TERVCLI_SetValue(h_.get(), "cols", "3");
        TERVCLI_SetValue(h_.get(), "package", "2000");
        ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "rows"), 0) << h_.Body();
        ASSERT_EQ(TERVCLI_RsOpen(h_.get()), 0);
        // Stops after 40 of the 2000 rows, leaving the rest of the answer unread when the cursor
        // is closed.
        for (int row = 1; row <= 40; ++row) {
            ASSERT_EQ(TERVCLI_RsFetchRow(h_.get()), 0) << ending.label;
            ASSERT_EQ(Cell(3), "r" + std::to_string(row) + "c3") << ending.label;
        }
        EXPECT_EQ(ending.end(h_.get()), 0) << ending.label;
        ASSERT_EQ(TERVCLI_BeginWrite(h_.get()), 0);
        // The label differs in each round, so an answer left from an earlier call cannot pass for
        // this one.
        TERVCLI_SetValue(h_.get(), "after", ending.label);
        ASSERT_EQ(TERVCLI_CallProgramAndCommit(h_.get(), "echo"), 0) << ending.label;
        EXPECT_EQ(h_.Value("after"), ending.label);
        EXPECT_EQ(h_.Value("_ERRNO"), "0");
    }
}

// The name function supplies the suffix of each test's name, which GoogleTest requires to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Backends, Tables, ::testing::Values(Backend::Sqlite, Backend::Redis),
                         [](const ::testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

}  // namespace
}  // namespace terv::e2e
