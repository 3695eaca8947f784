/*
 * Maps each transport code to a fixed line of text through a single switch; the literals have
 * static lifetime, so callers never free them.
 */
#include "transport/TransportCodes.h"

namespace terv {

const char* TransportCodeText(int code) {
    // TransportCode has int as its fixed underlying type, so casting any int is well defined.
    // Values without a case, such as 0 or 2033, leave the switch and reach the null return.
    switch (static_cast<TransportCode>(code)) {
    case kTransportGroupNotFound: return "server group not found";
    case kTransportNoEntryChosen: return "no server entry of the group could be chosen";
    case kTransportBadExchangeMode: return "unknown exchange mode";
    case kTransportReceiveBufferCannotGrow: return "receive buffer cannot grow";
    case kTransportChecksumMismatch: return "checksum mismatch in a received chunk";
    case kTransportSequenceMismatch: return "sequence number mismatch in a received chunk";
    case kTransportMalformedChunk:
        return "malformed chunk: shorter than its header or stating more body than it carries";
    case kTransportMiddlewareFailure: return "middleware failure without a reason";
    case kTransportNeverConnected: return "no server group to connect to: no connect has succeeded on this handle";
    }
    return nullptr;
}

}  // namespace terv
