// The exported functions: each takes the client object from the handle (WithClient
// refuses a null one) and calls the operation of the same name. No logic lives here.
#include <new>

#include "TERVCli.h"
#include "api/Guard.h"

using terv::Guarded;
using terv::WithClient;

extern "C" {

// The handle given out is the address of a new CTERVCli, which WithClient and TERVCLI_Exit cast
// back. It must be a pointer to exactly that type.
int TERVCLI_CALL TERVCLI_Init(TERVCLI_HANDLE* phHandle) {
    if (phHandle == nullptr) return terv::kInterfaceFailed;
    *phHandle = nullptr;
    // The caller's handle was set to null before this step, so if the creation throws, the result
    // is kInterfaceFailed and the handle stays null instead of keeping an old value.
    return Guarded([&] {
        *phHandle = new CTERVCli();
        return 0;
    });
}

// Ends the life of the handle. The caller's variable is not reset, so the handle must not be used
// or passed here again.
int TERVCLI_CALL TERVCLI_Exit(TERVCLI_HANDLE hHandle) {
    if (hHandle == nullptr) return terv::kInterfaceFailed;
    // The cast is needed for the destructor to run; it releases the client object, which lives on
    // if another wrapper still shares it.
    delete static_cast<CTERVCli*>(hHandle);
    return 0;
}

// With a null handle the call returns before the operation runs, so *pnVersion keeps its earlier
// value. The same holds for the output arguments of the other exports that go through WithClient.
int TERVCLI_CALL TERVCLI_GetVersion(TERVCLI_HANDLE hHandle, int* pnVersion) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetVersion(pnVersion); });
}

int TERVCLI_CALL TERVCLI_BeginWrite(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.BeginWrite(); });
}

int TERVCLI_CALL TERVCLI_GetCommLen(TERVCLI_HANDLE hHandle, int* pnLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetCommLen(pnLen); });
}

// Key and value are passed as plain pointers without a length. TERVCLI_SetVal is the variant for
// data that needs an explicit length.
int TERVCLI_CALL TERVCLI_SetValue(TERVCLI_HANDLE hHandle, const char* szKey, const char* szValue) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SetValue(szKey, szValue); });
}

int TERVCLI_CALL TERVCLI_GetValue(TERVCLI_HANDLE hHandle, const char* szKey, char* szBuf, int nBufLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetValue(szKey, szBuf, nBufLen); });
}

// The length travels with the pointer, so the data need not be text ended by a zero byte. This
// layer checks neither of them.
int TERVCLI_CALL TERVCLI_SetVal(TERVCLI_HANDLE hHandle, const char* szKey, const void* pData, int nLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SetVal(szKey, pData, nLen); });
}

// Hands back a pointer and a length instead of filling a caller's buffer. This function neither
// allocates nor copies; the lifetime of the data is decided by the client operation.
int TERVCLI_CALL TERVCLI_GetVal(TERVCLI_HANDLE hHandle, const char* szKey, char** ppData, int* pnLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetVal(szKey, ppData, pnLen); });
}

// No buffer size can be given, so szMsg must be large enough for the message text.
int TERVCLI_CALL TERVCLI_GetErr(TERVCLI_HANDLE hHandle, int* pnErrno, char* szMsg) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetErr(pnErrno, szMsg); });
}

int TERVCLI_CALL TERVCLI_GetErrorCode(TERVCLI_HANDLE hHandle, int* pnErrno) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetErrorCode(pnErrno); });
}

int TERVCLI_CALL TERVCLI_GetErrorMsg(TERVCLI_HANDLE hHandle, char* szMsg) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetErrorMsg(szMsg); });
}

int TERVCLI_CALL TERVCLI_ConnectServer(TERVCLI_HANDLE hHandle, const char* szServer, const char* szUser,
                                       const char* szPasswd) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.ConnectServer(szServer, szUser, szPasswd); });
}

// Same operation as TERVCLI_ConnectServer under an SQL-style name; a change to connecting reaches
// both.
int TERVCLI_CALL TERVCLI_SQLConnect(TERVCLI_HANDLE hHandle, const char* szServer, const char* szUser,
                                    const char* szPasswd) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.ConnectServer(szServer, szUser, szPasswd); });
}

int TERVCLI_CALL TERVCLI_DisConnect(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.DisConnect(); });
}

// Leads to SQLDisconnect of the client object, not to the DisConnect used by the function above.
int TERVCLI_CALL TERVCLI_SQLDisconnect(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SQLDisconnect(); });
}

