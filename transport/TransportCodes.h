// Result codes of the transport's own (besides 0, the server's return codes and the
// middleware's reason codes, which pass through unchanged). Used by the transport,
// the chunk helpers and the reference server; the one place these numbers are named.
#pragma once

namespace terv {

enum TransportCode : int {
    // The server group has no entry in the server table; or the request message
    // cannot be allocated.
    kTransportGroupNotFound = -1,
    // No entry of the group could be chosen.
    kTransportNoEntryChosen = -2,
    // Exchange mode other than 0, 1 and 5.
    kTransportBadExchangeMode = -99,
    // The receive buffer cannot grow; it keeps its earlier content.
    kTransportReceiveBufferCannotGrow = 100,
    // A received chunk's checksum does not match its bytes (checked when asked).
    kTransportChecksumMismatch = 101,
    // A received chunk's sequence number is not the one expected (checked when asked).
    kTransportSequenceMismatch = 102,
    // A received chunk is shorter than the 126-byte header, or its header states a
    // body length larger than (or below zero of) the bytes that follow the header.
    // Nothing of it is copied; the receive buffer keeps its earlier content.
    kTransportMalformedChunk = 103,
    // The middleware failed without giving a reason.
    kTransportMiddlewareFailure = 9999,
    // No server group to connect to: no connect has succeeded on this handle.
    kTransportNeverConnected = 104,
};

// The allocation failure shares -1 with the missing group; this name says which one
// a send means.
constexpr int kTransportAllocationFailed = kTransportGroupNotFound;

// One line of text for a transport code; "unknown transport code" for other values.
const char* TransportCodeText(int code);

}  // namespace terv
