/*
 * Tells whether a table key is certainly new, from a short note of earlier keys rather than a
 * search. FirstOfItsKey picks the note by the key's prefix, compares the numbers behind it with
 * the highest noted, and records the key when it answers true. A false answer means only that
 * newness cannot be shown; while unknown_ is set, no key gets true.
 */
#include "body/TableKeys.h"

#include <algorithm>
#include <charconv>

namespace terv {
namespace {

constexpr std::string_view kCellPrefix = "_BLOB_";
constexpr std::string_view kReferencePrefix = "_BASE64__BLOB_";
constexpr std::string_view kHeaderPrefix = "_RS_";
constexpr std::string_view kEndPrefix = "_EORS_";

// Reads one decimal written as "%d" writes it (no sign but "-", no leading zero);
// false for any other text.
bool ReadDecimal(std::string_view text, int* number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    // Writing the number back exposes other spellings: "007" reads as 7 but prints as "7" and is
    // refused.
    char written[16];
    const auto printed = std::to_chars(written, written + sizeof written, *number);
    return std::string_view(written, static_cast<std::size_t>(printed.ptr - written)) == text;
}

// "<row>_<column>" as the tables write it.
bool ReadRowAndColumn(std::string_view numbers, int* row, int* column) {
    // Starts at 1 so that the row has at least one character.
    const std::size_t separator = numbers.find('_', 1);
    if (separator == std::string_view::npos) return false;
    return ReadDecimal(numbers.substr(0, separator), row) && ReadDecimal(numbers.substr(separator + 1), column);
}

}  // namespace

bool TableKeys::FirstOfItsKey(std::string_view key) {
    WrittenTables* tables = nullptr;
    if (key.substr(0, kHeaderPrefix.size()) == kHeaderPrefix) {
        tables = &headerKeys_;
        key.remove_prefix(kHeaderPrefix.size());
    } else if (key.substr(0, kEndPrefix.size()) == kEndPrefix) {
        tables = &endKeys_;
        key.remove_prefix(kEndPrefix.size());
    }
    if (tables != nullptr) {
        int table = 0;
        // Relies on rising numbers: after table 5, table 7 is new, but a later 6 is not vouched
        // for.
        if (unknown_ || !ReadDecimal(key, &table) || table <= tables->highestTable) return false;
        tables->highestTable = table;
        return true;
    }
    Written* written = nullptr;
    std::string_view numbers;
    if (key.substr(0, kCellPrefix.size()) == kCellPrefix) {
        written = &cellKeys_;
        numbers = key.substr(kCellPrefix.size());
    } else if (key.substr(0, kReferencePrefix.size()) == kReferencePrefix) {
        written = &referenceKeys_;
        numbers = key.substr(kReferencePrefix.size());
    } else {
        return false;
    }
    int row = 0, column = 0;
    if (unknown_ || !ReadRowAndColumn(numbers, &row, &column)) return false;
    if (row > written->highestRow) {
        written->highestRow = row;
        // Only the highest row's columns are kept: after 3_1 and 3_2, 4_1 is new, and 3_5 then
        // gets false.
        written->columns.assign(1, column);
        written->columnsFull = false;
        return true;
    }
    if (row < written->highestRow || written->columnsFull) return false;
    if (std::find(written->columns.begin(), written->columns.end(), column) != written->columns.end()) return false;
    if (written->columns.size() == kColumnsNoted) {
        // This column goes unnoted and could repeat unseen, so the row gets no further true.
        written->columnsFull = true;
        return false;
    }
    written->columns.push_back(column);
    return true;
}

void TableKeys::Forget() {
    cellKeys_ = Written{};
    referenceKeys_ = Written{};
    headerKeys_ = WrittenTables{};
    endKeys_ = WrittenTables{};
    unknown_ = false;
}

}  // namespace terv
