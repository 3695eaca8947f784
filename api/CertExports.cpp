// The exported certificate and RSA functions. They use the handle only to check that
// it is not null; the work is done by cert/.
#include <cstdio>

#include "TERVCli.h"
#include "api/Guard.h"
#include "cert/CertFunctions.h"
#include "cert/CertResult.h"

extern "C" {

// The handle is tested for null but never converted or used. With a null handle the memory is not
// released, so the caller still holds it. FreeMemory runs outside Guarded and therefore must not
// throw.
int TERVCLI_CALL TERVCLI_FreeMemory(TERVCLI_HANDLE hHandle, void* pMemory) {
    if (hHandle == nullptr) return terv::cert::kFreeNullHandle;
    terv::cert::FreeMemory(pMemory);
    return 0;
}

// A null handle has its own code here, separate from the one of the modify function; an exception
// gives the kInterfaceFailed of Guarded instead.
int TERVCLI_CALL TERVCLI_SSLVerifyCertPasswd(TERVCLI_HANDLE hHandle, const char* szCertFile, const char* szPasswd) {
    if (hHandle == nullptr) return terv::cert::kVerifyNullHandle;
    return terv::Guarded([&] { return terv::cert::SSLVerifyCertPasswd(szCertFile, szPasswd); });
}

int TERVCLI_CALL TERVCLI_SSLModifyCertPasswd(TERVCLI_HANDLE hHandle, const char* szCertFile, const char* szOldPasswd,
                                             const char* szNewPasswd) {
    if (hHandle == nullptr) return terv::cert::kModifyNullHandle;
    return terv::Guarded([&] { return terv::cert::SSLModifyCertPasswd(szCertFile, szOldPasswd, szNewPasswd); });
}

int TERVCLI_CALL TERVCLI_SSLEncrypt(TERVCLI_HANDLE hHandle, const char* szCertFile, const char* szPasswd,
                                    const char* pInData, int nInLen, char** ppOutData, int* pnOutLen) {
    // The outputs are cleared before the handle is checked, so a caller that ignores the return
    // code finds a null pointer and length 0 after a null handle. Each pointer is tested by
    // itself, since either may be null at this point.
    if (ppOutData != nullptr) *ppOutData = nullptr;
    if (pnOutLen != nullptr) *pnOutLen = 0;
    if (hHandle == nullptr) return terv::cert::kCryptNullHandle;
    return terv::Guarded(
        [&] { return terv::cert::SSLEncrypt(szCertFile, szPasswd, pInData, nInLen, ppOutData, pnOutLen); });
}

// Mirrors the encrypt function, including the clearing of the outputs first and the same code for
// a null handle.
int TERVCLI_CALL TERVCLI_SSLDecrypt(TERVCLI_HANDLE hHandle, const char* szCertFile, const char* szPasswd,
                                    const char* pInData, int nInLen, char** ppOutData, int* pnOutLen) {
    if (ppOutData != nullptr) *ppOutData = nullptr;
    if (pnOutLen != nullptr) *pnOutLen = 0;
    if (hHandle == nullptr) return terv::cert::kCryptNullHandle;
    return terv::Guarded(
        [&] { return terv::cert::SSLDecrypt(szCertFile, szPasswd, pInData, nInLen, ppOutData, pnOutLen); });
}

int TERVCLI_CALL TERVCLI_SSLGetCertInfo(TERVCLI_HANDLE hHandle, const char* szCertFile, int nInfoType, int nNameId,
                                        char* szBuf, int nBufLen) {
    if (hHandle == nullptr) {
        // The length must be positive before the cast: -1 would turn into a huge size_t and lift
        // the limit. snprintf cuts the text to fit and terminates it, so a buffer of 8 bytes
        // receives "Invalid" and the final zero.
        if (szBuf != nullptr && nBufLen > 0)
            std::snprintf(szBuf, static_cast<std::size_t>(nBufLen), "Invalid parameter hHandle = %p", hHandle);
        return terv::cert::kCertInfoNullHandle;
    }
    return terv::Guarded([&] { return terv::cert::SSLGetCertInfo(szCertFile, nInfoType, nNameId, szBuf, nBufLen); });
}

}  // extern "C"
