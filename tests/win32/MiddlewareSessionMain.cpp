// The Win32 session program over the middleware: run by
// tests/win32/run-middleware-session in a folder holding TERVCli.def, not_built.txt,
// TERVCli.ini and vmsgapi.ini, with TERVCli.dll and vmsgapi.dll beside the program,
// while a tervd serves the group "BANK" on the SQLite queue file vmsgapi.ini names.
// Prints every failed check and a closing "N passed, M failed" line; exits 1 on any
// failure.
#include "Harness.h"

int main() {
    terv::win32test::Harness harness;
    if (harness.Load()) {
        using namespace terv::win32test;
        for (void (*check)(Harness&) : {CheckExportsResolve, CheckMiddlewareSession, CheckPublishSubscribe})
            check(harness);
    }
    return harness.Close("win32 middleware session");
}
