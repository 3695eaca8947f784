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

int TERVCLI_CALL TERVCLI_GetCommLen(TERVCLI_HANDLE hHandle, int* pnLen) {
    return ClientOf(hHandle)->GetCommLen(pnLen);
}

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

}  // extern "C"
