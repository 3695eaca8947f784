/*
 * Turns the flat key=value pairs of a body into tables of cells. ReadRequestTables indexes the
 * body once in a PairIndex, then walks the table numbers from 1; ReadTable takes each header and
 * its row range, and ReadRow splits and unescapes a row and lets CellBytes swap a byte reference
 * for its decoded bytes. The index holds views into the body, while the tables returned own
 * copies. One cell count runs through all the tables, and the first error ends the reading with
 * none.
 */
#include "server/RequestTables.h"

#include <algorithm>
#include <unordered_map>

#include "body/TextRoutines.h"
#include "server/RequestParameters.h"
#include "util/Base64.h"

namespace terv::server {
namespace {

constexpr std::string_view kBlobPrefix = "_BLOB_";
constexpr std::string_view kBase64Prefix = "_BASE64_";

// The pairs of a body by their escaped key, found as a look-up finds them: the first
// pair after an "&" wins, and the pair at the very start counts only when no later
// pair has its key.
class PairIndex {
public:
    // Relies on emplace leaving an existing key alone, so the earliest pair after an "&" stays.
    // The pair at the start is held back until the end for the same reason: "k=1&k=2&k=3" gives 2,
    // and "k=1&j=2" gives 1 for k. Pairs without "=" are skipped.
    explicit PairIndex(std::string_view body) {
        pairs_.reserve(static_cast<std::size_t>(std::count(body.begin(), body.end(), '&')) + 1);
        std::string_view firstKey;
        std::string_view firstValue;
        bool first = true;
        std::size_t at = 0;
        // The bound includes body.size() so that an empty body or a trailing "&" yields one last
        // empty pair, which is then skipped; the next step moves past the end and stops the loop.
        while (at <= body.size()) {
            std::size_t end = body.find('&', at);
            if (end == std::string_view::npos) end = body.size();
            const std::string_view pair = body.substr(at, end - at);
            const std::size_t equals = pair.find('=');
            if (equals != std::string_view::npos) {
                const std::string_view key = pair.substr(0, equals);
                const std::string_view value = pair.substr(equals + 1);
                if (first) {
                    firstKey = key;
                    firstValue = value;
                } else {
                    pairs_.emplace(key, value);
                }
            }
            first = false;
            at = end + 1;
        }
        if (!firstKey.empty()) pairs_.emplace(firstKey, firstValue);
    }

