/*
 * TERVCli: client library of the TERV transaction middleware.
 *
 * An application creates a handle with TERVCLI_Init, connects to a server group,
 * builds a parameter list, calls a server program by name and reads the answer:
 * values, an error number and message, and result sets. Every function returns a
 * signed 32-bit int, 0 for success. The same operations are reached from C++ through
 * the class CTERVCli, whose methods carry the names without the prefix.
 *
 * Handles: one handle is used by one thread at a time; distinct handles are
 * independent. Pointers the library hands out (GetVal, GetCommArea, CallEx) point
 * into buffers of the handle and are never freed by the application, except the
 * blocks of TERVCLI_SSLEncrypt and TERVCLI_SSLDecrypt (TERVCLI_FreeMemory).
 */
#ifndef TERVCLI_H
#define TERVCLI_H

#include <stdint.h>

/* Calling convention of every exported function: the system's own on Win32. */
#if defined(_WIN32)
#define TERVCLI_CALL __stdcall
#else
#define TERVCLI_CALL
#endif

/* Export marking; only the library's own build defines TERVCLI_BUILDING. The Win32
 * DLL takes its functions' export names from its module-definition file, so there
 * only the class is marked while the library is built. */
#if defined(TERVCLI_BUILDING)
#if defined(_WIN32)
#define TERVCLI_EXPORT
#define TERVCLI_CLASS_EXPORT __declspec(dllexport)
#else
#define TERVCLI_EXPORT __attribute__((visibility("default")))
#define TERVCLI_CLASS_EXPORT TERVCLI_EXPORT
#endif
#else
#if defined(_WIN32)
#define TERVCLI_EXPORT __declspec(dllimport)
#else
#define TERVCLI_EXPORT
#endif
#define TERVCLI_CLASS_EXPORT TERVCLI_EXPORT
#endif

/* ---- Version -------------------------------------------------------------- */
#define TERVCLI_INTERFACE_VERSION 1

/* ---- Records -------------------------------------------------------------- */
#pragma pack(push, 1)

/* One server entry: the first seven fields of a server-table entry. Value of option
 * codes 0 (a list) and 7 (the entry in use). Texts are NUL-terminated in their field. */
typedef struct tagTERVConnectOption {
    char serverName[33];   /* section name in TERVCli.ini */
    int32_t connectType;   /* first argument of the middleware connect; 0 is taken as 1 */
    char qmgrIp[33];       /* queue-manager host ("file:PATH" for the embedded broker) */
    int32_t qmgrPort;      /* queue-manager port */
    char requestQName[33]; /* request queue name */
    char answerQName[33];  /* answer queue name */
    char groupName[33];    /* server group name */
} tagTERVConnectOption;

/* One server of a group: value of option codes 12 (a list) and 13 (the entry in use).
 * Its first seven fields are exactly a tagTERVConnectOption. */
typedef struct ServerEntry {
    char serverName[33];
    int32_t connectType;
    char qmgrIp[33];
    int32_t qmgrPort;
    char requestQName[33];
    char answerQName[33];
    char groupName[33];
    char proxy[129]; /* proxy text handed to the middleware connect */
    char ssl[257];   /* SSL text handed to the middleware connect */
} ServerEntry;

/* One driver: a library that carries the whole request and answer messages instead of
 * the middleware. Value of option codes 18 (a list) and 19 (the entry in use). Texts
 * are NUL-terminated in their field. */
typedef struct DriverEntry {
    char driverName[33];   /* name of the entry; a connect takes the entry of the group's name */
    int32_t connectType;   /* compared only */
    char libraryPath[129]; /* file name of the driver library */
    char factoryName[33];  /* exported function that returns the driver's function table */
    char openText[513];    /* handed to the driver's open */
    char auxText1[129];    /* compared only */
    char auxText2[21];     /* compared only */
    char settingText[512]; /* handed to the driver's set when not empty */
} DriverEntry;

