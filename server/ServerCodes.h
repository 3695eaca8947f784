// The return codes of the reference server tervd, in one place: refusals of a request
// (1001-1099) and failures of the built-in programs (3001-3099). Every nonzero code
// travels twice in an answer: in the header's 6-digit return code and as "_ERRNO",
// with ServerCodeText as "_ERRMSG". Called by the request handler and the programs;
// a code added here without a text fails to compile (switch without default).
#pragma once

namespace terv::server {

enum class ServerCode : int {
    Ok = 0,
    // Refusals: the request did not reach a program.
    NotLoggedIn = 1001,         // the login number is not one this server gave, or it was logged out
    WrongCredentials = 1002,    // unknown user, or the enciphered password does not match
    UnknownProgram = 1003,      // no built-in program of that name
    UnknownTransaction = 1004,  // the transaction id names no open transaction of this login
    MalformedRequest = 1005,    // header fields, chunks or parameters that cannot be used
    ChecksumMismatch = 1006,    // a request chunk's checksum differs from its bytes
    DatabaseFailure = 1007,     // the server's database refused the work (busy, full, damaged)
    TransactionBusy = 1008,     // another request of the same transaction is still running
    IncompleteRequest = 1009,   // a chunk of the request did not arrive within the wait
    RequestTooLarge = 1010,     // the request is longer than the server accepts
    UnknownRequestKind = 1011,  // request kind or transaction state not among those served
    ServerStopping = 1012,      // the server is shutting down and did not run the request
    TooManySessions = 1013,     // login: the server holds as many sessions as it keeps
    // Failures of the built-in programs.
    BadParameter = 3001,       // a parameter is missing, not a number, or out of range
    AccountExists = 3002,      // open: the account already exists
    NoSuchAccount = 3003,      // the account does not exist
    InsufficientFunds = 3004,  // transfer: the source account holds less than the amount
    // Failures of the program "system" (publish/subscribe); they travel in "_ERRNO"
    // only, with a header return code of 0.
    UnknownFunction = 3050,           // "function" is none of the five
    NoSuchSubscription = 3051,        // unsubscribe: the id names no live subscription of this user
    NoSuchPublisher = 3052,           // no live registration of this user for the id or message id and topic
    SubscriberAddressRefused = 3053,  // "initstring" malformed, or not this user's with the right password
    OutsideTransactionsOnly = 3054,   // "system" was called inside a transaction
};

// One line of text per code, used as "_ERRMSG"; never null.
const char* ServerCodeText(ServerCode code);

constexpr int ToInt(ServerCode code) { return static_cast<int>(code); }

}  // namespace terv::server
