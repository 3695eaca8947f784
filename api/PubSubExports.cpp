// The exported publish/subscribe functions: each takes the client object from the
// handle and calls the operation of the same name. No logic lives here.
#include "TERVCli.h"
#include "api/Guard.h"

using terv::WithClient;

extern "C" {

// Topic and filter have the same type, so exchanging them would still compile; keep their order
// equal to that of the client operation.
int TERVCLI_CALL TERVCLI_Subscribe(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, const char* szTopic,
                                   const char* szFilter) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.Subscribe(pMsgCtrl, szTopic, szFilter); });
}

// Takes no topic: the message control structure is the only thing that can tell the client object
// which subscription is meant.
int TERVCLI_CALL TERVCLI_Unsubscribe(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.Unsubscribe(pMsgCtrl); });
}

int TERVCLI_CALL TERVCLI_RegisterPublisher(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, const char* szTopic) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.RegisterPublisher(pMsgCtrl, szTopic); });
}

// As with unsubscribing, only the message control structure identifies what is to be removed.
int TERVCLI_CALL TERVCLI_DeregisterPublisher(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl) {
    return WithClient(hHandle, [&](CTERVCliBase& client) { return client.DeregisterPublisher(pMsgCtrl); });
}

// The message length is given by the caller and not measured here, so it must match the data
// behind szMessage.
int TERVCLI_CALL TERVCLI_Publish(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, const char* szTopic,
                                 const char* szMessage, int nLength) {
    return WithClient(hHandle,
                      [&](CTERVCliBase& client) { return client.Publish(pMsgCtrl, szTopic, szMessage, nLength); });
}

// nBufLen is passed on unchanged; no byte is set aside here for a terminating zero.
int TERVCLI_CALL TERVCLI_ReceivePublication(TERVCLI_HANDLE hHandle, MessageControl* pMsgCtrl, char* szBuf,
                                            int nBufLen) {
    return WithClient(hHandle,
                      [&](CTERVCliBase& client) { return client.ReceivePublication(pMsgCtrl, szBuf, nBufLen); });
}

}  // extern "C"