// A separate operation, not a flag on TERVCLI_DisConnect, so the caller chooses the forced form by
// name.
int TERVCLI_CALL TERVCLI_DisConnectForce(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.DisConnectForce(); });
}

int TERVCLI_CALL TERVCLI_CallProgram(TERVCLI_HANDLE hHandle, const char* szProgram) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.CallProgram(szProgram); });
}

int TERVCLI_CALL TERVCLI_CallProgramAndCommit(TERVCLI_HANDLE hHandle, const char* szProgram) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.CallProgramAndCommit(szProgram); });
}

// Commits as part of the call. A caller that wants to decide on the transaction afterwards needs
// TERVCLI_CallProgram, followed by TERVCLI_Commit or TERVCLI_RollBack.
int TERVCLI_CALL TERVCLI_SQLExecute(TERVCLI_HANDLE hHandle, const char* szProgram) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.CallProgramAndCommit(szProgram); });
}

int TERVCLI_CALL TERVCLI_Commit(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.Commit(); });
}

int TERVCLI_CALL TERVCLI_RollBack(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RollBack(); });
}

// nKind goes through unchecked; which values are accepted is up to the client object.
int TERVCLI_CALL TERVCLI_SQLEndTran(TERVCLI_HANDLE hHandle, int nKind) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SQLEndTran(nKind); });
}

int TERVCLI_CALL TERVCLI_SQLCloseCursor(TERVCLI_HANDLE hHandle) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SQLCloseCursor(); });
}

int TERVCLI_CALL TERVCLI_SetCliTimeOut(TERVCLI_HANDLE hHandle, int nSeconds) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SetCliTimeOut(nSeconds); });
}

// Only the code and an untyped pointer arrive, so nothing but nCode can tell what pValue points
// to. The caller must pass a pointer of the type that belongs to the code.
int TERVCLI_CALL TERVCLI_SetOption(TERVCLI_HANDLE hHandle, int nCode, void* pValue) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SetOption(nCode, pValue); });
}

int TERVCLI_CALL TERVCLI_GetOption(TERVCLI_HANDLE hHandle, int nCode, void* pValue) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetOption(nCode, pValue); });
}

// Unlike TERVCLI_SetOption, this form passes the length of the value along.
int TERVCLI_CALL TERVCLI_SetOptions(TERVCLI_HANDLE hHandle, int nCode, void* pValue, int nLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SetOptions(nCode, pValue, nLen); });
}

// The length is a pointer here, where the setter takes it by value, so the operation can write to
// it.
int TERVCLI_CALL TERVCLI_GetOptions(TERVCLI_HANDLE hHandle, int nCode, void* pValue, int* pnLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetOptions(nCode, pValue, pnLen); });
}

// The whole structure is passed by value, so caller and library must agree on its 173 packed
// bytes; the assertions in api/CTERVCli.cpp hold that layout fixed.
int TERVCLI_CALL TERVCLI_SetConnectOption(TERVCLI_HANDLE hHandle, tagTERVConnectOption option) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SetConnectOption(option); });
}

int TERVCLI_CALL TERVCLI_GetConnectOption(TERVCLI_HANDLE hHandle, tagTERVConnectOption* pOption) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetConnectOption(pOption); });
}

// System parameters are set as text, whatever their code, while the options above go through
// untyped pointers.
int TERVCLI_CALL TERVCLI_SetSystemParam(TERVCLI_HANDLE hHandle, int nCode, const char* szValue) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SetSystemParam(nCode, szValue); });
}

int TERVCLI_CALL TERVCLI_GetSystemParam(TERVCLI_HANDLE hHandle, int nCode, char* szBuf, int nBufLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetSystemParam(nCode, szBuf, nBufLen); });
}

// The last argument has no name and is not passed on: it belongs to the signature, but its value
// has no effect. Source and destination each bring their own order and length, and neither is
// compared here.
int TERVCLI_CALL TERVCLI_Convert(TERVCLI_HANDLE hHandle, const char* szStructDecl, int nSrcOrder, const void* pSrc,
                                 int nSrcLen, int nDstOrder, void* pDst, int nDstLen, int) {
    return WithClient(hHandle, [&](CTERVCliBase& client) {
        return client.Convert(szStructDecl, nSrcOrder, pSrc, nSrcLen, nDstOrder, pDst, nDstLen);
    });
}

}  // extern "C"
