// The whole client library behind the scripted middleware: the input sets the
// transport's options (checksum and sequence checks, batch stop, match rules, one or
// two connections, who makes message ids, login), then connects and makes a few calls
// whose answers the middleware's gets make from the rest of the input, and reads
// every answer through the public interface.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TERVCli.h"
#include "fuzz/client/ScriptedMiddleware.h"
#include "fuzz/support/ClientCalls.h"
#include "fuzz/support/FuzzInput.h"
#include "platform/os/Os.h"

namespace {

void CopyText(char* field, std::size_t size, const char* text) { std::strncpy(field, text, size - 1); }

tagTERVConnectOption Entry(const char* serverName) {
    tagTERVConnectOption entry = {};
    CopyText(entry.serverName, sizeof entry.serverName, serverName);
    entry.connectType = 1;
    CopyText(entry.qmgrIp, sizeof entry.qmgrIp, "scripted");
    CopyText(entry.requestQName, sizeof entry.requestQName, "FUZZ.REQ");
    CopyText(entry.answerQName, sizeof entry.answerQName, "FUZZ.ANS");
    CopyText(entry.groupName, sizeof entry.groupName, "FUZZ");
    return entry;
}

void SetInteger(TERVCLI_HANDLE handle, int code, int value) { TERVCLI_SetOption(handle, code, &value); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The client library loads the scripted middleware in place of the real one.
    const std::string library =
        terv::os::DirectoryOfModuleContaining(reinterpret_cast<const void*>(&ScriptedMiddlewareStart)) +
        terv::os::SharedLibraryFileName("terv_fuzz_vmsgapi");
    setenv("TERVCLI_VMSGAPI", library.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    terv::fuzz::FuzzInput input(data, size);
    const std::uint8_t switches = input.Byte();
    const std::uint8_t more = input.Byte();
    ScriptedMiddlewareStart(&input, (more & 0x70) >> 4);
    if ((more & 0x80) != 0) {
        setenv("TERVCORRELID", "No", 1);
    } else {
        unsetenv("TERVCORRELID");
    }

    TERVCLI_HANDLE handle = nullptr;
    if (TERVCLI_Init(&handle) != 0) return 0;
    // One server in the group, or two for the failover when a connect fails.
    tagTERVConnectOption entries[2] = {Entry("FUZZ1"), Entry("FUZZ2")};
    TERVCLI_SetOptions(handle, TERVCLI_OPT_SERVER_LIST, entries, (more & 8) != 0 ? sizeof entries : sizeof entries[0]);
    SetInteger(handle, TERVCLI_OPT_VERIFY_CHECKSUM, switches & 1);
    SetInteger(handle, TERVCLI_OPT_VERIFY_SEQUENCE, (switches >> 1) & 1);
    SetInteger(handle, TERVCLI_OPT_BATCH_STOP, (switches >> 2) & 1);
    SetInteger(handle, TERVCLI_OPT_MATCH_SEQUENCE, (switches >> 3) & 1);
    SetInteger(handle, TERVCLI_OPT_SINGLE_CONNECTION, (switches >> 4) & 1);
    SetInteger(handle, TERVCLI_OPT_MIDDLEWARE_IDS, (switches >> 5) & 1);
    SetInteger(handle, TERVCLI_OPT_LOGIN, (switches >> 6) & 1);
    SetInteger(handle, TERVCLI_OPT_IDENTITY_BITS, more & 3);
    SetInteger(handle, TERVCLI_OPT_TIMEOUT, 0);

    if (TERVCLI_ConnectServer(handle, "FUZZ", "fuzzer", "secret") == 0 || (switches & 0x80) != 0) {
        terv::fuzz::RunCalls(handle, input);
        TERVCLI_DisConnect(handle);
    }
    TERVCLI_Exit(handle);
    ScriptedMiddlewareStart(nullptr, 0);
    return 0;
}
