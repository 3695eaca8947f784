// Reads the request tables of a request body: every "_RS_%d" header with its rows
// "_%d" up to "_EORS_%d", the cells (byte cells "_BLOB_r_c" decoded from their Base64
// pair), and the trailer "_RC", "_CC", "_TL". Used by the programs that take tables.
// One pass over the body indexes its pairs, so reading many rows stays linear; it never
// reads outside the body and refuses malformed tables with a reason instead of guessing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terv::server {

// Bounds of what a request table may hold.
constexpr int kLargestTableColumnCount = 10000;
constexpr int kLargestTableCount = 1000;
constexpr std::size_t kLargestTableCellCount = 4000000;

struct TableCell {
    // The cell's text, or its bytes when isBytes.
    std::string value;
    bool isBytes = false;
};

struct RequestTable {
    std::string name;
    int columnCount = 0;
    // The names text of the header, as it stands.
    std::string columnNames;
    int firstRow = 1;
    // Rows firstRow, firstRow + 1, ...; each holds the cells its row text has, at most
    // columnCount (a reader takes missing cells at the end as empty).
    std::vector<std::vector<TableCell>> rows;
};

struct TableListEntry {
    int columns = 0;
    int rows = 0;
};

struct RequestTables {
    std::vector<RequestTable> tables;
    // The trailer, when the request carries one.
    std::optional<int> lastRow;
    std::optional<int> lastColumnCount;
    std::vector<TableListEntry> tableList;
};

// Reads the tables of body (a request's parameter list). None with a one-line reason in
// *error when a table or the trailer is malformed: a header without its four fields or
// with a column count outside 1..kLargestTableColumnCount, a row missing before the
// end pair's row number, a row with more fields than columns, more than
// kLargestTableCellCount cells in all, a number that is not a whole decimal. A table without an end pair holds the rows
// present from its first.
std::optional<RequestTables> ReadRequestTables(std::string_view body, std::string* error);

}  // namespace terv::server
