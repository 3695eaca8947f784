// The exit status of tervcall and its one-line failure report. Every failure of a
// library call is reported with its code, its family and its text (TERVCodeText), and
// ends the program with the status of that family; a server's own code is printed,
// since it does not fit an exit status. Used by main and by the help text.
#pragma once

#include <string>

namespace terv::tervcall {

// Exit statuses, one per failure family.
enum ExitStatus {
    kExitSuccess = 0,
    kExitCommandLine = 2,  // the command line is wrong
    kExitLocal = 3,        // a file cannot be read, no password can be asked for
    kExitLibrary = 10,
    kExitTransport = 11,
    kExitMiddleware = 12,
    kExitDriver = 13,
    kExitCertificate = 14,
    kExitServer = 15,  // the server answered with a code of its own
};

// The family a failed library call's code is reported under: the server when the
// answer carries that code as its error number, else the first of the code's families
// in the order driver, middleware, transport, library, certificate (tervcall calls no
// certificate function, so a number both families know is the library's).
int ReportedFamily(int code, bool answeredByServer);

int ExitStatusOfFamily(int family);

// "tervcall: OPERATION failed: code CODE (FAMILY): TEXT"; TEXT is TERVCodeText's, or
// for the server family the server's message (or that it sent none).
std::string FailureLine(const std::string& operation, int code, int family, const std::string& serverMessage);

// The exit statuses for --help, one per line.
std::string ExitStatusHelpText();

}  // namespace terv::tervcall
