/*
 * Maps each return code to a fixed English text through one switch, with no state and no
 * allocation.
 */
#include "server/ServerCodes.h"

namespace terv::server {

// The texts are string literals, so the pointer stays valid for the whole run and the caller must
// not free it.
const char* ServerCodeText(ServerCode code) {
    switch (code) {
    // Success gives an empty text rather than null, so a caller can copy or append the result
    // without a check.
    case ServerCode::Ok: return "";
    case ServerCode::NotLoggedIn: return "not logged in";
    case ServerCode::WrongCredentials: return "wrong user or password";
    case ServerCode::UnknownProgram: return "unknown program";
    case ServerCode::UnknownTransaction: return "unknown or expired transaction";
    case ServerCode::MalformedRequest: return "malformed request";
    case ServerCode::ChecksumMismatch: return "checksum mismatch";
    case ServerCode::DatabaseFailure: return "database failure";
    case ServerCode::TransactionBusy: return "transaction busy with another request";
    case ServerCode::IncompleteRequest: return "incomplete request: a chunk did not arrive";
    case ServerCode::RequestTooLarge: return "request too large";
    case ServerCode::UnknownRequestKind: return "unknown request kind or transaction state";
    case ServerCode::ServerStopping: return "server stopping";
    case ServerCode::TooManySessions: return "too many sessions";
    case ServerCode::BadParameter: return "bad parameter";
    case ServerCode::AccountExists: return "account already exists";
    case ServerCode::NoSuchAccount: return "no such account";
    case ServerCode::InsufficientFunds: return "insufficient funds";
    case ServerCode::UnknownFunction: return "unknown function";
    case ServerCode::NoSuchSubscription: return "no such subscription";
    case ServerCode::NoSuchPublisher: return "no such publisher registration";
    case ServerCode::SubscriberAddressRefused: return "subscriber address refused";
    case ServerCode::OutsideTransactionsOnly: return "publish/subscribe runs outside transactions only";
    }
    // Reached when an integer outside the enumerators was cast to ServerCode, for example 1014:
    // the type can hold any int, and no case matches. Without this return such a value would run
    // off the end of the function, which is undefined behaviour.
    return "unknown code";
}

}  // namespace terv::server
