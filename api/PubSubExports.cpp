// The exported publish/subscribe functions: each takes the client object from the
// handle and calls the operation of the same name. No logic lives here.
#include "TERVCli.h"
#include "api/Guard.h"

using terv::ClientOf;
using terv::Guarded;

extern "C" {

int TERVCLI_CALL TERVCLI_Subscribe(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, const char* szTopic,
                                   const char* szFilter) {
    return Guarded([&] { return ClientOf(hHandle)->Subscribe(pMsgCtrl, szTopic, szFilter); });
}

int TERVCLI_CALL TERVCLI_Unsubscribe(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl) {
    return Guarded([&] { return ClientOf(hHandle)->Unsubscribe(pMsgCtrl); });
}

int TERVCLI_CALL TERVCLI_RegisterPublisher(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, const char* szTopic) {
    return Guarded([&] { return ClientOf(hHandle)->RegisterPublisher(pMsgCtrl, szTopic); });
}

int TERVCLI_CALL TERVCLI_DeregisterPublisher(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl) {
    return Guarded([&] { return ClientOf(hHandle)->DeregisterPublisher(pMsgCtrl); });
}

int TERVCLI_CALL TERVCLI_Publish(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, const char* szTopic,
                                 const char* szMessage, int nLength) {
    return Guarded([&] { return ClientOf(hHandle)->Publish(pMsgCtrl, szTopic, szMessage, nLength); });
}

int TERVCLI_CALL TERVCLI_ReceivePublication(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, char* szBuf,
                                            int nBufLen) {
    return Guarded([&] { return ClientOf(hHandle)->ReceivePublication(pMsgCtrl, szBuf, nBufLen); });
}

}  // extern "C"
