// Answer result sets: opening them one after the other, moving a cursor over their
// rows (fetching a further package of the answer when a row or header is not in the
// one at hand), handing out cells as text or bytes, names and counts. Called by the
// client object over its table state, request buffer and value buffer; never copies
// the body, never writes past a bound, and does I/O only through AnswerPackages.
#pragma once

#include "codes/LibraryCodes.h"

#include "body/RequestBuffer.h"
#include "body/TableState.h"
#include "body/ValueBuffer.h"

namespace terv {

// Results of the result-set operations.
enum ResultSetResult : int {
    kResultOk = 0,
    kNoResultSet = kOpenNoResultSet,             // opening: none of the next number in a complete answer
    kOpenReceiveFailed = kOpenReplyFailed,       // opening: the next package could not be received
    kOpenColumnsFailed = kOpenSlotsFailed,       // opening: the column slots cannot be set up
    kOpenBadHeader = kOpenHeaderUnusable,        // opening: a header without its four fields or with no
                                                 // usable column count (below 1 or above kMaxColumns)
    kNoFurtherRow = kFetchNoRow,                 // fetching: past the last row, or none open
    kFetchReceiveFailed = kFetchFailed,          // fetching: the next package could not be received
    kCellCannotGrow = kFetchCellCannotGrow,      // fetching: a cell's text cannot grow
    kScrollOutside = kFetchNoRow,                // scrolling: target outside the result set
    kScrollBadOrientation = kFetchFailed,        // scrolling: orientation not among 1 to 6
    kScrollRowMissing = kFetchRowNotInBody,      // scrolling: the target row is not in the body
    kScrollIncomplete = kFetchAnswerIncomplete,  // scrolling: further packages are pending
    kColumnNoDestination = kColumnNotAvailable,  // RsGetCol
    kBadColumn = kColumnBadColumn,               // RsGetCol, RsGetVal
    kColumnNotFound = kColumnNotAvailable,       // by name
    kMissingOutput = kColumnOutputMissing,       // an out argument absent
    kValueNoMemory = kColumnNoMemory,            // RsGetVal: the value buffer cannot grow
    kEndNotSeen = kColumnNotAvailable,           // RsGetRowNum
    kNamesDoNotFit = kColumnOutputMissing,       // RsGetColNames
    kNameCut = kColumnCut,                       // RsGetCursorName, RsGetColName: the name is longer than the size
    kNoSuchTable = kColumnNotAvailable,          // RsGetTableColNum, RsGetTableRowNum
    kEntryIncomplete = kColumnNoField,
    kNoTableList = kColumnNoTableList,
    kCloseReceiveFailed = kColumnNotAvailable,  // RsClose
};

// Fetch orientations of scrolling (ODBC's numbering).
enum FetchOrientation { kFetchNext = 1, kFetchFirst, kFetchLast, kFetchPrior, kFetchAbsolute, kFetchRelative };

// What the reader needs of the answer it reads: whether the package in the body is
// the last one, and the next package, which replaces the body.
class AnswerPackages {
public:
    virtual ~AnswerPackages() = default;
    virtual bool Complete() const = 0;
    // 0, or the code of the failed receive.
    virtual int ReceiveNext() = 0;
};

// Invariants: the cursor stands before, on or after a row of the result set opened
// last; the row search starts at the hint, so that reading a package row by row
// costs one pass over it; cells reuse their allocation row after row.
class ResultSets {
public:
    ResultSets(TableState& state, const RequestBuffer& body, ValueBuffer& values, AnswerPackages& packages)
        : state_(state), body_(body), values_(values), packages_(packages) {}

    int Open();
    int More();
    int NumResultCols(int* columns);
    int FetchRow();
    int FetchRowScroll(int orientation, int offset);
    int GetCol(int column, char* destination);
    int GetColByName(const char* column, char* destination);
    int GetVal(int column, char** data, int* length);
    int GetValByName(const char* column, char** data, int* length);
    int GetColNum(int* columns) const;
    int GetRowNum(int* rows) const;
    int GetColNames(char* destination, int size) const;
    // Field n of the column names: trimmed of blanks and tabs, or as the header has it.
    int GetColName(int column, char* destination, int size, bool trimmed) const;
    int GetCursorName(char* destination, int size) const;
    int GetTableColNum(int table, int* columns) const { return TableListCount(table, 1, columns); }
    int GetTableRowNum(int table, int* rows) const { return TableListCount(table, 2, rows); }
    int Close();

private:
    int OpenNext();
    // Reads the end pair of the current result set into the last row number.
    void ReadEnd();
    // Row n into the row text, its cells unescaped: 0, or 100 cut to the row text (both
    // found); 1 not in the body.
    int FindRow(int row);
    // The row's cells into the column slots: split from the row text, or, when FindRow
    // read them straight into the slots, only their lengths set.
    int SplitRow();
    int TableListCount(int table, int field, int* count) const;

    TableState& state_;
    const RequestBuffer& body_;
    ValueBuffer& values_;
    AnswerPackages& packages_;
};

}  // namespace terv
