/*
 * Maps a failure code to a family, and the family to an exit status and a line of text. Main's
 * CallFailure asks ReportedFamily first and passes the one result to both FailureLine and
 * ExitStatusOfFamily, so the printed family and the exit status agree.
 */
#include "tools/tervcall/Failure.h"

#include "TERVCliCodes.h"

namespace terv::tervcall {

int ReportedFamily(int code, bool answeredByServer) {
    if (answeredByServer) return TERV_FAMILY_SERVER;
    const int families = TERVCodeFamilies(code);
    // TERVCodeFamilies returns a set of bits, as one number can belong to several families; the
    // order of this list decides which one is reported.
    for (const int family : {TERV_FAMILY_DRIVER, TERV_FAMILY_MIDDLEWARE, TERV_FAMILY_TRANSPORT, TERV_FAMILY_LIBRARY,
                             TERV_FAMILY_CERTIFICATE}) {
        if ((families & family) != 0) return family;
    }
    // A code that none of the listed families knows is reported as the server's own.
    return TERV_FAMILY_SERVER;
}

int ExitStatusOfFamily(int family) {
    switch (family) {
    case TERV_FAMILY_LIBRARY: return kExitLibrary;
    case TERV_FAMILY_TRANSPORT: return kExitTransport;
    case TERV_FAMILY_MIDDLEWARE: return kExitMiddleware;
    case TERV_FAMILY_DRIVER: return kExitDriver;
    case TERV_FAMILY_CERTIFICATE: return kExitCertificate;
    // Takes the server family and any value not listed above, so every failure gets a nonzero
    // status.
    default: return kExitServer;
    }
}

// A server's code means what the server says it means; the library's meanings of the
// same number (1, 3, 5 ... are codes of many operations) would mislead.
constexpr const char* kServerCodeWithoutMessage = "the server's own code; its answer has no message";

std::string FailureLine(const std::string& operation, int code, int family, const std::string& serverMessage) {
    std::string text = TERVCodeText(code);
    if (family == TERV_FAMILY_SERVER) text = serverMessage.empty() ? kServerCodeWithoutMessage : serverMessage;
    return "tervcall: " + operation + " failed: code " + std::to_string(code) + " (" + TERVFamilyName(family) +
           "): " + text;
}

// Written by hand, so a change to the ExitStatus values must be repeated here.
std::string ExitStatusHelpText() {
    return R"(  0   success
  2   the command line is wrong
  3   a file cannot be read, or no password can be asked for
  10  a library code (the library refused the operation)
  11  a transport code (server group not found, malformed or mismatched chunks ...)
  12  a middleware reason code (no answer within the time-out, broker unreachable ...)
  13  a driver code (the driver cannot be loaded, its open failed ...)
  14  a certificate code
  15  the server answered with a code of its own; the code is printed
)";
}

}  // namespace terv::tervcall
