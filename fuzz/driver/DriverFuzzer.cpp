// The client library in driver mode behind the scripted driver: the driver's
// results and answer messages come from the input, and every answer is read through
// the public interface, so the driver transport's receive path (lengths, buffers,
// failures), the joining of a whole answer message and the readers all see them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "TERVCli.h"
#include "fuzz/driver/ScriptedDriver.h"
#include "fuzz/support/ClientCalls.h"
#include "fuzz/support/FuzzInput.h"
#include "platform/os/Os.h"

namespace {

std::string& DriverLibrary() {
    static std::string path;
    return path;
}

void SetInteger(TERVCLI_HANDLE handle, int code, int value) { TERVCLI_SetOption(handle, code, &value); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DriverLibrary() = terv::os::DirectoryOfModuleContaining(reinterpret_cast<const void*>(&ScriptedDriverStart)) +
                      terv::os::SharedLibraryFileName("terv_fuzz_driver");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (DriverLibrary().empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    terv::fuzz::FuzzInput input(data, size);
    const std::uint8_t switches = input.Byte();
    ScriptedDriverStart(&input);

    TERVCLI_HANDLE handle = nullptr;
    if (TERVCLI_Init(&handle) != 0) return 0;
    DriverEntry entry = {};
    std::strncpy(entry.driverName, "FUZZ", sizeof entry.driverName - 1);
    std::strncpy(entry.libraryPath, DriverLibrary().c_str(), sizeof entry.libraryPath - 1);
    std::strncpy(entry.factoryName, "ScriptedDriverTable", sizeof entry.factoryName - 1);
    std::strncpy(entry.openText, "scripted", sizeof entry.openText - 1);
    if ((switches & 1) != 0) std::strncpy(entry.settingText, "setting", sizeof entry.settingText - 1);
    SetInteger(handle, TERVCLI_OPT_MIDDLEWARE_IDS, (switches >> 1) & 1);
    SetInteger(handle, TERVCLI_OPT_LOGIN, (switches >> 2) & 1);
    TERVCLI_SetOption(handle, TERVCLI_OPT_DRIVER_ENTRY, &entry);

    if (TERVCLI_ConnectServer(handle, "FUZZ", "fuzzer", "secret") == 0 || (switches & 8) != 0) {
        terv::fuzz::RunCalls(handle, input);
        TERVCLI_DisConnect(handle);
    }
    TERVCLI_Exit(handle);
    ScriptedDriverStart(nullptr);
    return 0;
}
