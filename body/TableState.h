// The table state of a client object, shared by the request tables it builds and the
// answer result sets it reads: row numbers, the current table's columns with their
// cell slots, the row scratch, the table list and the row-search hint. Plain data
// owned by the client object; RequestTables and ResultSets are the only writers. No
// field ever holds more than its bound; no operation here does I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "body/TextRoutines.h"
#include "util/FixedText.h"

namespace terv {

// One cell of the row being built or read: a growable text that keeps its allocation
// from row to row and grows only when a value outgrows it. Once set or split, a value is
// followed by kPadding NUL bytes (its terminator among them), so that the cell escape can
// read it sixteen bytes at a time; a row read straight into the slots holds its cells
// there before SplitRow sets their lengths.
class ColumnSlot {
public:
    static constexpr std::size_t kInitialCapacity = 256;
    static constexpr std::size_t kPadding = kCellPadding;

    ColumnSlot() = default;
    ColumnSlot(ColumnSlot&&) = default;
    ColumnSlot& operator=(ColumnSlot&&) = default;

    // Allocates the empty value of kInitialCapacity characters; false when it cannot.
    bool Allocate() { return Reserve(kInitialCapacity - 1); }
    // Makes room for a value of `length` characters and its padding, keeping nothing of
    // the value; false (value untouched) when it cannot.
    bool Reserve(std::size_t length) {
        if (value_ && length < capacity_) return true;
        if (length > SIZE_MAX - kPadding) return false;
        char* grown = static_cast<char*>(std::malloc(length + kPadding));
        if (grown == nullptr) return false;
        value_.reset(grown);
        capacity_ = length + 1;
        SetLength(0);
        return true;
    }
    void Empty() {
        if (value_) SetLength(0);
    }
    // Where a writer puts a value of at most the reserved length; it then tells the
    // length with SetLength, which writes the padding after it.
    char* Data() { return value_.get(); }
    void SetLength(std::size_t length) {
        std::memset(value_.get() + length, 0, kPadding);
        length_ = length;
    }

    const char* Value() const { return value_ ? value_.get() : kNoValue; }
    std::size_t Length() const { return length_; }
    // Characters the value may hold, its terminator included.
    std::size_t Capacity() const { return capacity_; }

    int index = 0;
    // The column's name, trimmed of blanks and tabs at both ends.
    FixedText<33> name;

private:
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeDeleter> value_;
    // The allocation holds capacity_ - 1 characters and the padding.
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    static constexpr char kNoValue[kPadding] = {};
};

// Invariants: 0 <= firstRow - 1 <= currentRow on an open result set; lastRow is -1
// while a result set's end is not known; columnCount equals slots.size() whenever a
// table or result set is open (columnCount > 0); every text is terminated inside its
// array. Clearing leaves the slots and the hint alone.
struct TableState {
    // Longest row text, header and names text, table list.
    static constexpr int kRowTextSize = 24191;
    static constexpr int kHeaderSize = 8192;
    static constexpr int kNamesTextSize = 8191;
    static constexpr int kTableListSize = 999;
    // Most columns a table or result set may have: a row text cannot hold more cells.
    static constexpr int kMaxColumns = kRowTextSize + 1;

    // Tables opened in this body (answers: result sets opened).
    int tableCount = 0;
    // Row last added (answers: last fetched).
    int currentRow = 0;
    int firstRow = 0;
    int lastRow = 0;
    int columnCount = 0;
    FixedText<33> cursorName;
    // The current table's column names joined by ","; a request's without blanks.
    std::array<char, kHeaderSize + 1> columnNames{};
    std::vector<ColumnSlot> slots;
    // The cells of the row fetched last, unescaped from the pair and cell escapes:
    // straight in the slots' texts when each fitted there (rowCellsInSlots), else in
    // rowText one after the other, each ended by a NUL, before they go into the slots;
    // rowCellLengths holds the lengths of the first rowCellCount cells (at most one a
    // slot), rowCellPlaces where each slot's text takes them. For a row being saved
    // only the length of its row text is kept (rowTextLength).
    std::array<char, kRowTextSize + 1> rowText{};
    std::size_t rowTextLength = 0;
    std::vector<std::size_t> rowCellLengths;
    std::vector<CellPlace> rowCellPlaces;
    std::size_t rowCellCount = 0;
    bool rowCellsInSlots = false;
    // One "%d:%d;" entry (columns, rows) per closed table.
    std::array<char, kTableListSize + 1> tableList{};
    std::size_t tableListLength = 0;
    // The table counted last is still to be closed (its end pair and entry not written).
    bool tableOpen = false;
    // Offset in the body of the "&" that ended the row found last.
    std::size_t rowSearchHint = 0;

    void Clear() {
        tableCount = currentRow = firstRow = lastRow = columnCount = 0;
        cursorName.Clear();
        columnNames[0] = '\0';
        rowText[0] = '\0';
        rowTextLength = 0;
        tableList[0] = '\0';
        tableListLength = 0;
        tableOpen = false;
    }

    std::string_view ColumnNames() const { return columnNames.data(); }
    // The index of the first slot of that name (exact, case-sensitive), or -1.
    int ColumnIndex(const char* name) const {
        if (name == nullptr) return -1;
        for (const ColumnSlot& slot : slots)
            if (slot.name.View() == name) return slot.index;
        return -1;
    }
    std::string_view TableList() const { return {tableList.data(), tableListLength}; }
};

// Sets up `count` slots named by the fields of `names` split at ",": each trimmed of
// blanks and tabs, at most 32 characters, an empty name for a missing field. The old
// slots go first. 0; 1 count below 1 or names absent; 2 no memory for the slots; 3 no
// memory for a value (no slot is left).
int SetUpColumnSlots(TableState& state, int count, const char* names);

// A reserved key of the tables: the format ("_RS_%d", "_BLOB_%d_%d") with its numbers.
std::string TableKey(const char* format, int first, int second = 0);

}  // namespace terv