/* Record of an asynchronous call or a publish/subscribe operation. */
typedef struct MessageControl {
    int32_t flags;    /* bit 0: the last package of the answer has arrived */
    char id[27];      /* server name of the entry the call went through */
    char msgId[33];   /* id of the request message */
    char corrId[33];  /* answer chunks received so far, in decimal */
    int32_t expiry;   /* time-out in seconds; 0 the handle's, negative no limit */
    int32_t priority; /* not used by calls */
    int64_t sendTime; /* seconds since the Unix epoch of the send */
} MessageControl;

#pragma pack(pop)

/* ---- Option codes (TERVCLI_SetOption, TERVCLI_GetOption, ...) -------------- */
#define TERVCLI_OPT_SERVER_LIST 0        /* up to 16 tagTERVConnectOption */
#define TERVCLI_OPT_TIMEOUT 1            /* int, seconds; negative: no limit; default 120 */
#define TERVCLI_OPT_TRACE 2              /* int, not 0: trace log on */
#define TERVCLI_OPT_DESCRIPTOR_BYTE272 3 /* int, low byte into every put's descriptor; default 3 */
#define TERVCLI_OPT_DESCRIPTOR_BYTE271 4 /* int, low byte into every put's descriptor; default 0 */
#define TERVCLI_OPT_VERIFY_CHECKSUM 5    /* int, not 0: check every received chunk's checksum */
#define TERVCLI_OPT_VERIFY_SEQUENCE 6    /* int, not 0: check every received chunk's sequence */
#define TERVCLI_OPT_CONNECT_OPTION 7     /* one tagTERVConnectOption: the entry in use */
#define TERVCLI_OPT_SINGLE_CONNECTION 8  /* int, 1: one middleware connection for both queues */
#define TERVCLI_OPT_MIDDLEWARE_IDS 9     /* int, not 0: the middleware assigns message ids */
#define TERVCLI_OPT_EMPTY_VALUES 10      /* int, process-wide, not 0: empty values accepted */
#define TERVCLI_OPT_EXCHANGE_TIME 11     /* int, milliseconds spent in exchanges */
#define TERVCLI_OPT_SERVER_TABLE 12      /* up to 16 server entries of 559 bytes */
#define TERVCLI_OPT_SERVER_ENTRY 13      /* one server entry of 559 bytes: the entry in use */
#define TERVCLI_OPT_LOGIN 14             /* int, not 0: login at connect, logout at disconnect */
#define TERVCLI_OPT_CLIENT_IDENTITY 15   /* text of 24 characters */
#define TERVCLI_OPT_IDENTITY_BITS 16     /* int, bit 0 send-only, bit 1 send-and-receive */
#define TERVCLI_OPT_BATCH_STOP 17        /* int, not 0: a receive stops at a batch mark */
#define TERVCLI_OPT_DRIVER_TABLE 18      /* up to 16 driver entries of 1374 bytes */
#define TERVCLI_OPT_DRIVER_ENTRY 19      /* one driver entry of 1374 bytes */
#define TERVCLI_OPT_REFUSE_DISCONNECT 20 /* int, process-wide, > 0: disconnect refused */
#define TERVCLI_OPT_TRACE_DIRECTORY 21   /* text: trace directory, "$d" for the date */
#define TERVCLI_OPT_CLEAR_TABLES 22      /* no value: clears pending tables and call tag */
#define TERVCLI_OPT_MATCH_SEQUENCE 23    /* int, not 0: answers matched by id and chunk */

/* ---- System parameter codes (TERVCLI_SetSystemParam, TERVCLI_GetSystemParam) */
#define TERVCLI_PARAM_LOGIN_NUMBER 2 /* "%10d" */
#define TERVCLI_PARAM_TRANSACTION_ID 3
#define TERVCLI_PARAM_LAST_PROGRAM 6 /* read only: first 8 characters */
#define TERVCLI_PARAM_CALL_TAG 7
#define TERVCLI_PARAM_TRANSACTION_SERVER 8 /* "%5d" */
#define TERVCLI_PARAM_MESSAGE_ID 9         /* read only */

