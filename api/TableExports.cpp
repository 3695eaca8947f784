// The exported request-table and result-set functions: each takes the client object
// from the handle and calls the operation of the same name. No logic lives here.
#include "TERVCli.h"
#include "api/Guard.h"

using terv::ClientOf;
using terv::Guarded;

extern "C" {

int TERVCLI_CALL TERVCLI_RsCreate(TERVCLI_HANDLE hHandle, const char* szTable, int nCols, const char* szColNames) {
    return Guarded([&] { return ClientOf(hHandle)->RsCreate(szTable, nCols, szColNames); });
}

int TERVCLI_CALL TERVCLI_RsNewTable(TERVCLI_HANDLE hHandle, const char* szTable, int nCols, const char* szColNames) {
    return Guarded([&] { return ClientOf(hHandle)->RsNewTable(szTable, nCols, szColNames); });
}

int TERVCLI_CALL TERVCLI_RsAddRow(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RsAddRow(); });
}

int TERVCLI_CALL TERVCLI_RsSaveRow(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RsSaveRow(); });
}

int TERVCLI_CALL TERVCLI_RsSetCol(TERVCLI_HANDLE hHandle, int nCol, const char* szValue) {
    return Guarded([&] { return ClientOf(hHandle)->RsSetCol(nCol, szValue); });
}

int TERVCLI_CALL TERVCLI_RsSetColByName(TERVCLI_HANDLE hHandle, const char* szCol, const char* szValue) {
    return Guarded([&] { return ClientOf(hHandle)->RsSetColByName(szCol, szValue); });
}

int TERVCLI_CALL TERVCLI_RsSetVal(TERVCLI_HANDLE hHandle, int nCol, const void* pData, int nLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsSetVal(nCol, pData, nLen); });
}

int TERVCLI_CALL TERVCLI_RsSetValByName(TERVCLI_HANDLE hHandle, const char* szCol, const void* pData, int nLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsSetValByName(szCol, pData, nLen); });
}

int TERVCLI_CALL TERVCLI_RsOpen(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RsOpen(); });
}

int TERVCLI_CALL TERVCLI_RsMore(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RsMore(); });
}

int TERVCLI_CALL TERVCLI_RsClose(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RsClose(); });
}

int TERVCLI_CALL TERVCLI_RsFetchRow(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RsFetchRow(); });
}

int TERVCLI_CALL TERVCLI_RsFetchRowScroll(TERVCLI_HANDLE hHandle, int nOrientation, int nOffset) {
    return Guarded([&] { return ClientOf(hHandle)->RsFetchRowScroll(nOrientation, nOffset); });
}

int TERVCLI_CALL TERVCLI_RsGetCol(TERVCLI_HANDLE hHandle, int nCol, char* szBuf) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetCol(nCol, szBuf); });
}

int TERVCLI_CALL TERVCLI_RsGetColByName(TERVCLI_HANDLE hHandle, const char* szCol, char* szBuf) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetColByName(szCol, szBuf); });
}

int TERVCLI_CALL TERVCLI_RsGetVal(TERVCLI_HANDLE hHandle, int nCol, char** ppData, int* pnLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetVal(nCol, ppData, pnLen); });
}

int TERVCLI_CALL TERVCLI_RsGetValByName(TERVCLI_HANDLE hHandle, const char* szCol, char** ppData, int* pnLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetValByName(szCol, ppData, pnLen); });
}

int TERVCLI_CALL TERVCLI_RsGetColName(TERVCLI_HANDLE hHandle, int nCol, char* szBuf, int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetColName(nCol, szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_RsGetColNames(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetColNames(szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_RsGetColNum(TERVCLI_HANDLE hHandle, int* pnCols) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetColNum(pnCols); });
}

int TERVCLI_CALL TERVCLI_RsGetRowNum(TERVCLI_HANDLE hHandle, int* pnRow) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetRowNum(pnRow); });
}

int TERVCLI_CALL TERVCLI_RsGetCursorName(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetCursorName(szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_RsGetTableColNum(TERVCLI_HANDLE hHandle, int nTable, int* pnCols) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetTableColNum(nTable, pnCols); });
}

int TERVCLI_CALL TERVCLI_RsGetTableRowNum(TERVCLI_HANDLE hHandle, int nTable, int* pnRows) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetTableRowNum(nTable, pnRows); });
}

int TERVCLI_CALL TERVCLI_SQLFetch(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RsFetchRow(); });
}

int TERVCLI_CALL TERVCLI_SQLFetchScroll(TERVCLI_HANDLE hHandle, int nOrientation, int nOffset) {
    return Guarded([&] { return ClientOf(hHandle)->RsFetchRowScroll(nOrientation, nOffset); });
}

int TERVCLI_CALL TERVCLI_SQLMoreResults(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RsMore(); });
}

int TERVCLI_CALL TERVCLI_SQLNumResultCols(TERVCLI_HANDLE hHandle, int* pnCols) {
    return Guarded([&] { return ClientOf(hHandle)->SQLNumResultCols(pnCols); });
}

int TERVCLI_CALL TERVCLI_SQLGetCursorName(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetCursorName(szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_SQLGetColNames(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->RsGetColNames(szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_SQLGetColName(TERVCLI_HANDLE hHandle, int nCol, char* szBuf, int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->SQLGetColName(nCol, szBuf, nBufLen); });
}

}  // extern "C"
