// The exported wrapper class: each method forwards to the client object.
#include <cstddef>

#include "TERVCli.h"
#include "client/ClientObject.h"

// Pins the byte layout of the structures passed through the interface at compile time, then
// implements CTERVCli as a thin holder of a pointer to a CTERVCliBase. Construction creates the
// client object, assignment lets two wrappers share one, and destruction hands the wrapper's share
// back through Release. Every other method passes its arguments on unchanged and returns the
// client object's result, so session state lives there and not in the wrapper. Nothing is caught
// here: an exception from the client object reaches the C++ caller, whereas the C exports turn it
// into a return code.
static_assert(sizeof(tagTERVConnectOption) == 173);
static_assert(offsetof(tagTERVConnectOption, serverName) == 0);
// The offset 33 is not a multiple of 4, so this holds only while the structure is packed without
// padding. The next member follows 4 bytes later, at 37.
static_assert(offsetof(tagTERVConnectOption, connectType) == 33);
static_assert(offsetof(tagTERVConnectOption, qmgrIp) == 37);
static_assert(offsetof(tagTERVConnectOption, qmgrPort) == 70);
static_assert(offsetof(tagTERVConnectOption, requestQName) == 74);
static_assert(offsetof(tagTERVConnectOption, answerQName) == 107);
// 140 plus 33 bytes gives the total of 173, so the group name ends the structure with no padding
// behind it.
static_assert(offsetof(tagTERVConnectOption, groupName) == 140);

static_assert(sizeof(ServerEntry) == 559);
// Same offset as groupName in tagTERVConnectOption. The proxy then starts at 173, which is that
// structure's whole size.
static_assert(offsetof(ServerEntry, groupName) == 140);
static_assert(offsetof(ServerEntry, proxy) == 173);
// The proxy part spans 302 - 173 = 129 bytes, and the ssl part takes the remaining 559 - 302 =
// 257.
static_assert(offsetof(ServerEntry, ssl) == 302);

// The last member starts at 862, which leaves 1374 - 862 = 512 bytes for it. Changing the length
// of an earlier text moves every offset behind it and stops the build here.
static_assert(sizeof(DriverEntry) == 1374);
static_assert(offsetof(DriverEntry, driverName) == 0);
static_assert(offsetof(DriverEntry, connectType) == 33);
static_assert(offsetof(DriverEntry, libraryPath) == 37);
static_assert(offsetof(DriverEntry, factoryName) == 166);
static_assert(offsetof(DriverEntry, openText) == 199);
static_assert(offsetof(DriverEntry, auxText1) == 712);
static_assert(offsetof(DriverEntry, auxText2) == 841);
static_assert(offsetof(DriverEntry, settingText) == 862);

// The last member starts at 105 and has 8 bytes up to the end at 113. Callers pass this structure
// by pointer, so a program built with another layout would read and write the wrong bytes.
static_assert(sizeof(MessageControl) == 113);
static_assert(offsetof(MessageControl, flags) == 0);
static_assert(offsetof(MessageControl, id) == 4);
static_assert(offsetof(MessageControl, msgId) == 31);
static_assert(offsetof(MessageControl, corrId) == 64);
static_assert(offsetof(MessageControl, expiry) == 97);
static_assert(offsetof(MessageControl, priority) == 101);
static_assert(offsetof(MessageControl, sendTime) == 105);

// If creating the client object throws, no wrapper comes into being; TERVCLI_Init relies on that
// and reports the failure with a null handle.
CTERVCli::CTERVCli() : m_pBase(nullptr) { m_pBase = new CTERVCliBase(); }

// Goes through Release instead of delete, because after an assignment another wrapper may still be
// using the same client object.
CTERVCli::~CTERVCli() {
    if (m_pBase != nullptr) {
        CTERVCliBase::Release(m_pBase);
        m_pBase = nullptr;
    }
}

CTERVCli& CTERVCli::operator=(const CTERVCli& other) {
    // Compares the client objects, not the wrappers, so self-assignment and two wrappers that
    // already share one client both change nothing.
    if (m_pBase != other.m_pBase) {
        // The new client object is claimed before the old one is given up. With A holding X and B
        // holding Y, A = B adds a wrapper to Y, releases X and leaves both wrappers on Y, so a
        // later call through either acts on the same state.
        if (other.m_pBase != nullptr) other.m_pBase->AddWrapper();
        CTERVCliBase::Release(m_pBase);
        m_pBase = other.m_pBase;
    }
    return *this;
}

