// The transport's own result codes; besides them, 0, the server's return codes and the
// middleware's reason codes pass through unchanged. Used by the transport and the
// chunk helpers; the one place these numbers are named. -1 and 100 are also library
// codes of other operations: TERVCodeText (include/TERVCliCodes.h) gives all meanings.
#pragma once

namespace terv {

enum TransportCode : int {
    // The server group has no entry in the server table.
    kTransportGroupNotFound = -1,
    // No entry of the group could be chosen.
    kTransportNoEntryChosen = -2,
    // Exchange mode other than 0, 1 and 5.
    kTransportBadExchangeMode = -99,
    // The receive buffer cannot grow; it keeps its earlier content.
    kTransportReceiveBufferCannotGrow = 100,
    // A received chunk's checksum does not match its bytes (checked under option 5).
    kTransportChecksumMismatch = 101,
    // A received chunk's sequence number is not the one expected (checked under option 6),
    // or the chunk counter carried over stands at the largest int, so no chunk can follow.
    kTransportSequenceMismatch = 102,
    // A received chunk is shorter than the 126-byte header, or its header states a
    // negative body length or one larger than the bytes that follow the header.
    // Nothing of it is copied; the receive buffer keeps its earlier content.
    kTransportMalformedChunk = 103,
    // The middleware failed without giving a reason.
    kTransportMiddlewareFailure = 9999,
    // No server group to connect to: no connect has succeeded on this handle.
    kTransportNeverConnected = 104,
};

// One line of text for a transport code; nullptr for a number that is not one.
const char* TransportCodeText(int code);

}  // namespace terv
