#include "body/RequestTables.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "body/TextRoutines.h"

namespace terv {
namespace {

constexpr std::size_t kTrailerSize = 3271;
constexpr int kNameSize = 32;
// "&_", a row number, "=" and a row whose every character is written as five: the
// longest row pair.
constexpr std::size_t kRowPairSize = 16 + 5 * TableState::kRowTextSize;
// The longest table-list entry: two ints of 11 characters, ":" and ";".
constexpr std::size_t kLargestEntry = 24;

}  // namespace

int RequestTables::Create(const char* name, int columnCount, const char* columnNames) {
    state_.Clear();
    return NewTable(name, columnCount, columnNames);
}

int RequestTables::NewTable(const char* name, int columnCount, const char* columnNames) {
    // A name that the cursor name cannot hold, or a ";" that would shift the header's
    // fields, is refused before anything changes.
    if (name != nullptr && (std::strlen(name) > kNameSize || std::strchr(name, ';') != nullptr))
        return kTableBadArgument;
    if (columnNames != nullptr && std::strchr(columnNames, ';') != nullptr) return kTableBadArgument;
    if (columnCount > TableState::kMaxColumns) return kTableBadArgument;
    CloseTable();
    if (columnCount < 1 || columnNames == nullptr || name == nullptr) return kTableBadArgument;
    // Every open table's entry is sure to fit into the table list when it is closed.
    if (state_.tableListLength + kLargestEntry > static_cast<std::size_t>(TableState::kTableListSize))
        return kTableListFull;

    const int firstRow = state_.currentRow + 1;
    std::string header = name;
    header += ';' + std::to_string(columnCount) + ';' + columnNames + ';' + std::to_string(firstRow);
    if (header.size() > static_cast<std::size_t>(TableState::kHeaderSize)) header.resize(TableState::kHeaderSize);
    replyComplete_ = 1;
    if (body_.SetValue(TableKey("_RS_%d", state_.tableCount + 1).c_str(), header.c_str()) != kGetValueOk)
        return kTableHeaderFailed;

    ++state_.tableCount;
    state_.tableOpen = true;
    state_.columnCount = columnCount;
    state_.firstRow = firstRow;
    state_.cursorName.Set(name);
    if (SetUpColumnSlots(state_, columnCount, columnNames) != 0) return kTableColumnsFailed;
    if (std::strlen(columnNames) > static_cast<std::size_t>(TableState::kNamesTextSize)) return kTableColumnsFailed;
    std::memcpy(state_.columnNames.data(), columnNames, std::strlen(columnNames) + 1);
    StripChars(state_.columnNames.data(), " \t\r\n");
    return kTableOk;
}

int RequestTables::AddRow() {
    ++state_.currentRow;
    state_.lastRow = state_.currentRow;
    state_.rowText[0] = '\0';
    state_.rowTextLength = 0;
    return kTableOk;
}

int RequestTables::SetCol(int column, const char* value) {
    if (value == nullptr) return kCellValueAbsent;
    if (column < 1 || column > state_.columnCount || static_cast<std::size_t>(column) > state_.slots.size())
        return kCellBadColumn;
    ColumnSlot& slot = state_.slots[static_cast<std::size_t>(column - 1)];
    const std::size_t length = std::strlen(value);
    if (!slot.Reserve(length)) {
        slot.Empty();
        return kCellNoMemory;
    }
    std::memcpy(slot.Data(), value, length);
    slot.SetLength(length);
    return kTableOk;
}

int RequestTables::FindColumn(const char* column) const {
    if (column == nullptr || *column == '\0') return -1;
    return state_.ColumnIndex(column);
}

int RequestTables::SetColByName(const char* column, const char* value) {
    const int index = FindColumn(column);
    if (index < 0) return kNoSuchColumn;
    SetCol(index + 1, value);
    return kTableOk;
}

int RequestTables::SetVal(int column, const void* data, int length) {
    if (data == nullptr) return kCellDataAbsent;
    if (length <= 0) return SetCol(column, static_cast<const char*>(data));
    const std::string reference = TableKey("_BLOB_%d_%d", state_.currentRow, column);
    if (SetCol(column, reference.c_str()) != kTableOk) return kCellReferenceFailed;
    return body_.SetVal(reference.c_str(), data, length);
}

int RequestTables::SetValByName(const char* column, const void* data, int length) {
    const int index = FindColumn(column);
    if (index < 0) return kNoSuchColumn;
    return SetVal(index + 1, data, length);
}

int RequestTables::SaveRow() {
    // The row pair "&_<row>=" and the row text pair-escaped, written from the cells
    // straight into the body in one pass. The row text is the cells cell-escaped and
    // joined by ","; a cell that would bring it to kRowTextSize characters is left out,
    // with every cell after it. Only its length is kept: nothing reads a request row back.
    // The escape of a cell may write kCellPadding bytes past its text.
    std::size_t longest = 16 + kCellPadding;
    for (const ColumnSlot& slot : state_.slots) longest += 5 * (slot.Length() + 1);
    char* const start = body_.AppendRoom(std::min(longest, kRowPairSize));
    if (start == nullptr) return kRowBufferFull;
    start[0] = '&';
    start[1] = '_';
    char* write = std::to_chars(start + 2, start + 16, state_.currentRow).ptr;
    *write++ = '=';
    std::size_t length = 0;
    const std::size_t bound = static_cast<std::size_t>(TableState::kRowTextSize);
    for (const ColumnSlot& slot : state_.slots) {
        // The "," before the cell counts; a cell that fits even if every character is
        // escaped is escaped without measuring.
        const std::size_t before = length + (slot.index > 0 ? 1 : 0);
        const bool surelyFits = before + 3 * slot.Length() < bound;
        if (!surelyFits && before + EscapedCellLength(slot.Value(), slot.Length()) >= bound) break;
        if (slot.index > 0) *write++ = ',';
        length = before;
        std::size_t cellLength = 0;
        write += EscapeCellInPair(slot.Value(), slot.Length(), write, &cellLength);
        length += cellLength;
    }
    state_.rowTextLength = length;
    body_.Appended(static_cast<std::size_t>(write - start));
    return kTableOk;
}

void RequestTables::CloseTable() {
    if (state_.tableCount == 0 || !state_.tableOpen) return;
    state_.tableOpen = false;
    body_.SetValue(TableKey("_EORS_%d", state_.tableCount).c_str(), std::to_string(state_.currentRow).c_str());
    char entry[32];
    const int entryLength =
        std::snprintf(entry, sizeof entry, "%d:%d;", state_.columnCount, state_.currentRow - state_.firstRow + 1);
    const std::size_t size = static_cast<std::size_t>(entryLength);
    assert(state_.tableListLength + size <= static_cast<std::size_t>(TableState::kTableListSize));
    if (state_.tableListLength + size > static_cast<std::size_t>(TableState::kTableListSize)) return;
    std::memcpy(state_.tableList.data() + state_.tableListLength, entry, size + 1);
    state_.tableListLength += size;
}

bool RequestTables::AppendTrailer() {
    if (state_.currentRow <= 0) return false;
    CloseTable();
    char trailer[kTrailerSize + 2] = "&";
    char* pairs = trailer + 1;
    PutPair("_RC", std::to_string(state_.currentRow).c_str(), pairs, kTrailerSize + 1, true);
    PutPair("_CC", std::to_string(state_.columnCount).c_str(), pairs, kTrailerSize + 1, true);
    if (state_.tableListLength > 0) PutPair("_TL", state_.tableList.data(), pairs, kTrailerSize + 1, true);
    const std::string_view text(trailer);
    // The writers keep the reserve that holds the trailer; a body replaced whole since
    // (SetCommArea) may lack it, and then the buffer grows rather than drop the trailer.
    if (!body_.Append(text)) {
        body_.Reserve(static_cast<std::size_t>(body_.Length()) + text.size() + 1);
        body_.Append(text);
    }
    state_.Clear();
    return true;
}

}  // namespace terv
