#include "tools/tervcall/Failure.h"

#include "TERVCliCodes.h"

namespace terv::tervcall {

int ReportedFamily(int code, bool answeredByServer) {
    if (answeredByServer) return TERV_FAMILY_SERVER;
    const int families = TERVCodeFamilies(code);
    for (const int family : {TERV_FAMILY_DRIVER, TERV_FAMILY_MIDDLEWARE, TERV_FAMILY_TRANSPORT, TERV_FAMILY_LIBRARY,
                             TERV_FAMILY_CERTIFICATE}) {
        if ((families & family) != 0) return family;
    }
    return TERV_FAMILY_SERVER;
}

int ExitStatusOfFamily(int family) {
    switch (family) {
    case TERV_FAMILY_LIBRARY: return kExitLibrary;
    case TERV_FAMILY_TRANSPORT: return kExitTransport;
    case TERV_FAMILY_MIDDLEWARE: return kExitMiddleware;
    case TERV_FAMILY_DRIVER: return kExitDriver;
    case TERV_FAMILY_CERTIFICATE: return kExitCertificate;
    default: return kExitServer;
    }
}

std::string FailureLine(const std::string& operation, int code, int family, const std::string& serverMessage) {
    const std::string text =
        family == TERV_FAMILY_SERVER && !serverMessage.empty() ? serverMessage : std::string(TERVCodeText(code));
    return "tervcall: " + operation + " failed: code " + std::to_string(code) + " (" + TERVFamilyName(family) +
           "): " + text;
}

std::string ExitStatusHelpText() {
    return R"(  0   success
  2   the command line is wrong
  3   a file cannot be read, or no password can be asked for
  10  a library code (the library refused the operation)
  11  a transport code (time-out, no answer, connection lost ...)
  12  a middleware reason code (queue manager unreachable, queue unknown ...)
  13  a driver code
  14  a certificate code
  15  the server answered with a code of its own; the code is printed
)";
}

}  // namespace terv::tervcall
