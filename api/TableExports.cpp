// The exported request-table and result-set functions: each takes the client object
// from the handle and calls the operation of the same name. No logic lives here.
#include "TERVCli.h"
#include "api/Guard.h"

using terv::WithClient;

extern "C" {

// Starts a request table. The table benchmark shows the order on the underlying tables: create,
// then for each row add it, set its cells and save it.
int TERVCLI_CALL TERVCLI_RsCreate(TERVCLI_HANDLE hHandle, const char* szTable, int nCols, const char* szColNames) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsCreate(szTable, nCols, szColNames); });
}

// A separate client operation with the same arguments as TERVCLI_RsCreate; the two must not be
// merged on the strength of their equal signatures.
int TERVCLI_CALL TERVCLI_RsNewTable(TERVCLI_HANDLE hHandle, const char* szTable, int nCols, const char* szColNames) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsNewTable(szTable, nCols, szColNames); });
}

int TERVCLI_CALL TERVCLI_RsAddRow(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsAddRow(); });
}

// Closes the work on a row begun with TERVCLI_RsAddRow, after its cells have been set.
int TERVCLI_CALL TERVCLI_RsSaveRow(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsSaveRow(); });
}

// The column number is passed on as given, with no shift between counting from 0 and from 1.
int TERVCLI_CALL TERVCLI_RsSetCol(TERVCLI_HANDLE hHandle, int nCol, const char* szValue) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsSetCol(nCol, szValue); });
}

// Has a name of its own because functions with C linkage cannot be overloaded; the C++ wrapper
// offers the same operation also as an overload of RsSetCol.
int TERVCLI_CALL TERVCLI_RsSetColByName(TERVCLI_HANDLE hHandle, const char* szCol, const char* szValue) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsSetColByName(szCol, szValue); });
}

// The byte form of a cell: pointer and length replace the text, so zero bytes can be part of the
// value.
int TERVCLI_CALL TERVCLI_RsSetVal(TERVCLI_HANDLE hHandle, int nCol, const void* pData, int nLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsSetVal(nCol, pData, nLen); });
}

int TERVCLI_CALL TERVCLI_RsSetValByName(TERVCLI_HANDLE hHandle, const char* szCol, const void* pData, int nLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsSetValByName(szCol, pData, nLen); });
}

// Begins the reading side. In the benchmark the underlying reader is opened first, then rows are
// fetched as long as the result is 0, and the cells of each row are read before the next fetch.
int TERVCLI_CALL TERVCLI_RsOpen(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsOpen(); });
}

// Concerns the step to further results, not to the next row, which is TERVCLI_RsFetchRow.
int TERVCLI_CALL TERVCLI_RsMore(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsMore(); });
}

int TERVCLI_CALL TERVCLI_RsClose(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsClose(); });
}

// The return value comes straight from the client object, so a caller's fetch loop has to end on
// any result other than 0, including the kInterfaceFailed of a null handle.
int TERVCLI_CALL TERVCLI_RsFetchRow(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsFetchRow(); });
}

// Orientation and offset are both int and go through unchecked, so an exchange of the two would
// not be noticed by the compiler.
int TERVCLI_CALL TERVCLI_RsFetchRowScroll(TERVCLI_HANDLE hHandle, int nOrientation, int nOffset) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsFetchRowScroll(nOrientation, nOffset); });
}

// There is no buffer length, so the caller answers for the size of szBuf; the benchmark reads
// cells into TableState::kRowTextSize + 1 bytes.
int TERVCLI_CALL TERVCLI_RsGetCol(TERVCLI_HANDLE hHandle, int nCol, char* szBuf) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetCol(nCol, szBuf); });
}

int TERVCLI_CALL TERVCLI_RsGetColByName(TERVCLI_HANDLE hHandle, const char* szCol, char* szBuf) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetColByName(szCol, szBuf); });
}

// Returns the cell through a pointer and a length, so it suits cells set as bytes, and the caller
// needs no buffer of its own.
int TERVCLI_CALL TERVCLI_RsGetVal(TERVCLI_HANDLE hHandle, int nCol, char** ppData, int* pnLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetVal(nCol, ppData, pnLen); });
}

int TERVCLI_CALL TERVCLI_RsGetValByName(TERVCLI_HANDLE hHandle, const char* szCol, char** ppData, int* pnLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetValByName(szCol, ppData, pnLen); });
}

// Unlike the reading of a cell, the reading of names takes the buffer's length.
int TERVCLI_CALL TERVCLI_RsGetColName(TERVCLI_HANDLE hHandle, int nCol, char* szBuf, int nBufLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetColName(nCol, szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_RsGetColNames(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetColNames(szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_RsGetColNum(TERVCLI_HANDLE hHandle, int* pnCols) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetColNum(pnCols); });
}

int TERVCLI_CALL TERVCLI_RsGetRowNum(TERVCLI_HANDLE hHandle, int* pnRow) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetRowNum(pnRow); });
}

int TERVCLI_CALL TERVCLI_RsGetCursorName(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetCursorName(szBuf, nBufLen); });
}

// Selects a table by number, where TERVCLI_RsGetColNum takes none and leaves the choice to the
// client object's state.
int TERVCLI_CALL TERVCLI_RsGetTableColNum(TERVCLI_HANDLE hHandle, int nTable, int* pnCols) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetTableColNum(nTable, pnCols); });
}

int TERVCLI_CALL TERVCLI_RsGetTableRowNum(TERVCLI_HANDLE hHandle, int nTable, int* pnRows) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetTableRowNum(nTable, pnRows); });
}

// Shares RsFetchRow with TERVCLI_RsFetchRow, so calls to both move through the same rows and may
// be mixed.
int TERVCLI_CALL TERVCLI_SQLFetch(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsFetchRow(); });
}

// Same operation as TERVCLI_RsFetchRowScroll, with the arguments in the same order.
int TERVCLI_CALL TERVCLI_SQLFetchScroll(TERVCLI_HANDLE hHandle, int nOrientation, int nOffset) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsFetchRowScroll(nOrientation, nOffset); });
}

int TERVCLI_CALL TERVCLI_SQLMoreResults(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsMore(); });
}

// Does not reuse RsGetColNum but has its own client operation, so the two may answer differently.
int TERVCLI_CALL TERVCLI_SQLNumResultCols(TERVCLI_HANDLE hHandle, int* pnCols) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SQLNumResultCols(pnCols); });
}

int TERVCLI_CALL TERVCLI_SQLGetCursorName(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetCursorName(szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_SQLGetColNames(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RsGetColNames(szBuf, nBufLen); });
}

// Also has its own operation, although TERVCLI_SQLGetColNames just above shares the one of the Rs
// function.
int TERVCLI_CALL TERVCLI_SQLGetColName(TERVCLI_HANDLE hHandle, int nCol, char* szBuf, int nBufLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SQLGetColName(nCol, szBuf, nBufLen); });
}

}  // extern "C"
