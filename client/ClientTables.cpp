// The client object's request-table and result-set operations: each forwards to the
// unit of body/ over the object's table state, request buffer and value buffer.
#include "client/ClientObject.h"

// The tag is copied first because the request being finished still has to carry it after the
// member is cleared. It is cleared only when AppendTrailer returns true; otherwise it stays set
// for later requests.
terv::FixedText<33> CTERVCliBase::FinishRequest() {
    const terv::FixedText<33> callTag = callTag_;
    if (Tables().AppendTrailer()) callTag_.Clear();
    return callTag;
}

// Tables() builds a RequestTables for this one call. What must last from RsCreate through the
// column and row calls is held in the client object's own members, not in that helper.
int CTERVCliBase::RsCreate(const char* table, int columns, const char* columnNames) {
    return Tables().Create(table, columns, columnNames);
}

int CTERVCliBase::RsNewTable(const char* table, int columns, const char* columnNames) {
    return Tables().NewTable(table, columns, columnNames);
}

int CTERVCliBase::RsAddRow() { return Tables().AddRow(); }

int CTERVCliBase::RsSetCol(int column, const char* value) { return Tables().SetCol(column, value); }

int CTERVCliBase::RsSetColByName(const char* column, const char* value) { return Tables().SetColByName(column, value); }

int CTERVCliBase::RsSetVal(int column, const void* data, int length) { return Tables().SetVal(column, data, length); }

int CTERVCliBase::RsSetValByName(const char* column, const void* data, int length) {
    return Tables().SetValByName(column, data, length);
}

int CTERVCliBase::RsSaveRow() { return Tables().SaveRow(); }

// Reader() works on the same tables_ member as Tables(), so building a request table and reading
// an answer share one state. It also gets answerPackages_, whose ReceiveNext runs ReplyReceive, so
// a reading operation can lead to an exchange that refills the request buffer and can return that
// exchange's code.
int CTERVCliBase::RsOpen() { return Reader().Open(); }

int CTERVCliBase::RsMore() { return Reader().More(); }

int CTERVCliBase::SQLNumResultCols(int* columns) { return Reader().NumResultCols(columns); }

int CTERVCliBase::RsFetchRow() { return Reader().FetchRow(); }

int CTERVCliBase::RsFetchRowScroll(int orientation, int offset) { return Reader().FetchRowScroll(orientation, offset); }

int CTERVCliBase::RsGetCol(int column, char* buffer) { return Reader().GetCol(column, buffer); }

int CTERVCliBase::RsGetColByName(const char* column, char* buffer) { return Reader().GetColByName(column, buffer); }

int CTERVCliBase::RsGetVal(int column, char** data, int* length) { return Reader().GetVal(column, data, length); }

int CTERVCliBase::RsGetValByName(const char* column, char** data, int* length) {
    return Reader().GetValByName(column, data, length);
}

int CTERVCliBase::RsGetColNum(int* columns) { return Reader().GetColNum(columns); }

int CTERVCliBase::RsGetRowNum(int* rows) { return Reader().GetRowNum(rows); }

int CTERVCliBase::RsGetColNames(char* buffer, int size) { return Reader().GetColNames(buffer, size); }

// Calls the same reader function as SQLGetColName, but with true as the last argument where that
// one passes false, so the two are not interchangeable.
int CTERVCliBase::RsGetColName(int column, char* buffer, int size) {
    return Reader().GetColName(column, buffer, size, true);
}

int CTERVCliBase::SQLGetColName(int column, char* buffer, int size) {
    return Reader().GetColName(column, buffer, size, false);
}

int CTERVCliBase::RsGetCursorName(char* buffer, int size) { return Reader().GetCursorName(buffer, size); }

int CTERVCliBase::RsGetTableColNum(int table, int* columns) { return Reader().GetTableColNum(table, columns); }

int CTERVCliBase::RsGetTableRowNum(int table, int* rows) { return Reader().GetTableRowNum(table, rows); }

int CTERVCliBase::RsClose() { return Reader().Close(); }
