// Console test program of the 32-bit Windows build. Run in the fixture folder made by
// tests/win32/run-console-test (TERVCli.def, not_built.txt, expected.txt, the PEM
// files, the users file), with TERVCli.dll, tervcrypt.dll and tervinprocess.dll beside
// the program and no vmsgapi.dll. Prints every failed
// check and a closing "N passed, M failed" line; exits 1 on any failure.
#include "Harness.h"

int main() {
    terv::win32test::Harness harness;
    if (harness.Load()) {
        using namespace terv::win32test;
        for (void (*check)(Harness&) :
             {CheckExportsResolve, CheckStackBalance, CheckVersionAndHandles, CheckParameterList,
              CheckOptionsAndSystemParameters, CheckClientIdentity, CheckStructConverter, CheckTraceDirectories,
              CheckWithoutMiddleware, CheckRequestTables, CheckResultSets, CheckCommunicationArea,
              CheckAsynchronousRefusals, CheckDriverEntrySizes, CheckEncryptPassword, CheckCertificateFunctions,
              CheckInProcessSession})
            check(harness);
    }
    return harness.Close("win32");
}