/* ---- Request kinds of TERVCLI_SQLEndTran ----------------------------------- */
#define TERVCLI_END_COMMIT 9
#define TERVCLI_END_ROLLBACK 10

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque handle: the address of a CTERVCli object. */
typedef void* TERVCLI_HANDLE;

/* ---- Handles -------------------------------------------------------------- */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_Init(TERVCLI_HANDLE* phHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_Exit(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_FreeMemory(TERVCLI_HANDLE hHandle, void* pMemory);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetVersion(TERVCLI_HANDLE hHandle, int* pnVersion);

/* ---- Connections and calls ------------------------------------------------ */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_ConnectServer(TERVCLI_HANDLE hHandle, const char* szServer, const char* szUser,
                                                      const char* szPasswd);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLConnect(TERVCLI_HANDLE hHandle, const char* szServer, const char* szUser,
                                                   const char* szPasswd);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_DisConnect(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLDisconnect(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_DisConnectForce(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_BeginWrite(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_CallProgram(TERVCLI_HANDLE hHandle, const char* szProgram);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_CallProgramAndCommit(TERVCLI_HANDLE hHandle, const char* szProgram);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLExecute(TERVCLI_HANDLE hHandle, const char* szProgram);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_Commit(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RollBack(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLEndTran(TERVCLI_HANDLE hHandle, int nKind);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLCloseCursor(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetCommLen(TERVCLI_HANDLE hHandle, int* pnLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SetCliTimeOut(TERVCLI_HANDLE hHandle, int nSeconds);

/* ---- Asynchronous calls and the request buffer ---------------------------- */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_ACallProgram(TERVCLI_HANDLE hHandle, const char* szProgram,
                                                     MessageControl* pMsgCtrl);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_ACallProgramAndCommit(TERVCLI_HANDLE hHandle, const char* szProgram,
                                                              MessageControl* pMsgCtrl);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetReply(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_Cancel(TERVCLI_HANDLE hHandle, int nUnused);
/* Exported as _TERVCLI_CallEx@28, _TERVCLI_GetCommArea@8, _TERVCLI_SetCommArea@8 on Win32. */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_CallEx(TERVCLI_HANDLE hHandle, const char* szProgram, int nUnused,
                                               const char* pBody, int nBodyLen, char** ppAnswer, int* pnAnswerLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetCommArea(TERVCLI_HANDLE hHandle, char** ppArea);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SetCommArea(TERVCLI_HANDLE hHandle, const char* szText);

/* ---- Options and system parameters ---------------------------------------- */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SetOption(TERVCLI_HANDLE hHandle, int nCode, void* pValue);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetOption(TERVCLI_HANDLE hHandle, int nCode, void* pValue);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SetOptions(TERVCLI_HANDLE hHandle, int nCode, void* pValue, int nLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetOptions(TERVCLI_HANDLE hHandle, int nCode, void* pValue, int* pnLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SetConnectOption(TERVCLI_HANDLE hHandle, tagTERVConnectOption option);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetConnectOption(TERVCLI_HANDLE hHandle, tagTERVConnectOption* pOption);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SetSystemParam(TERVCLI_HANDLE hHandle, int nCode, const char* szValue);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetSystemParam(TERVCLI_HANDLE hHandle, int nCode, char* szBuf, int nBufLen);

/* ---- Parameter values ----------------------------------------------------- */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SetValue(TERVCLI_HANDLE hHandle, const char* szKey, const char* szValue);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetValue(TERVCLI_HANDLE hHandle, const char* szKey, char* szBuf, int nBufLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SetVal(TERVCLI_HANDLE hHandle, const char* szKey, const void* pData, int nLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetVal(TERVCLI_HANDLE hHandle, const char* szKey, char** ppData, int* pnLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetErr(TERVCLI_HANDLE hHandle, int* pnErrno, char* szMsg);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetErrorCode(TERVCLI_HANDLE hHandle, int* pnErrno);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_GetErrorMsg(TERVCLI_HANDLE hHandle, char* szMsg);

/* ---- Request tables ------------------------------------------------------- */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsCreate(TERVCLI_HANDLE hHandle, const char* szTable, int nCols,
                                                 const char* szColNames);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsNewTable(TERVCLI_HANDLE hHandle, const char* szTable, int nCols,
                                                   const char* szColNames);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsAddRow(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsSaveRow(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsSetCol(TERVCLI_HANDLE hHandle, int nCol, const char* szValue);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsSetColByName(TERVCLI_HANDLE hHandle, const char* szCol, const char* szValue);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsSetVal(TERVCLI_HANDLE hHandle, int nCol, const void* pData, int nLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsSetValByName(TERVCLI_HANDLE hHandle, const char* szCol, const void* pData,
                                                       int nLen);

/* ---- Result sets ---------------------------------------------------------- */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsOpen(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsMore(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsClose(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsFetchRow(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsFetchRowScroll(TERVCLI_HANDLE hHandle, int nOrientation, int nOffset);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetCol(TERVCLI_HANDLE hHandle, int nCol, char* szBuf);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetColByName(TERVCLI_HANDLE hHandle, const char* szCol, char* szBuf);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetVal(TERVCLI_HANDLE hHandle, int nCol, char** ppData, int* pnLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetValByName(TERVCLI_HANDLE hHandle, const char* szCol, char** ppData,
                                                       int* pnLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetColName(TERVCLI_HANDLE hHandle, int nCol, char* szBuf, int nBufLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetColNames(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetColNum(TERVCLI_HANDLE hHandle, int* pnCols);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetRowNum(TERVCLI_HANDLE hHandle, int* pnRow);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetCursorName(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetTableColNum(TERVCLI_HANDLE hHandle, int nTable, int* pnCols);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RsGetTableRowNum(TERVCLI_HANDLE hHandle, int nTable, int* pnRows);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLFetch(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLFetchScroll(TERVCLI_HANDLE hHandle, int nOrientation, int nOffset);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLMoreResults(TERVCLI_HANDLE hHandle);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLNumResultCols(TERVCLI_HANDLE hHandle, int* pnCols);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLGetCursorName(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLGetColNames(TERVCLI_HANDLE hHandle, char* szBuf, int nBufLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SQLGetColName(TERVCLI_HANDLE hHandle, int nCol, char* szBuf, int nBufLen);

/* ---- Publish/subscribe ---------------------------------------------------- */
/* Requests to the server program "system" on the connected group; the record carries
 * the subscription or registration from call to call. Results: 0; 1 for an empty or
 * null topic (Subscribe, Publish: nothing sent); -1 for a null pointer or nBufLen
 * below 1 (nothing changed); the call's code (record unchanged); else the answer's
 * "_ERRNO". ReceivePublication waits pMsgCtrl->expiry seconds: 101 when corrId is not
 * the server entry in use, 2 without msgId, 2033 when nothing came, 100 when the
 * message was cut to nBufLen - 1 characters (szBuf stays terminated). */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_Subscribe(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, const char* szTopic,
                                                  const char* szFilter);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_Unsubscribe(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_RegisterPublisher(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl,
                                                          const char* szTopic);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_DeregisterPublisher(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_Publish(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, const char* szTopic,
                                                const char* szMessage, int nLength);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_ReceivePublication(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl,
                                                           char* szBuf, int nBufLen);

/* ---- Record conversion ---------------------------------------------------- */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_Convert(TERVCLI_HANDLE hHandle, const char* szStructDecl, int nSrcOrder,
                                                const void* pSrc, int nSrcLen, int nDstOrder, void* pDst, int nDstLen,
                                                int nReserved);

/* ---- Certificates and RSA ------------------------------------------------- */
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SSLVerifyCertPasswd(TERVCLI_HANDLE hHandle, const char* szCertFile,
                                                            const char* szPasswd);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SSLModifyCertPasswd(TERVCLI_HANDLE hHandle, const char* szCertFile,
                                                            const char* szOldPasswd, const char* szNewPasswd);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SSLEncrypt(TERVCLI_HANDLE hHandle, const char* szCertFile, const char* szPasswd,
                                                   const char* pInData, int nInLen, char** ppOutData, int* pnOutLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SSLDecrypt(TERVCLI_HANDLE hHandle, const char* szCertFile, const char* szPasswd,
                                                   const char* pInData, int nInLen, char** ppOutData, int* pnOutLen);
TERVCLI_EXPORT int TERVCLI_CALL TERVCLI_SSLGetCertInfo(TERVCLI_HANDLE hHandle, const char* szCertFile, int nInfoType,
                                                       int nNameId, char* szBuf, int nBufLen);

#ifdef __cplusplus
} /* extern "C" */

class CTERVCliBase;

/* The C++ surface: one object per handle; methods forward to the client object.
 * Copies made by assignment share the client object, which lives until the last
 * wrapper sharing it is destroyed. */
class TERVCLI_CLASS_EXPORT CTERVCli {
public:
    CTERVCli();
    ~CTERVCli();
    CTERVCli(const CTERVCli&) = delete;
    CTERVCli& operator=(const CTERVCli& other);

    int ConnectServer(const char* szServer, const char* szUser, const char* szPasswd);
    int SQLConnect(const char* szServer, const char* szUser, const char* szPasswd);
    int DisConnect();
    int SQLDisconnect();
    int BeginWrite();
    int CallProgram(const char* szProgram);
    int CallProgramAndCommit(const char* szProgram);
    int SQLExecute(const char* szProgram);
    int Commit();
    int RollBack();
    int SQLEndTran(int nKind);
    int SQLCloseCursor();
    int GetCommLen(int* pnLen);
    int SetCliTimeOut(int nSeconds);
    int SetConnectOption(tagTERVConnectOption option);
    int GetConnectOption(tagTERVConnectOption* pOption);
    int SetValue(const char* szKey, const char* szValue);
    int GetValue(const char* szKey, char* szBuf, int nBufLen);
    int GetErr(int* pnErrno, char* szMsg);
    int GetErrorCode(int* pnErrno);
    int GetErrorMsg(char* szMsg);
    int RsCreate(const char* szTable, int nCols, const char* szColNames);
    int RsNewTable(const char* szTable, int nCols, const char* szColNames);
    int RsAddRow();
    int RsSaveRow();
    int RsSetCol(int nCol, const char* szValue);
    int RsSetCol(const char* szCol, const char* szValue);
    int RsSetColByName(const char* szCol, const char* szValue);
    int RsOpen();
    int RsMore();
    int RsClose();
    int RsFetchRow();
    int RsGetCol(int nCol, char* szBuf);
    int RsGetCol(const char* szCol, char* szBuf);
    int RsGetColByName(const char* szCol, char* szBuf);
    int RsGetColName(int nCol, char* szBuf, int nBufLen);
    int RsGetColNames(char* szBuf, int nBufLen);
    int RsGetColNum(int* pnCols);
    int RsGetRowNum(int* pnRow);
    int RsGetCursorName(char* szBuf, int nBufLen);
    int RsGetTableColNum(int nTable, int* pnCols);
    int RsGetTableRowNum(int nTable, int* pnRows);
    int SQLFetch();
    int SQLMoreResults();
    int SQLNumResultCols(int* pnCols);
    int SQLGetCursorName(char* szBuf, int nBufLen);
    int SQLGetColNames(char* szBuf, int nBufLen);
    int SQLGetColName(int nCol, char* szBuf, int nBufLen);
    int GetVersion(int* pnVersion);

    /* The client object behind this wrapper; used by the exported functions. */
    CTERVCliBase* Base() const { return m_pBase; }

private:
    CTERVCliBase* m_pBase;
};
#endif /* __cplusplus */

#endif /* TERVCLI_H */