    // The unescaped value of a key that needs no escape, or none.
    std::optional<std::string> Get(std::string_view key) const {
        const auto found = pairs_.find(key);
        if (found == pairs_.end()) return std::nullopt;
        // The buffer has the length of the escaped value, since unescaping only shortens it; the
        // second resize cuts it to the bytes written.
        std::string value(found->second.size(), '\0');
        value.resize(UnescapePair(found->second.data(), found->second.size(), value.data()));
        return value;
    }

private:
    std::unordered_map<std::string_view, std::string_view> pairs_;
};

// Gives at least one field: "" becomes one empty field and "a,,b" becomes three. The fields are
// views, so text must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = text.find(separator, at);
        if (end == std::string_view::npos) {
            fields.push_back(text.substr(at));
            return fields;
        }
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
}

// Both limits are inclusive and must fit an int, because the cast at the end does not check.
std::optional<int> WholeNumber(std::string_view text, long long minimum, long long maximum) {
    const std::optional<long long> value = ParseWholeDecimal(text);
    if (!value || *value < minimum || *value > maximum) return std::nullopt;
    return static_cast<int>(*value);
}

// The bytes of a cell that holds the reference of its own position, "_BLOB_<row>_<column>",
// with both pairs of the byte value in the body; none for any other cell.
std::optional<std::string> CellBytes(const PairIndex& pairs, const std::string& cell, int row, int column) {
    if (cell.compare(0, kBlobPrefix.size(), kBlobPrefix) != 0) return std::nullopt;
    if (cell != std::string(kBlobPrefix) + std::to_string(row) + "_" + std::to_string(column)) return std::nullopt;
    // For row 3, column 2 the cell "_BLOB_3_2" needs a pair "_BLOB_3_2" with the value
    // "_BASE64__BLOB_3_2", and a pair of that second name with the Base64 text. If either is
    // absent or the text does not decode, the cell stays plain text and the table is still
    // accepted.
    const std::string reference = std::string(kBase64Prefix) + cell;
    const std::optional<std::string> value = pairs.Get(cell);
    if (!value || *value != reference) return std::nullopt;
    const std::optional<std::string> text = pairs.Get(reference);
    if (!text) return std::nullopt;
    // Four Base64 characters give three bytes; the 4 extra bytes leave room for a group cut short
    // by the rounding down. Eight characters get 10 bytes for at most 6 decoded.
    std::string bytes(text->size() / 4 * 3 + 4, '\0');
    int count = 0;
    if (!Base64DecodeBuffer(text->data(), static_cast<int>(text->size()), bytes.data(), &count)) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

// Appends one row to the table, or leaves the table as it was and sets *error. An empty row text
// still makes one empty cell. The row number is the one from the key, not the index in table.rows,
// as byte references are written with it.
bool ReadRow(const PairIndex& pairs, const std::string& rowText, int row, RequestTable& table, std::string* error) {
    const std::vector<std::string_view> fields = Split(rowText, ',');
    if (fields.size() > static_cast<std::size_t>(table.columnCount)) {
        *error = "row " + std::to_string(row) + " has " + std::to_string(fields.size()) + " fields for " +
                 std::to_string(table.columnCount) + " columns";
        return false;
    }
    std::vector<TableCell> cells(fields.size());
    for (std::size_t c = 0; c < fields.size(); ++c) {
        std::string& value = cells[c].value;
        value.resize(fields[c].size());
        // Cells are unescaped only after the split, so a comma that unescaping brings out stays
        // inside its cell. The pair's own escapes were already removed by PairIndex::Get.
        value.resize(UnescapeCell(fields[c].data(), fields[c].size(), value.data()));
        if (std::optional<std::string> bytes = CellBytes(pairs, value, row, static_cast<int>(c) + 1)) {
            value = std::move(*bytes);
            cells[c].isBytes = true;
        }
    }
    table.rows.push_back(std::move(cells));
    return true;
}

std::optional<RequestTable> ReadTable(const PairIndex& pairs, int number, const std::string& header,
                                      std::size_t* cellCount, std::string* error) {
    const std::string which = "table " + std::to_string(number);
    const std::vector<std::string_view> fields = Split(header, ';');
    if (fields.size() != 4) {
        *error = which + ": the header needs name;columns;names;first row";
        return std::nullopt;
    }
    RequestTable table;
    table.name = std::string(fields[0]);
    table.columnNames = std::string(fields[2]);
    const std::optional<int> columns = WholeNumber(fields[1], 1, kLargestTableColumnCount);
    const std::optional<int> firstRow = WholeNumber(fields[3], 0, 1000000000);
    if (!columns || !firstRow) {
        *error = which + ": column count 1 to " + std::to_string(kLargestTableColumnCount) +
                 " and a first row number are needed";
        return std::nullopt;
    }
    table.columnCount = *columns;
    table.firstRow = *firstRow;
    // A table that was never closed (a header written, no row saved) has no end pair:
    // its rows are those present from the first row on.
    const std::optional<std::string> end = pairs.Get("_EORS_" + std::to_string(number));
    // The lower limit of firstRow - 1 lets a closed table be empty: with first row 1, an end pair
    // of 0 is accepted and the loop below does not run.
    const std::optional<int> lastRow = end ? WholeNumber(*end, table.firstRow - 1, 1000000000) : std::nullopt;
    if (end && !lastRow) {
        *error = which + ": the end pair holds no row number from the first row on";
        return std::nullopt;
    }
    // With an end row, each number up to it must be present; without one, the first missing number
    // ends the table. Row keys carry no table number, so tables in one body are told apart by
    // their row ranges alone.
    for (int row = table.firstRow; !lastRow || row <= *lastRow; ++row) {
        const std::optional<std::string> rowText = pairs.Get("_" + std::to_string(row));
        if (!rowText && !lastRow) break;
        if (!rowText) {
            *error = which + ": row " + std::to_string(row) + " is missing";
            return std::nullopt;
        }
        if (!ReadRow(pairs, *rowText, row, table, error)) return std::nullopt;
        *cellCount += table.rows.back().size();
        // Checked after each row, so the excess is at most one row. As a row has at least one
        // cell, this also bounds the number of rows, whatever the end pair says.
        if (*cellCount > kLargestTableCellCount) {
            *error = "more than " + std::to_string(kLargestTableCellCount) + " cells";
            return std::nullopt;
        }
    }
    return table;
}

bool ReadTableList(const std::string& text, std::vector<TableListEntry>& list, std::string* error) {
    std::vector<std::string_view> entries = Split(text, ';');
    // Drops the empty field after a closing ";", so "3:10;2:5;" gives two entries and an empty
    // text none. An empty entry elsewhere is refused below.
    if (!entries.empty() && entries.back().empty()) entries.pop_back();
    for (const std::string_view entry : entries) {
        const std::vector<std::string_view> counts = Split(entry, ':');
        const std::optional<int> columns = counts.size() == 2 ? WholeNumber(counts[0], 0, 1000000000) : std::nullopt;
        const std::optional<int> rows = counts.size() == 2 ? WholeNumber(counts[1], 0, 1000000000) : std::nullopt;
        if (!columns || !rows) {
            *error = "_TL entry '" + std::string(entry) + "' is not columns:rows";
            return false;
        }
        list.push_back({*columns, *rows});
    }
    return true;
}

}  // namespace

std::optional<RequestTables> ReadRequestTables(std::string_view body, std::string* error) {
    const PairIndex pairs(body);
    RequestTables result;
    std::size_t cellCount = 0;
    for (int number = 1; number <= kLargestTableCount; ++number) {
        const std::optional<std::string> header = pairs.Get("_RS_" + std::to_string(number));
        // Table numbers must run without a gap: after "_RS_1" and "_RS_3" only the first table is
        // read.
        if (!header) break;
        std::optional<RequestTable> table = ReadTable(pairs, number, *header, &cellCount, error);
        if (!table) return std::nullopt;
        result.tables.push_back(std::move(*table));
    }
    struct TrailerNumber {
        const char* key;
        std::optional<int>* value;
    };
    // Each entry points at the result field it fills, so one loop serves both keys. An absent key
    // leaves its field without a value, while one that is present must parse.
    for (const TrailerNumber& number : {TrailerNumber{"_RC", &result.lastRow}, {"_CC", &result.lastColumnCount}}) {
        const std::optional<std::string> text = pairs.Get(number.key);
        if (!text) continue;
        *number.value = WholeNumber(*text, -1000000000, 1000000000);
        if (!*number.value) {
            *error = std::string(number.key) + " is not a number";
            return std::nullopt;
        }
    }
    if (const std::optional<std::string> list = pairs.Get("_TL")) {
        if (!ReadTableList(*list, result.tableList, error)) return std::nullopt;
    }
    return result;
}

}  // namespace terv::server
