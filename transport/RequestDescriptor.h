// The record of one exchange between a client object and its transport: the client
// object fills the request side, the transport writes back what the answer carried.
// Built afresh (all fields zero or empty) for every exchange.
#pragma once

#include "util/FixedText.h"

namespace terv {

// Request kinds.
enum RequestKind : int {
    kRequestLogin = 0,
    // A receive-only exchange sends no request; its descriptor carries kind 0.
    kRequestReceiveOnly = 0,
    kRequestLogout = 1,
    kRequestCall = 2,
    kRequestCloseCursor = 4,
    kRequestCommit = 9,
    kRequestRollback = 10,
    kRequestCancel = 11,
};

// Exchange modes.
enum ExchangeMode : int {
    kExchangeSendAndReceive = 0,
    kExchangeSendOnly = 1,
    kExchangeReceiveOnly = 5,
};

// Transaction states.
enum TransactionState : int {
    kNoTransaction = 0,
    kTransactionFirstCall = 1,
    kTransactionNextCall = 2,
    kTransactionEnd = 4,
};

struct RequestDescriptor {
    int formatNumber = 1;
    int requestKind = kRequestLogin;
    int exchangeMode = kExchangeSendAndReceive;
    int transactionState = kNoTransaction;
    // The server program; the answer's program name replaces it.
    FixedText<33> programName;
    FixedText<33> userName;
    const char* body = nullptr;
    int bodyLength = 0;
    // Set: the body is bytes and goes out to its whole length. Clear: it is a text
    // (the request buffer's) and goes out up to its first NUL byte.
    bool binaryBody = false;
    // The answer body inside the transport's receive buffer, valid until the next
    // exchange of the same transport; null until an answer arrived.
    const char* answer = nullptr;
    int answerLength = 0;
    // Seconds; -1 means no limit.
    int timeout = 0;
    // Travels as 16 bits.
    int transactionServerNumber = 0;
    FixedText<33> transactionId;
    // The id to receive for (receive only), or a caller's id; the id of the request
    // message after a send.
    FixedText<27> messageId;
    // Decimal count of answer chunks received so far.
    FixedText<27> correlationText;
    int loginNumber = 0;
    // Bit 0: the answer's last package has arrived.
    int answerStatus = 0;
    FixedText<33> callTag;
};

}  // namespace terv
