// Request tables written into a handle's body and result sets read from a body set
// with SetCommArea: the exact pairs the table calls write, and the cursor, cells,
// names and counts read back from a known answer. No middleware is involved.
#include <cstring>
#include <string>
#include <vector>

#include "Harness.h"

namespace terv::win32test {

namespace {

// Scroll orientations: next, first, last, prior, absolute, relative.
constexpr int kNext = 1;
constexpr int kFirst = 2;
constexpr int kLast = 3;
constexpr int kPrior = 4;
// The offset is a row number counted from 1 here: in the steps below, offset 1 lands on row 1,
// while 0 and 3 are refused on a two-row table.
constexpr int kAbsolute = 5;
// The offset is signed and counts from the current row, so 1 moves from row 1 to row 2, and -1 on
// row 1 is refused.
constexpr int kRelative = 6;

// The worked answer: ITEMS with two rows, the second cell holding an escaped comma,
// then PICS with a byte cell, and the table list of both.
const char* const kAnswer =
    "_ERRNO=0&_ERRMSG=&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2"
    "&_RS_2=PICS;2;id,data;3&_3=p1,_BLOB_3_2&_BLOB_3_2=_BASE64__BLOB_3_2&_BASE64__BLOB_3_2=AP8Q&_EORS_2=3"
    "&_TL=2:2;2:1;";

// Function pointers for reading result sets, gathered so that the helpers below can take them as
// one argument. Taking each type by decltype from the declaration keeps the parameters and calling
// convention of a call in step with the header. The pointers stay usable only while the module
// they came from is loaded.
struct ResultSetExports {
    decltype(&TERVCLI_SetCommArea) setCommArea;
    decltype(&TERVCLI_RsOpen) open;
    decltype(&TERVCLI_RsMore) more;
    decltype(&TERVCLI_RsClose) close;
    decltype(&TERVCLI_RsFetchRow) fetch;
    decltype(&TERVCLI_RsFetchRowScroll) scroll;
    decltype(&TERVCLI_SQLFetchScroll) sqlScroll;
    decltype(&TERVCLI_RsGetCol) getCol;
    decltype(&TERVCLI_RsGetColByName) getColByName;
    decltype(&TERVCLI_RsGetVal) getVal;
    decltype(&TERVCLI_RsGetValByName) getValByName;
    decltype(&TERVCLI_RsGetColName) getColName;
    decltype(&TERVCLI_SQLGetColName) sqlGetColName;
    decltype(&TERVCLI_RsGetColNames) getColNames;
    decltype(&TERVCLI_RsGetColNum) getColNum;
    decltype(&TERVCLI_RsGetRowNum) getRowNum;
    decltype(&TERVCLI_RsGetCursorName) getCursorName;
    decltype(&TERVCLI_RsGetTableColNum) getTableColNum;
    decltype(&TERVCLI_RsGetTableRowNum) getTableRowNum;
    decltype(&TERVCLI_SQLNumResultCols) numResultCols;
};

// Fills the struct by position, so the lookups must stand in the order of the members. Where two
// members have the same type, swapping their lines would still compile and would call the wrong
// export. The caller tests MissingExports before calling through any of the pointers.
ResultSetExports ResolveResultSets(Harness& harness) {
    // This export is looked up by its decorated __stdcall name, in which @8 states two four-byte
    // arguments: the handle and the text pointer.
    return {harness.Get<decltype(&TERVCLI_SetCommArea)>("_TERVCLI_SetCommArea@8"),
            harness.Get<decltype(&TERVCLI_RsOpen)>("TERVCLI_RsOpen"),
            harness.Get<decltype(&TERVCLI_RsMore)>("TERVCLI_RsMore"),
            harness.Get<decltype(&TERVCLI_RsClose)>("TERVCLI_RsClose"),
            harness.Get<decltype(&TERVCLI_RsFetchRow)>("TERVCLI_RsFetchRow"),
            harness.Get<decltype(&TERVCLI_RsFetchRowScroll)>("TERVCLI_RsFetchRowScroll"),
            harness.Get<decltype(&TERVCLI_SQLFetchScroll)>("TERVCLI_SQLFetchScroll"),
            harness.Get<decltype(&TERVCLI_RsGetCol)>("TERVCLI_RsGetCol"),
            harness.Get<decltype(&TERVCLI_RsGetColByName)>("TERVCLI_RsGetColByName"),
            harness.Get<decltype(&TERVCLI_RsGetVal)>("TERVCLI_RsGetVal"),
            harness.Get<decltype(&TERVCLI_RsGetValByName)>("TERVCLI_RsGetValByName"),
            harness.Get<decltype(&TERVCLI_RsGetColName)>("TERVCLI_RsGetColName"),
            harness.Get<decltype(&TERVCLI_SQLGetColName)>("TERVCLI_SQLGetColName"),
            harness.Get<decltype(&TERVCLI_RsGetColNames)>("TERVCLI_RsGetColNames"),
            harness.Get<decltype(&TERVCLI_RsGetColNum)>("TERVCLI_RsGetColNum"),
            harness.Get<decltype(&TERVCLI_RsGetRowNum)>("TERVCLI_RsGetRowNum"),
            harness.Get<decltype(&TERVCLI_RsGetCursorName)>("TERVCLI_RsGetCursorName"),
            harness.Get<decltype(&TERVCLI_RsGetTableColNum)>("TERVCLI_RsGetTableColNum"),
            harness.Get<decltype(&TERVCLI_RsGetTableRowNum)>("TERVCLI_RsGetTableRowNum"),
            harness.Get<decltype(&TERVCLI_SQLNumResultCols)>("TERVCLI_SQLNumResultCols")};
}

// The current row's cells joined by "|", or "<result>" for a cell that failed.
std::string Row(const ResultSetExports& rs, TERVCLI_HANDLE handle, int columns) {
    // getCol is given no buffer size, so the buffer has to be larger than any cell of the answer.
    std::vector<char> cell(32768);
    std::string row;
    for (int column = 1; column <= columns; ++column) {
        // Emptied before each call, so that a call that succeeds without writing anything shows as
        // an empty cell and not as the text of the column before.
        cell[0] = '\0';
        const int result = rs.getCol(handle, column, cell.data());
        // A refused cell keeps its place in the text: if column 2 gave 2, a row starting with X1
        // would read "X1|<2>" and fail the comparison with the code visible.
        row += (column > 1 ? "|" : "") + (result == 0 ? std::string(cell.data()) : "<" + std::to_string(result) + ">");
    }
    return row;
}

// A cell's bytes by RsGetVal, or "<result>" when it failed.
std::string Bytes(const ResultSetExports& rs, TERVCLI_HANDLE handle, int column) {
    // Both outputs start at values that count as failure, so a call that returns 0 without setting
    // them yields "<0>" instead of reading through an unset pointer.
    char* data = nullptr;
    int length = -1;
    const int result = rs.getVal(handle, column, &data, &length);
    if (result != 0 || data == nullptr || length < 0) return "<" + std::to_string(result) + ">";
    // Built from the length and not up to a terminator, because a byte cell may hold zeros; the
    // three-byte cell of PICS begins with one.
    return std::string(data, static_cast<std::size_t>(length));
}

// Makes == compare characters, where two char pointers would compare addresses. The argument must
// be a terminated string and not null.
std::string Text(const char* text) { return text; }

}  // namespace

// Builds one request on a single handle and compares the whole body after each stage, so the order
// of the calls is part of what is checked: a value pair, a byte pair, then the tables with their
// rows.
void CheckRequestTables(Harness& harness) {
    const auto beginWrite = harness.Get<decltype(&TERVCLI_BeginWrite)>("TERVCLI_BeginWrite");
    const auto setValue = harness.Get<decltype(&TERVCLI_SetValue)>("TERVCLI_SetValue");
    const auto setVal = harness.Get<decltype(&TERVCLI_SetVal)>("TERVCLI_SetVal");
    const auto create = harness.Get<decltype(&TERVCLI_RsCreate)>("TERVCLI_RsCreate");
    const auto newTable = harness.Get<decltype(&TERVCLI_RsNewTable)>("TERVCLI_RsNewTable");
    const auto addRow = harness.Get<decltype(&TERVCLI_RsAddRow)>("TERVCLI_RsAddRow");
    const auto saveRow = harness.Get<decltype(&TERVCLI_RsSaveRow)>("TERVCLI_RsSaveRow");
    const auto setCol = harness.Get<decltype(&TERVCLI_RsSetCol)>("TERVCLI_RsSetCol");
    const auto setColByName = harness.Get<decltype(&TERVCLI_RsSetColByName)>("TERVCLI_RsSetColByName");
    const auto rsSetVal = harness.Get<decltype(&TERVCLI_RsSetVal)>("TERVCLI_RsSetVal");
    const auto rsSetValByName = harness.Get<decltype(&TERVCLI_RsSetValByName)>("TERVCLI_RsSetValByName");
    // Stands after the lookups and before the first call, so that no call goes through a pointer
    // that was not found.
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    harness.Expect(beginWrite(handle) == 0, "BeginWrite gives 0");
    // The text holds the characters that need escaping in a pair: % becomes @25, & becomes @26, =
    // becomes @3D and @ becomes @40, while the space stays as it is.
    harness.Expect(setValue(handle, "note", "50% A&B=X@Y") == 0, "SetValue of the note");
    const unsigned char photo[] = {1, 2};
    harness.Expect(setVal(handle, "photo", photo, 2) == 0, "SetVal of the photo");
    harness.Expect(create(handle, "ITEMS", 2, "code,qty") == 0, "RsCreate of ITEMS");
    // The && chain fixes the order: open a row, fill its cells, save it. A failing call stops the
    // rest, so one message covers the whole row.
    harness.Expect(addRow(handle) == 0 && setCol(handle, 1, "X1") == 0 && setColByName(handle, "qty", "5") == 0 &&
                       saveRow(handle) == 0,
                   "row X1,5 by number and by name");
    harness.Expect(
        addRow(handle) == 0 && setCol(handle, 1, "Y,Z") == 0 && setCol(handle, 2, "7") == 0 && saveRow(handle) == 0,
        "row \"Y,Z\",7");
    // The last field of _RS_1 is the number of the table's first row, here 1, and the rows follow
    // as _1 and _2. A comma inside a cell is escaped twice: "Y,Z" becomes Y@2CZ, and its @ then
    // becomes @40, giving Y@402CZ, so the bare commas are the cell separators. The bytes 1 and 2
    // are AQI= in Base64, with the = written as @3D.
    const std::string worked =
        "_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo&_BASE64_photo=AQI@3D"
        "&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7";
    const std::string body = harness.Body(handle);
    harness.Expect(body == worked, "the body holds the table's header and escaped rows: " + body);

    // Refused cells change nothing in the body.
    harness.Expect(setCol(handle, 0, "x") == 2 && setCol(handle, 3, "x") == 2, "columns 0 and 3 give 2");
    harness.Expect(setCol(handle, 1, nullptr) == 1, "an absent value gives 1");
    harness.Expect(setColByName(handle, "Code", "x") == 1 && setColByName(handle, " code", "x") == 1,
                   "names match exactly, letter case included");
    harness.Expect(rsSetValByName(handle, "price", "x", 1) == 1, "a byte cell of an unknown column gives 1");
    // Column 1 exists, so the missing data is what is refused. The result differs from the 1 that
    // setCol gives for an absent value.
    harness.Expect(rsSetVal(handle, 1, nullptr, 1) == -1, "a byte cell without data gives -1");
    harness.Expect(harness.Body(handle) == worked, "refused cells leave the body as it was");

    // A second table closes the first; a byte cell goes in through its reference.
    harness.Expect(newTable(handle, "PICS", 1, "data") == 0, "RsNewTable of PICS");
    const unsigned char picture[] = {0xFB};
    harness.Expect(addRow(handle) == 0 && rsSetVal(handle, 1, picture, 1) == 0 && saveRow(handle) == 0,
                   "a row with a byte cell");
    const std::string second = harness.Body(handle);
    // The reference name carries row and column, so row 3, column 1 is _BLOB_3_1. Its two pairs
    // stand before the row pair _3, which holds just the reference. The byte 0xFB is +w== in
    // Base64, and both = signs are escaped.
    harness.Expect(second == worked +
                                 "&_EORS_1=2&_RS_2=PICS;1;data;3&_BLOB_3_1=_BASE64__BLOB_3_1"
                                 "&_BASE64__BLOB_3_1=+w@3D@3D&_3=_BLOB_3_1",
                   "the second table follows the first's end pair: " + second);
    harness.CloseHandle(handle);
}

// Reads the same answer on two handles: one that has made no call, to see scrolling refused, and
// one whose call failed, for the remaining checks. These share one cursor, so they depend on their
// order; moving a fetch or scroll changes the row that later checks see.
void CheckResultSets(Harness& harness) {
    const ResultSetExports rs = ResolveResultSets(harness);
    const auto beginWrite = harness.Get<decltype(&TERVCLI_BeginWrite)>("TERVCLI_BeginWrite");
    const auto callProgram = harness.Get<decltype(&TERVCLI_CallProgram)>("TERVCLI_CallProgram");
    if (harness.MissingExports()) return;

    // A handle that never called waits for further packages: scrolling is refused.
    TERVCLI_HANDLE pending = harness.NewHandle();
    if (pending == nullptr) return;
    harness.Expect(rs.setCommArea(pending, kAnswer) == 0, "SetCommArea of the answer");
    harness.Expect(rs.open(pending) == 0, "RsOpen of the answer");
    harness.Expect(rs.scroll(pending, kFirst, 0) == 101, "scrolling before the answer is complete gives 101");
    harness.CloseHandle(pending);

    // A call that failed leaves its answer complete; the body then set is read as it.
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    beginWrite(handle);
    // The failure is wanted: it puts the handle in the state that the scrolling checks further
    // down need, so this call must come before the answer is set.
    harness.Expect(callProgram(handle, "p") != 0, "a call without a connection fails");
    harness.Expect(rs.setCommArea(handle, kAnswer) == 0, "SetCommArea of the answer");
    int columns = 0;
    // Asked before RsOpen on purpose. The RsOpen that follows must still succeed and leave ITEMS
    // current, not move on to PICS.
    harness.Expect(rs.numResultCols(handle, &columns) == 0 && columns == 2, "SQLNumResultCols opens ITEMS: 2");
    harness.Expect(rs.open(handle) == 0, "RsOpen gives 0");
    char text[64] = {};
    harness.Expect(rs.getCursorName(handle, text, sizeof text) == 0 && Text(text) == "ITEMS", "the cursor is ITEMS");
    harness.Expect(rs.getColNames(handle, text, sizeof text) == 0 && Text(text) == "code,qty", "the column names");
    harness.Expect(rs.getColName(handle, 2, text, sizeof text) == 0 && Text(text) == "qty", "column 2 is qty");
    harness.Expect(rs.sqlGetColName(handle, 1, text, sizeof text) == 0 && Text(text) == "code", "column 1 is code");
    harness.Expect(rs.getColName(handle, 3, text, sizeof text) == 1, "column 3 has no name: 1");
    int rows = 0;
    harness.Expect(rs.getRowNum(handle, &rows) == 0 && rows == 2, "ITEMS has 2 rows");
    // Cleared because it still holds 2 from SQLNumResultCols, which would hide a call that writes
    // nothing.
    columns = 0;
    harness.Expect(rs.getColNum(handle, &columns) == 0 && columns == 2, "ITEMS has 2 columns");

    // Opening leaves the cursor before the first row, so a fetch is needed before cells are read.
    harness.Expect(rs.fetch(handle) == 0, "the first fetch gives 0");
    harness.Expect(Row(rs, handle, 2) == "X1|5", "row 1 is X1|5: " + Row(rs, handle, 2));
    harness.Expect(rs.fetch(handle) == 0, "the second fetch gives 0");
    // Undoing the pair's escapes turns Y@402CZ into Y@2CZ, which is split at the bare comma; the
    // cell's own escape then gives Y,Z. Splitting after both would yield three cells.
    harness.Expect(Row(rs, handle, 2) == "Y,Z|7", "row 2 is Y,Z|7 unescaped: " + Row(rs, handle, 2));
    std::vector<char> cell(32768);
    harness.Expect(rs.getColByName(handle, "code", cell.data()) == 0 && Text(cell.data()) == "Y,Z",
                   "the cell of code by name");
    harness.Expect(rs.getColByName(handle, "Qty", cell.data()) == 1, "an unknown name gives 1");
    harness.Expect(rs.getCol(handle, 3, cell.data()) == 2 && rs.getCol(handle, 0, cell.data()) == 2,
                   "columns 0 and 3 give 2");
    harness.Expect(rs.fetch(handle) == 1, "a fetch past the last row gives 1");

    // Scrolling on the complete answer: {orientation, offset, result, row afterwards}.
    const struct {
        // Each step starts on the row the one before it left, so steps cannot be reordered alone.
        // Result 1 means the target row lies outside the table and 2 an unknown orientation, such
        // as 7; both leave the cursor where it was. For example, absolute 3 on two rows gives 1
        // and stays on row 2, from which prior then reaches row 1.
        int orientation, offset, result;
        const char* row;
    } steps[] = {
        {kFirst, 0, 0, "X1|5"}, {kLast, 0, 0, "Y,Z|7"},     {kAbsolute, 3, 1, "Y,Z|7"}, {kPrior, 0, 0, "X1|5"},
        {kPrior, 0, 1, "X1|5"}, {kRelative, 1, 0, "Y,Z|7"}, {kNext, 0, 1, "Y,Z|7"},     {kAbsolute, 1, 0, "X1|5"},
        {7, 0, 2, "X1|5"},      {kRelative, -1, 1, "X1|5"}, {kAbsolute, 0, 1, "X1|5"},
    };
    for (const auto& step : steps) {
        const std::string label = "scroll " + std::to_string(step.orientation) + "," + std::to_string(step.offset);
        const int result = rs.scroll(handle, step.orientation, step.offset);
        harness.Expect(result == step.result,
                       label + " gives " + std::to_string(step.result) + ", got " + std::to_string(result));
        harness.Expect(Row(rs, handle, 2) == step.row, label + " leaves " + step.row);
    }
    // The steps end on row 1, so reaching row 2 shows that this export moves the same cursor that
    // RsGetCol reads.
    harness.Expect(rs.sqlScroll(handle, kLast, 0) == 0 && Row(rs, handle, 2) == "Y,Z|7", "SQLFetchScroll to the last");

    // The table list's counts: columns and rows of each table.
    const struct {
        // The expected counts come from _TL=2:2;2:1; in the answer, columns before rows. Tables
        // count from 1, so 0 and 3 are refused, and their counts here are placeholders that are
        // not compared.
        int table, columns, rows, result;
    } tables[] = {{1, 2, 2, 0}, {2, 2, 1, 0}, {3, 0, 0, 1}, {0, 0, 0, 1}};
    for (const auto& entry : tables) {
        // No table has -7 columns or rows, so a call that returns 0 without writing its count is
        // caught.
        int tableColumns = -7, tableRows = -7;
        const int columnResult = rs.getTableColNum(handle, entry.table, &tableColumns);
        const int rowResult = rs.getTableRowNum(handle, entry.table, &tableRows);
        harness.Expect(columnResult == entry.result && rowResult == entry.result &&
                           (entry.result != 0 || (tableColumns == entry.columns && tableRows == entry.rows)),
                       "table list entry " + std::to_string(entry.table) + ": " + std::to_string(columnResult) + "/" +
                           std::to_string(rowResult) + " " + std::to_string(tableColumns) + ":" +
                           std::to_string(tableRows));
    }

    // The second result set and its byte cell.
    harness.Expect(rs.more(handle) == 0, "RsMore opens PICS");
    harness.Expect(rs.getCursorName(handle, text, sizeof text) == 0 && Text(text) == "PICS", "the cursor is PICS");
    // The new result set also starts before its first row, hence the fetch. One column is read as
    // text; column 2 holds bytes and is checked through RsGetVal.
    harness.Expect(rs.fetch(handle) == 0 && Row(rs, handle, 1) == "p1", "PICS row 1");
    // The length 3 is needed because the literal starts with a zero byte and would otherwise give
    // an empty string. AP8Q decodes to 00 FF 10, reached through two references: the cell names
    // _BLOB_3_2, whose value names the Base64 pair.
    harness.Expect(Bytes(rs, handle, 2) == std::string("\x00\xFF\x10", 3), "RsGetVal gives the cell's three bytes");
    harness.Expect(Bytes(rs, handle, 1) == "p1", "RsGetVal of a text cell gives its text");
    char* data = nullptr;
    int length = 0;
    // The length and pointer are tested before memcmp reads three bytes, so a wrong answer is
    // reported and not read past its end.
    harness.Expect(rs.getValByName(handle, "data", &data, &length) == 0 && length == 3 && data != nullptr &&
                       std::memcmp(data, "\x00\xFF\x10", 3) == 0,
                   "RsGetValByName gives the same bytes");
    harness.Expect(rs.getValByName(handle, "none", &data, &length) == 1, "RsGetValByName of an unknown name gives 1");
    harness.Expect(rs.more(handle) == 1, "no third result set: 1");
    harness.Expect(rs.close(handle) == 0, "RsClose gives 0");
    harness.CloseHandle(handle);
}

}  // namespace terv::win32test
