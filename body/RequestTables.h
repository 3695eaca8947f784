// Request tables: the operations that lay named tables of rows into the request body
// (header, row pairs, byte cells, end pair) and the trailer that the finishing step of
// a call appends. Called by the client object over its table state and request
// buffer; does no I/O and never writes past a bound (a cell that does not fit into a
// row is left out of it).
#pragma once

#include "body/RequestBuffer.h"
#include "body/TableState.h"
#include "codes/LibraryCodes.h"

namespace terv {

// The request-table operations' results, named by what each operation means by them;
// the numbers and their texts are the table codes of codes/LibraryCodes.h.
enum TableOperationResult : int {
    // RsCreate, RsNewTable
    kTableBadArgument = kTableRefused,            // column count below 1 or above kMaxColumns, names or name absent,
                                                  // name over 32 characters or holding ";" or names holding ";"
    kTableColumnsFailed = kTableBadColumn,        // slots cannot be set up, or names over 8191 characters
    kTableHeaderFailed = kTableHeaderNotWritten,  // the header pair cannot be written (the buffer cannot grow)
    kTableListFull = kTableListHasNoRoom,  // the table list could not take the new table's entry: no table opened
    // RsSetCol and the cell setters
    kCellValueAbsent = kTableRefused,
    kCellBadColumn = kTableBadColumn,
    kCellNoMemory = kTableCellCannotGrow,
    kNoSuchColumn = kTableRefused,
    kCellDataAbsent = kTableDataMissing,
    kCellReferenceFailed = kTableReferenceFailed,
    // RsSaveRow
    kRowBufferFull = kTableRefused,
};

// Invariants: the header of table t names the row after the last row of table t - 1
// as its first; a row pair is appended whole or not at all; the request buffer keeps
// its reserve after every row so that the trailer fits.
class RequestTables {
public:
    // `replyComplete` is the client object's reply-complete flag: opening a table sets it.
    RequestTables(TableState& state, RequestBuffer& body, int& replyComplete)
        : state_(state), body_(body), replyComplete_(replyComplete) {}

    int Create(const char* name, int columnCount, const char* columnNames);
    int NewTable(const char* name, int columnCount, const char* columnNames);
    int AddRow();
    int SetCol(int column, const char* value);
    int SetColByName(const char* column, const char* value);
    int SetVal(int column, const void* data, int length);
    int SetValByName(const char* column, const void* data, int length);
    int SaveRow();

    // Writes the current table's end pair and its table-list entry.
    void CloseTable();
    // The trailer of a request with rows: closes the current table, appends
    // "&_RC=..&_CC=..[&_TL=..]" and clears the table state. false, nothing done, when
    // no row was added.
    bool AppendTrailer();

private:
    // The slot of a column name (exact, case-sensitive), or -1.
    int FindColumn(const char* column) const;

    TableState& state_;
    RequestBuffer& body_;
    int& replyComplete_;
};

}  // namespace terv
