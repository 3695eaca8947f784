// The exported asynchronous calls, reply collection, cancel, raw-body call and
// communication area: each takes the client object from the handle and calls the
// operation of the same name. No logic lives here.
#include "TERVCli.h"
#include "api/Guard.h"

using terv::WithClient;

extern "C" {

int TERVCLI_CALL TERVCLI_ACallProgram(TERVCLI_HANDLE hHandle, const char* szProgram, MessageControl* pMsgCtrl) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.ACallProgram(szProgram, pMsgCtrl); });
}

int TERVCLI_CALL TERVCLI_ACallProgramAndCommit(TERVCLI_HANDLE hHandle, const char* szProgram,
                                               MessageControl* pMsgCtrl) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.ACallProgramAndCommit(szProgram, pMsgCtrl); });
}

int TERVCLI_CALL TERVCLI_GetReply(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetReply(pMsgCtrl); });
}

int TERVCLI_CALL TERVCLI_Cancel(TERVCLI_HANDLE hHandle, int) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.Cancel(); });
}

int TERVCLI_CALL TERVCLI_CallEx(TERVCLI_HANDLE hHandle, const char* szProgram, int, const char* pBody, int nBodyLen,
                                char** ppAnswer, int* pnAnswerLen) {
    return WithClient(hHandle, [&](CTERVCliBase& client) {
        return client.CallEx(szProgram, pBody, nBodyLen, ppAnswer, pnAnswerLen);
    });
}

int TERVCLI_CALL TERVCLI_GetCommArea(TERVCLI_HANDLE hHandle, char** ppArea) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.GetCommArea(ppArea); });
}

int TERVCLI_CALL TERVCLI_SetCommArea(TERVCLI_HANDLE hHandle, const char* szText) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.SetCommArea(szText); });
}

}  // extern "C"
