// The console test program's frame: the loaded TERVCli.dll with every export resolved
// by name, the fixture folder's expectations, and the tally of checks. Each area of
// the program is one Check... function over a Harness; main runs them in turn.
// Nothing here links against TERVCli.dll: every call goes through GetProcAddress.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TERVCli.h"
#include "Tally.h"

namespace terv::win32test {

// One export of api/TERVCli.def: its export name and its arguments' size in bytes.
struct ExportEntry {
    std::string name;
    int argumentBytes;
};

class Harness : public Tally {
public:
    // Loads TERVCli.dll from the program's folder and reads TERVCli.def and
    // expected.txt from the working directory (the fixture folder).
    bool Load();
    ~Harness();

    const std::vector<ExportEntry>& Table() const { return table_; }
    // The export by name, or null when it is not built yet (listed in not_built.txt)
    // or missing (a failure, recorded once by ResolveAll).
    FARPROC Find(const std::string& exportName) const;
    // Resolves every name of the table; a name neither exported nor listed as not
    // built yet fails.
    void ResolveAll();
    bool NotBuiltYet(const std::string& exportName) const;

    // The export typed as its declaration in TERVCli.h, calling convention included:
    // Get<decltype(&TERVCLI_GetVersion)>("TERVCLI_GetVersion"). Null when absent, which
    // fails the check that asked and makes MissingExports true.
    template <typename FunctionPointer>
    FunctionPointer Get(const char* exportName) {
        const FARPROC address = Find(exportName);
        if (address == nullptr) {
            Expect(false, std::string("a check needs ") + exportName + ", which is not exported");
            missing_ = true;
        }
        return reinterpret_cast<FunctionPointer>(reinterpret_cast<void*>(address));
    }
    // True when a Get since the last call found nothing; the check then stops.
    bool MissingExports() {
        const bool missing = missing_;
        missing_ = false;
        return missing;
    }

    // A value of expected.txt ("key value" lines), empty when absent.
    std::string Expected(const std::string& key) const;
    std::vector<std::vector<std::string>> ExpectedLines(const std::string& key) const;

    // A new handle, or null (recorded as a failure).
    TERVCLI_HANDLE NewHandle();
    void CloseHandle(TERVCLI_HANDLE handle);
    // The handle's whole body as GetValue of the empty key reads it, through GetCommLen.
    std::string Body(TERVCLI_HANDLE handle);
    // The text GetCommArea points at, or "<result>" when it gives no pointer.
    std::string CommArea(TERVCLI_HANDLE handle);

private:
    HMODULE library_ = nullptr;
    std::vector<ExportEntry> table_;
    std::vector<std::string> notBuilt_;
    std::map<std::string, FARPROC> exports_;
    std::vector<std::vector<std::string>> expected_;
    bool missing_ = false;
};

// A message control record of zero bytes, as a caller starts one.
inline MessageControl ZeroedRecord() {
    MessageControl record;
    std::memset(&record, 0, sizeof record);
    return record;
}

void CheckExportsResolve(Harness& harness);
void CheckStackBalance(Harness& harness);
void CheckVersionAndHandles(Harness& harness);
void CheckParameterList(Harness& harness);
void CheckOptionsAndSystemParameters(Harness& harness);
void CheckClientIdentity(Harness& harness);
void CheckStructConverter(Harness& harness);
void CheckTraceDirectories(Harness& harness);
void CheckWithoutMiddleware(Harness& harness);
void CheckRequestTables(Harness& harness);
void CheckResultSets(Harness& harness);
void CheckCommunicationArea(Harness& harness);
void CheckAsynchronousRefusals(Harness& harness);
void CheckDriverEntrySizes(Harness& harness);
void CheckEncryptPassword(Harness& harness);
void CheckCertificateFunctions(Harness& harness);
void CheckInProcessSession(Harness& harness);
void CheckMiddlewareSession(Harness& harness);
void CheckPublishSubscribe(Harness& harness);

}  // namespace terv::win32test
