// The exported functions: each takes the client object from the handle and calls the
// operation of the same name. No logic lives here.
#include <new>

#include "TERVCli.h"
#include "api/Guard.h"

using terv::ClientOf;
using terv::Guarded;

extern "C" {

int TERVCLI_CALL TERVCLI_Init(TERVCLI_HANDLE* phHandle) {
    if (phHandle == nullptr) return 1;
    *phHandle = nullptr;
    return Guarded([&] {
        *phHandle = new CTERVCli();
        return 0;
    });
}

int TERVCLI_CALL TERVCLI_Exit(TERVCLI_HANDLE hHandle) {
    if (hHandle == nullptr) return 1;
    delete static_cast<CTERVCli*>(hHandle);
    return 0;
}

int TERVCLI_CALL TERVCLI_GetVersion(TERVCLI_HANDLE hHandle, int* pnVersion) {
    return ClientOf(hHandle)->GetVersion(pnVersion);
}

int TERVCLI_CALL TERVCLI_BeginWrite(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->BeginWrite(); });
}

int TERVCLI_CALL TERVCLI_GetCommLen(TERVCLI_HANDLE hHandle, int* pnLen) { return ClientOf(hHandle)->GetCommLen(pnLen); }

int TERVCLI_CALL TERVCLI_SetValue(TERVCLI_HANDLE hHandle, const char* szKey, const char* szValue) {
    return Guarded([&] { return ClientOf(hHandle)->SetValue(szKey, szValue); });
}

int TERVCLI_CALL TERVCLI_GetValue(TERVCLI_HANDLE hHandle, const char* szKey, char* szBuf, int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->GetValue(szKey, szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_SetVal(TERVCLI_HANDLE hHandle, const char* szKey, const void* pData, int nLen) {
    return Guarded([&] { return ClientOf(hHandle)->SetVal(szKey, pData, nLen); });
}

int TERVCLI_CALL TERVCLI_GetVal(TERVCLI_HANDLE hHandle, const char* szKey, char** ppData, int* pnLen) {
    return Guarded([&] { return ClientOf(hHandle)->GetVal(szKey, ppData, pnLen); });
}

int TERVCLI_CALL TERVCLI_GetErr(TERVCLI_HANDLE hHandle, int* pnErrno, char* szMsg) {
    return Guarded([&] { return ClientOf(hHandle)->GetErr(pnErrno, szMsg); });
}

int TERVCLI_CALL TERVCLI_GetErrorCode(TERVCLI_HANDLE hHandle, int* pnErrno) {
    return Guarded([&] { return ClientOf(hHandle)->GetErrorCode(pnErrno); });
}

int TERVCLI_CALL TERVCLI_GetErrorMsg(TERVCLI_HANDLE hHandle, char* szMsg) {
    return Guarded([&] { return ClientOf(hHandle)->GetErrorMsg(szMsg); });
}

int TERVCLI_CALL TERVCLI_ConnectServer(TERVCLI_HANDLE hHandle, const char* szServer, const char* szUser,
                                       const char* szPasswd) {
    return Guarded([&] { return ClientOf(hHandle)->ConnectServer(szServer, szUser, szPasswd); });
}

int TERVCLI_CALL TERVCLI_SQLConnect(TERVCLI_HANDLE hHandle, const char* szServer, const char* szUser,
                                    const char* szPasswd) {
    return Guarded([&] { return ClientOf(hHandle)->ConnectServer(szServer, szUser, szPasswd); });
}

int TERVCLI_CALL TERVCLI_DisConnect(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->DisConnect(); });
}

int TERVCLI_CALL TERVCLI_SQLDisconnect(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->SQLDisconnect(); });
}

int TERVCLI_CALL TERVCLI_DisConnectForce(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->DisConnectForce(); });
}

int TERVCLI_CALL TERVCLI_CallProgram(TERVCLI_HANDLE hHandle, const char* szProgram) {
    return Guarded([&] { return ClientOf(hHandle)->CallProgram(szProgram); });
}

int TERVCLI_CALL TERVCLI_CallProgramAndCommit(TERVCLI_HANDLE hHandle, const char* szProgram) {
    return Guarded([&] { return ClientOf(hHandle)->CallProgramAndCommit(szProgram); });
}

int TERVCLI_CALL TERVCLI_SQLExecute(TERVCLI_HANDLE hHandle, const char* szProgram) {
    return Guarded([&] { return ClientOf(hHandle)->CallProgramAndCommit(szProgram); });
}

int TERVCLI_CALL TERVCLI_Commit(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->Commit(); });
}

int TERVCLI_CALL TERVCLI_RollBack(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->RollBack(); });
}

int TERVCLI_CALL TERVCLI_SQLEndTran(TERVCLI_HANDLE hHandle, int nKind) {
    return Guarded([&] { return ClientOf(hHandle)->SQLEndTran(nKind); });
}

int TERVCLI_CALL TERVCLI_SQLCloseCursor(TERVCLI_HANDLE hHandle) {
    return Guarded([&] { return ClientOf(hHandle)->SQLCloseCursor(); });
}

int TERVCLI_CALL TERVCLI_SetCliTimeOut(TERVCLI_HANDLE hHandle, int nSeconds) {
    return Guarded([&] { return ClientOf(hHandle)->SetCliTimeOut(nSeconds); });
}

int TERVCLI_CALL TERVCLI_SetOption(TERVCLI_HANDLE hHandle, int nCode, void* pValue) {
    return Guarded([&] { return ClientOf(hHandle)->SetOption(nCode, pValue); });
}

int TERVCLI_CALL TERVCLI_GetOption(TERVCLI_HANDLE hHandle, int nCode, void* pValue) {
    return Guarded([&] { return ClientOf(hHandle)->GetOption(nCode, pValue); });
}

int TERVCLI_CALL TERVCLI_SetOptions(TERVCLI_HANDLE hHandle, int nCode, void* pValue, int nLen) {
    return Guarded([&] { return ClientOf(hHandle)->SetOptions(nCode, pValue, nLen); });
}

int TERVCLI_CALL TERVCLI_GetOptions(TERVCLI_HANDLE hHandle, int nCode, void* pValue, int* pnLen) {
    return Guarded([&] { return ClientOf(hHandle)->GetOptions(nCode, pValue, pnLen); });
}

int TERVCLI_CALL TERVCLI_SetConnectOption(TERVCLI_HANDLE hHandle, tagTERVConnectOption option) {
    return Guarded([&] { return ClientOf(hHandle)->SetConnectOption(option); });
}

int TERVCLI_CALL TERVCLI_GetConnectOption(TERVCLI_HANDLE hHandle, tagTERVConnectOption* pOption) {
    return Guarded([&] { return ClientOf(hHandle)->GetConnectOption(pOption); });
}

int TERVCLI_CALL TERVCLI_SetSystemParam(TERVCLI_HANDLE hHandle, int nCode, const char* szValue) {
    return Guarded([&] { return ClientOf(hHandle)->SetSystemParam(nCode, szValue); });
}

int TERVCLI_CALL TERVCLI_GetSystemParam(TERVCLI_HANDLE hHandle, int nCode, char* szBuf, int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->GetSystemParam(nCode, szBuf, nBufLen); });
}

int TERVCLI_CALL TERVCLI_Convert(TERVCLI_HANDLE hHandle, const char* szStructDecl, int nSrcOrder, const void* pSrc,
                                 int nSrcLen, int nDstOrder, void* pDst, int nDstLen, int) {
    return ClientOf(hHandle)->Convert(szStructDecl, nSrcOrder, pSrc, nSrcLen, nDstOrder, pDst, nDstLen);
}

}  // extern "C"