int CTERVCli::BeginWrite() { return m_pBase->BeginWrite(); }
int CTERVCli::GetCommLen(int* pnLen) { return m_pBase->GetCommLen(pnLen); }
int CTERVCli::SetValue(const char* szKey, const char* szValue) { return m_pBase->SetValue(szKey, szValue); }
int CTERVCli::GetValue(const char* szKey, char* szBuf, int nBufLen) { return m_pBase->GetValue(szKey, szBuf, nBufLen); }
// No buffer length is passed on, so the caller must supply a szMsg large enough for the message;
// the same goes for GetErrorMsg.
int CTERVCli::GetErr(int* pnErrno, char* szMsg) { return m_pBase->GetErr(pnErrno, szMsg); }
int CTERVCli::GetErrorCode(int* pnErrno) { return m_pBase->GetErrorCode(pnErrno); }
int CTERVCli::GetErrorMsg(char* szMsg) { return m_pBase->GetErrorMsg(szMsg); }
int CTERVCli::GetVersion(int* pnVersion) { return m_pBase->GetVersion(pnVersion); }
int CTERVCli::ConnectServer(const char* szServer, const char* szUser, const char* szPasswd) {
    return m_pBase->ConnectServer(szServer, szUser, szPasswd);
}
// Another name for ConnectServer, with the same client operation behind it.
int CTERVCli::SQLConnect(const char* szServer, const char* szUser, const char* szPasswd) {
    return m_pBase->ConnectServer(szServer, szUser, szPasswd);
}
int CTERVCli::DisConnect() { return m_pBase->DisConnect(); }
// Calls an operation of its own, not DisConnect, so the two are not interchangeable at this level.
int CTERVCli::SQLDisconnect() { return m_pBase->SQLDisconnect(); }
int CTERVCli::CallProgram(const char* szProgram) { return m_pBase->CallProgram(szProgram); }
int CTERVCli::CallProgramAndCommit(const char* szProgram) { return m_pBase->CallProgramAndCommit(szProgram); }
// Runs CallProgramAndCommit, not CallProgram: the SQL-style name asks for the commit together with
// the call.
int CTERVCli::SQLExecute(const char* szProgram) { return m_pBase->CallProgramAndCommit(szProgram); }
int CTERVCli::Commit() { return m_pBase->Commit(); }
int CTERVCli::RollBack() { return m_pBase->RollBack(); }
int CTERVCli::SQLEndTran(int nKind) { return m_pBase->SQLEndTran(nKind); }
int CTERVCli::SQLCloseCursor() { return m_pBase->SQLCloseCursor(); }
int CTERVCli::SetCliTimeOut(int nSeconds) { return m_pBase->SetCliTimeOut(nSeconds); }
// The option structure is passed by value, so the caller's own copy stays as it was.
int CTERVCli::SetConnectOption(tagTERVConnectOption option) { return m_pBase->SetConnectOption(option); }
int CTERVCli::GetConnectOption(tagTERVConnectOption* pOption) { return m_pBase->GetConnectOption(pOption); }

// Request tables and result sets.
int CTERVCli::RsCreate(const char* szTable, int nCols, const char* szColNames) {
    return m_pBase->RsCreate(szTable, nCols, szColNames);
}
int CTERVCli::RsNewTable(const char* szTable, int nCols, const char* szColNames) {
    return m_pBase->RsNewTable(szTable, nCols, szColNames);
}
int CTERVCli::RsAddRow() { return m_pBase->RsAddRow(); }
int CTERVCli::RsSaveRow() { return m_pBase->RsSaveRow(); }
int CTERVCli::RsSetCol(int nCol, const char* szValue) { return m_pBase->RsSetCol(nCol, szValue); }
int CTERVCli::RsSetColByName(const char* szCol, const char* szValue) { return m_pBase->RsSetColByName(szCol, szValue); }
int CTERVCli::RsOpen() { return m_pBase->RsOpen(); }
int CTERVCli::RsMore() { return m_pBase->RsMore(); }
int CTERVCli::RsClose() { return m_pBase->RsClose(); }
int CTERVCli::RsFetchRow() { return m_pBase->RsFetchRow(); }
// Takes no buffer length: szBuf must have room for the longest cell the caller can meet.
int CTERVCli::RsGetCol(int nCol, char* szBuf) { return m_pBase->RsGetCol(nCol, szBuf); }
int CTERVCli::RsGetColByName(const char* szCol, char* szBuf) { return m_pBase->RsGetColByName(szCol, szBuf); }
int CTERVCli::RsGetColName(int nCol, char* szBuf, int nBufLen) { return m_pBase->RsGetColName(nCol, szBuf, nBufLen); }
int CTERVCli::RsGetColNames(char* szBuf, int nBufLen) { return m_pBase->RsGetColNames(szBuf, nBufLen); }
int CTERVCli::RsGetColNum(int* pnCols) { return m_pBase->RsGetColNum(pnCols); }
int CTERVCli::RsGetRowNum(int* pnRow) { return m_pBase->RsGetRowNum(pnRow); }
int CTERVCli::RsGetCursorName(char* szBuf, int nBufLen) { return m_pBase->RsGetCursorName(szBuf, nBufLen); }
int CTERVCli::RsGetTableColNum(int nTable, int* pnCols) { return m_pBase->RsGetTableColNum(nTable, pnCols); }
int CTERVCli::RsGetTableRowNum(int nTable, int* pnRows) { return m_pBase->RsGetTableRowNum(nTable, pnRows); }
int CTERVCli::SQLFetch() { return m_pBase->RsFetchRow(); }
int CTERVCli::SQLMoreResults() { return m_pBase->RsMore(); }
// Has its own client operation, as SQLGetColName does, while the neighbouring SQL names reuse the
// Rs operations. Keep that difference when changing either family.
int CTERVCli::SQLNumResultCols(int* pnCols) { return m_pBase->SQLNumResultCols(pnCols); }
int CTERVCli::SQLGetCursorName(char* szBuf, int nBufLen) { return m_pBase->RsGetCursorName(szBuf, nBufLen); }
int CTERVCli::SQLGetColNames(char* szBuf, int nBufLen) { return m_pBase->RsGetColNames(szBuf, nBufLen); }
int CTERVCli::SQLGetColName(int nCol, char* szBuf, int nBufLen) { return m_pBase->SQLGetColName(nCol, szBuf, nBufLen); }
// Overload chosen by the type of the first argument: RsSetCol(2, "x") sets by number,
// RsSetCol("c2", "x") lands here and sets by name.
int CTERVCli::RsSetCol(const char* szCol, const char* szValue) { return m_pBase->RsSetColByName(szCol, szValue); }
int CTERVCli::RsGetCol(const char* szCol, char* szBuf) { return m_pBase->RsGetColByName(szCol, szBuf); }
