/*
 * Reads result sets out of an answer body: opening finds the header pair of the next number,
 * fetching finds a row's pair and spreads its cells over the column slots, and the getters copy
 * from those slots. Progress lives in the shared table state, so a result set must be open before
 * rows are fetched, and FindRow must run before SplitRow, which relies on the cell lengths it
 * leaves. When a header or row is not in the body, the next package replaces the body and the
 * search is repeated until the answer is complete. Scrolling receives nothing and needs a complete
 * answer.
 */
#include "body/ResultSets.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "body/TextRoutines.h"

namespace terv {
namespace {

constexpr int kNumberFieldSize = 10;
constexpr int kNameSize = 32;
constexpr int kTableListSize = 2048;
constexpr int kEntrySize = 30;
constexpr std::size_t kReferenceSize = 27;
constexpr std::size_t kLeastValueBuffer = 4000;
// FindRow: the row was longer than the row text and is delivered cut.
constexpr int kRowCut = 100;
constexpr int kRowNotFound = 1;

// The leading decimal of a field's first kNumberFieldSize characters.
int NumberField(const char* text, int field, bool* present) {
    // One place more than GetField is told of, so that the terminator fits even behind a field of
    // full size.
    char number[kNumberFieldSize + 1];
    *present = GetField(text, field, number, kNumberFieldSize, ';') >= 0;
    number[kNumberFieldSize] = '\0';
    return LeadingDecimal(number);
}

bool AllDigits(std::string_view text) {
    // The emptiness test is needed because all_of is true for no characters: "_BLOB__2" has an
    // empty row number and must not pass.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "_BLOB_<row>_<column>" with both numbers positive: a cell that names a byte value.
bool IsByteReference(std::string_view value) {
    if (value.size() > kReferenceSize || value.substr(0, 6) != "_BLOB_") return false;
    const std::string_view numbers = value.substr(6);
    const std::size_t separator = numbers.find('_');
    if (separator == std::string_view::npos) return false;
    const std::string_view row = numbers.substr(0, separator);
    std::string_view column = numbers.substr(separator + 1);
    // Text from a further "_" on is ignored: "_BLOB_3_2_x" counts as row 3, column 2.
    column = column.substr(0, column.find('_'));
    return AllDigits(row) && AllDigits(column) && LeadingDecimal(row) > 0 && LeadingDecimal(column) > 0;
}

// Whether `pattern` stands in `text` at `at`: a few characters compared in place, as a
// library comparison of unknown length would cost more than the comparing.
bool StandsAt(std::string_view text, std::size_t at, std::string_view pattern) {
    // `at` must not lie past the end, or the unsigned difference wraps around; FindRow resets its
    // hint before calling for this reason.
    if (text.size() - at < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (text[at + i] != pattern[i]) return false;
    return true;
}

}  // namespace

int ResultSets::Open() {
    state_.Clear();
    int columns = 0;
    // Whatever made the opening fail, a failed receive or a bad header included, comes back as
    // kNoResultSet; More hands on the precise code.
    return NumResultCols(&columns) == kResultOk ? kResultOk : kNoResultSet;
}

int ResultSets::More() { return OpenNext(); }

int ResultSets::NumResultCols(int* columns) {
    if (columns == nullptr) return kMissingOutput;
    // A column count of 0 means that no result set is open, as OpenNext accepts no header with
    // fewer than one column. Asking for the count therefore opens the next result set on demand.
    if (state_.columnCount == 0 && OpenNext() != kResultOk) return kNoResultSet;
    *columns = state_.columnCount;
    return kResultOk;
}

int ResultSets::OpenNext() {
    std::string header(TableState::kHeaderSize + 1, '\0');
    // The table count is raised only after the header has been accepted, so a failed attempt asks
    // for the same number again.
    const std::string key = TableKey("_RS_%d", state_.tableCount + 1);
    while (body_.GetValue(key.c_str(), header.data(), TableState::kHeaderSize) != kGetValueOk) {
        if (packages_.Complete()) return kNoResultSet;
        if (packages_.ReceiveNext() != 0) return kOpenReceiveFailed;
    }
    const char* text = header.c_str();
    bool countPresent = false, firstPresent = false;
    // The header's fields are name, column count, column names and first row:
    // "ORDERS;3;ID,NAME,QTY;5" opens three columns with the first row 5 and puts the cursor on 4.
    const int columns = NumberField(text, 2, &countPresent);
    const int firstRow = NumberField(text, 4, &firstPresent);
    if (!countPresent || !firstPresent || columns < 1 || columns > TableState::kMaxColumns) return kOpenBadHeader;

    // Has to come before ReadEnd, which builds its key from the count.
    ++state_.tableCount;
    state_.tableOpen = false;
    char name[kNameSize + 1];
    GetField(text, 1, name, kNameSize, ';');
    name[kNameSize] = '\0';
    state_.cursorName.Set(name);
    state_.columnCount = columns;
    GetField(text, 3, state_.columnNames.data(), TableState::kHeaderSize, ';');
    state_.columnNames[TableState::kHeaderSize] = '\0';
    state_.firstRow = firstRow;
    // One before the first row, because FetchRow looks for the row after the cursor.
    state_.currentRow = firstRow - 1;
    // ReadEnd leaves the last row alone when the end pair is not in this package, so the previous
    // result set's value has to go first.
    state_.lastRow = -1;
    ReadEnd();
    if (SetUpColumnSlots(state_, columns, state_.columnNames.data()) != 0) return kOpenColumnsFailed;
    return kResultOk;
}

void ResultSets::ReadEnd() {
    char end[kNumberFieldSize + 1];
    // A missing end pair is no error: the result set may go on in a later package, and FetchRow
    // reads again after each receive.
    if (body_.GetValue(TableKey("_EORS_%d", state_.tableCount).c_str(), end, kNumberFieldSize) != kGetValueOk) return;
    // An end before the first row would count rows below zero: such an end is not used.
    const int lastRow = LeadingDecimal(end);
    // With a first row of 5, an end of 4 is accepted and means no rows: the cursor also stands on
    // 4, so the first fetch stops at once. An end of 3 is ignored.
    if (lastRow >= state_.firstRow - 1) state_.lastRow = lastRow;
}

int ResultSets::FindRow(int row) {
    const char* text = body_.Text();
    if (text == nullptr) return kRowNotFound;
    const std::string_view body(text, static_cast<std::size_t>(body_.Length()));
    char pattern[24] = "&_";
    // Row 12 becomes "&_12=". The "&_" in front and the "=" behind keep it from matching within
    // row 112 or 120.
    char* patternEnd = std::to_chars(pattern + 2, pattern + 20, row).ptr;
    *patternEnd++ = '=';
    const std::string_view rowPattern(pattern, static_cast<std::size_t>(patternEnd - pattern));
    // The hint may stem from a longer body that a new package has since replaced.
    if (state_.rowSearchHint >= body.size()) state_.rowSearchHint = 0;
    // Read in order, the row stands right at the hint.
    std::size_t found =
        StandsAt(body, state_.rowSearchHint, rowPattern) ? 0 : FindText(body.substr(state_.rowSearchHint), rowPattern);
    if (found != std::string_view::npos) {
        // The search ran on the part behind the hint; this makes the position count from the start
        // of the body.
        found += state_.rowSearchHint;
    } else {
        // The row may stand before the hint, after scrolling back or in a new package, so the
        // whole body is searched before the row is given up.
        state_.rowSearchHint = 0;
        found = FindText(body, rowPattern);
        if (found == std::string_view::npos) return kRowNotFound;
    }
    const std::size_t valueStart = found + rowPattern.size();
    const std::size_t limit = static_cast<std::size_t>(TableState::kRowTextSize);
    std::size_t valueLength = 0;
    // The cells go straight into the slots' texts; a row with a cell longer than its
    // slot is read into the row text first, and the slots grow to its cells.
    const std::size_t cells = std::min(state_.slots.size(), state_.rowCellLengths.size());
    // One place of each slot is held back for the terminator, which GetCol and GetVal copy along
    // with the cell.
    for (std::size_t i = 0; i < cells; ++i)
        state_.rowCellPlaces[i] = CellPlace{state_.slots[i].Data(), state_.slots[i].Capacity() - 1};
    state_.rowCellsInSlots =
        UnescapeRowCellsInPlace(text + valueStart, body.size() - valueStart, limit, state_.rowCellPlaces.data(),
                                state_.rowCellLengths.data(), cells, &state_.rowCellCount, &valueLength);
    if (state_.rowCellsInSlots) {
        state_.rowText[0] = '\0';
        state_.rowTextLength = 0;
    } else {
        // The first attempt only read the body, so the same value can be unescaped again from its
        // start; cell count, lengths and value length are replaced by this pass.
        state_.rowTextLength =
            UnescapeRowCells(text + valueStart, body.size() - valueStart, limit, state_.rowText.data(),
                             state_.rowCellLengths.data(), cells, &state_.rowCellCount, &valueLength);
    }
    const std::size_t valueEnd = valueStart + valueLength;
    // The end of this value is where the next pair begins, so the following row is normally found
    // there without a search. After the last pair the hint returns to the start.
    state_.rowSearchHint = valueEnd < body.size() ? valueEnd : 0;
    // Both fetching methods test for kRowNotFound alone, so a cut row is handed out like a whole
    // one.
    return valueLength > limit ? kRowCut : kResultOk;
}

int ResultSets::SplitRow() {
    if (state_.rowCellsInSlots) {
        for (std::size_t i = 0; i < state_.slots.size(); ++i) {
            if (i < state_.rowCellCount) {
                state_.slots[i].SetLength(state_.rowCellLengths[i]);
            } else {
                // A row with fewer cells than columns would otherwise show the previous row's text
                // here.
                state_.slots[i].Empty();
            }
        }
        return kResultOk;
    }
    const char* cell = state_.rowText.data();
    bool failed = false;
    for (std::size_t i = 0; i < state_.slots.size(); ++i) {
        ColumnSlot& slot = state_.slots[i];
        if (failed || i >= state_.rowCellCount) {
            slot.Empty();
            continue;
        }
        // A cell that cannot grow is left empty, and so are the cells after it.
        const std::size_t length = state_.rowCellLengths[i];
        if (!slot.Reserve(length)) {
            slot.Empty();
            failed = true;
            continue;
        }
        std::memcpy(slot.Data(), cell, length);
        slot.SetLength(length);
        // Cells lie one behind the other with one character between them: lengths 2, 0 and 3 start
        // at 0, 3 and 4.
        cell += length + 1;
    }
    return failed ? kCellCannotGrow : kResultOk;
}

int ResultSets::FetchRow() {
    if (state_.columnCount == 0) return kNoFurtherRow;
    // The end is tested before the search and before any receive, since a new package would
    // replace a body that may already hold the next result set's header.
    for (;;) {
        state_.rowText[0] = '\0';
        state_.rowTextLength = 0;
        // No row follows the largest row number a header or end pair can state.
        if (state_.currentRow == state_.lastRow || state_.currentRow == INT32_MAX) return kNoFurtherRow;
        if (FindRow(state_.currentRow + 1) != kRowNotFound) break;
        if (packages_.Complete()) return kNoFurtherRow;
        if (packages_.ReceiveNext() != 0) return kFetchReceiveFailed;
        // The new package may bring the end pair, which the test at the top of the next round
        // needs.
        ReadEnd();
    }
    // The cursor moves before the cells are split, so a row reported with kCellCannotGrow counts
    // as fetched and the next call goes on behind it.
    ++state_.currentRow;
    return SplitRow();
}

int ResultSets::FetchRowScroll(int orientation, int offset) {
    state_.rowText[0] = '\0';
    state_.rowTextLength = 0;
    if (!packages_.Complete()) return kScrollIncomplete;
    if (orientation < kFetchNext || orientation > kFetchRelative) return kScrollBadOrientation;
    if (state_.columnCount == 0) return kScrollOutside;
    // Computed in 64 bits, as row plus offset can exceed an int before the range is checked.
    const long long current = state_.currentRow, first = state_.firstRow, last = state_.lastRow;
    long long target = 0;
    switch (orientation) {
    case kFetchNext:
        if (current == last) return kScrollOutside;
        target = current + 1;
        break;
    case kFetchFirst: target = first; break;
    case kFetchLast: target = last; break;
    case kFetchPrior:
        if (current == first) return kScrollOutside;
        target = current - 1;
        break;
    case kFetchAbsolute:
        // Absolute offsets count from 1: with a first row of 5, offset 3 is row 7.
        target = first + offset - 1;
        if (offset < 1 || target > last) return kScrollOutside;
        break;
    default:
        // Offsets may be negative: from row 7, -2 leads to row 5, and 0 reads the current row
        // again.
        target = current + offset;
        if (target < first || target > last) return kScrollOutside;
        break;
    }
    // Row numbers are ints; a target beyond them cannot be a row.
    if (target < INT32_MIN || target > INT32_MAX) return kScrollOutside;
    // The cursor stays on the target even if the row turns out to be missing, and a later relative
    // move counts from there.
    state_.currentRow = static_cast<int>(target);
    if (FindRow(state_.currentRow) == kRowNotFound) return kScrollRowMissing;
    return SplitRow();
}

int ResultSets::GetCol(int column, char* destination) {
    if (destination == nullptr) return kColumnNoDestination;
    *destination = '\0';
    // Slots outlive a cleared table state: only the open result set's columns count.
    if (column < 1 || column > state_.columnCount || static_cast<std::size_t>(column) > state_.slots.size())
        return kBadColumn;
    const ColumnSlot& slot = state_.slots[static_cast<std::size_t>(column - 1)];
    // No size is passed in: the caller's buffer must hold the whole cell and its terminator.
    std::memcpy(destination, slot.Value(), slot.Length() + 1);
    return kResultOk;
}

int ResultSets::GetColByName(const char* column, char* destination) {
    if (destination == nullptr) return kColumnNoDestination;
    const int index = state_.ColumnIndex(column);
    if (index < 0) {
        *destination = '\0';
        return kColumnNotFound;
    }
    // ColumnIndex counts from 0, GetCol from 1.
    return GetCol(index + 1, destination);
}

int ResultSets::GetVal(int column, char** data, int* length) {
    if (data == nullptr || length == nullptr) return kMissingOutput;
    *data = nullptr;
    *length = 0;
    if (column < 1 || column > state_.columnCount || static_cast<std::size_t>(column) > state_.slots.size())
        return kBadColumn;
    const ColumnSlot& slot = state_.slots[static_cast<std::size_t>(column - 1)];
    // The caller gets a pointer into the value buffer, not into the slot, so the next GetVal
    // overwrites what this one returned.
    if (!values_.Resize(std::max(slot.Capacity(), kLeastValueBuffer) + 1)) return kValueNoMemory;
    std::memcpy(values_.Data(), slot.Value(), slot.Length() + 1);
    *data = values_.Data();
    *length = static_cast<int>(slot.Length());
    const std::string_view value(slot.Value(), slot.Length());
    if (!IsByteReference(value)) return kResultOk;
    // The key is copied out: reading the byte value resizes the value buffer.
    const std::string key(value);
    // A cell such as "_BLOB_3_2" only names the value; data and length are replaced by those of
    // the body pair with that key, and its result code is returned as it is.
    return body_.GetVal(key.c_str(), data, length, values_);
}

int ResultSets::GetValByName(const char* column, char** data, int* length) {
    if (data == nullptr || length == nullptr) return kMissingOutput;
    const int index = state_.ColumnIndex(column);
    if (index < 0) {
        *data = nullptr;
        *length = 0;
        return kColumnNotFound;
    }
    return GetVal(index + 1, data, length);
}

int ResultSets::GetColNum(int* columns) const {
    if (columns == nullptr) return kMissingOutput;
    *columns = state_.columnCount;
    return kResultOk;
}

// Both ends count, so rows 5 to 9 are five. The number depends on the end pair having been read,
// by the opening or by a later fetch.
int ResultSets::GetRowNum(int* rows) const {
    if (rows == nullptr) return kMissingOutput;
    if (state_.lastRow <= 0) {
        *rows = -1;
        return kEndNotSeen;
    }
    // A first row below zero and a large end can count more rows than an int holds.
    const long long count = static_cast<long long>(state_.lastRow) - state_.firstRow + 1;
    *rows = static_cast<int>(std::min<long long>(count, INT32_MAX));
    return kResultOk;
}

int ResultSets::GetColNames(char* destination, int size) const {
    if (destination == nullptr || size < 1) return kNamesDoNotFit;
    const std::string_view names = state_.ColumnNames();
    // All or nothing, with the terminator counted: ten characters of names need a size of 11.
    if (names.size() >= static_cast<std::size_t>(size)) {
        *destination = '\0';
        return kNamesDoNotFit;
    }
    std::memcpy(destination, names.data(), names.size() + 1);
    return kResultOk;
}

int ResultSets::GetColName(int column, char* destination, int size, bool trimmed) const {
    if (destination == nullptr) return kColumnNotFound;
    char name[TableState::kHeaderSize + 1];
    // Only the open result set's columns have names.
    if (column < 1 || column > state_.columnCount ||
        GetField(state_.columnNames.data(), column, name, TableState::kHeaderSize, ',') < 0) {
        if (size > 0) *destination = '\0';
        return kColumnNotFound;
    }
    name[TableState::kHeaderSize] = '\0';
    // Done before measuring, so that blanks around a name do not make it too long.
    if (trimmed) Trim(name);
    const std::size_t length = std::strlen(name);
    if (size < 1 || length >= static_cast<std::size_t>(size)) {
        // Cut to the size, without a terminator, as the other cut texts are.
        if (size > 0) std::memcpy(destination, name, static_cast<std::size_t>(size));
        return kNameCut;
    }
    std::memcpy(destination, name, length + 1);
    return kResultOk;
}

int ResultSets::GetCursorName(char* destination, int size) const {
    if (destination == nullptr) return kMissingOutput;
    if (size < 1) return kNameCut;
    const std::string_view name = state_.cursorName.View();
    const std::size_t width = static_cast<std::size_t>(size);
    const std::size_t copied = std::min(name.size(), width);
    std::memcpy(destination, name.data(), copied);
    // The rest of the buffer is zeroed. "CUR1" with size 6 gets two zeros behind it; with size 4
    // it is copied whole but unterminated and reported as kNameCut.
    std::memset(destination + copied, 0, width - copied);
    return name.size() < width ? kResultOk : kNameCut;
}

int ResultSets::TableListCount(int table, int field, int* count) const {
    if (count == nullptr) return kMissingOutput;
    *count = 0;
    std::string list(kTableListSize + 1, '\0');
    if (body_.GetValue("_TL", list.data(), kTableListSize) != kGetValueOk) return kNoTableList;
    char entry[kEntrySize + 1];
    // Entries are parted by ";" and their fields by ":". In "3:120;5:7", table 2 has 5 columns and
    // 7 rows.
    if (GetField(list.c_str(), table, entry, kEntrySize, ';') <= 0) return kNoSuchTable;
    entry[kEntrySize] = '\0';
    char number[kEntrySize + 1];
    if (GetField(entry, field, number, kEntrySize, ':') <= 0) return kEntryIncomplete;
    number[kEntrySize] = '\0';
    // An entry field that is not a number is as good as a missing one.
    const std::string_view digits = number[0] == '-' || number[0] == '+' ? number + 1 : number;
    // A lone sign leaves nothing behind it and is refused here too; the count stays 0.
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return kEntryIncomplete;
    *count = LeadingDecimal(number);
    return kResultOk;
}

int ResultSets::Close() {
    // On the last row nothing more is received; otherwise the pending packages are taken in, each
    // replacing the one before, until the answer is complete.
    if (state_.currentRow == state_.lastRow) return kResultOk;
    while (!packages_.Complete())
        if (packages_.ReceiveNext() != 0) return kCloseReceiveFailed;
    return kResultOk;
}

}  // namespace terv
