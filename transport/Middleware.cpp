#include "transport/Middleware.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/os/Os.h"

namespace terv {
namespace {

template <typename Function>
bool Find(os::LibraryHandle library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(os::FindSymbol(library, name));
    return function != nullptr;
}

MiddlewareCalls Load(bool* loaded) {
    MiddlewareCalls calls;
    const char* named = std::getenv("TERVCLI_VMSGAPI");
    const std::string fileName = os::SharedLibraryFileName(kVmsgLibraryBaseName);
    os::LibraryHandle library = os::OpenLibrary(named != nullptr && *named != '\0' ? named : fileName.c_str());
    if (library == nullptr) return calls;
    *loaded = Find(library, kVmsgConnectName, calls.connect) && Find(library, kVmsgOpenName, calls.open) &&
              Find(library, kVmsgDisconnName, calls.disconnect) && Find(library, kVmsgPutName, calls.put) &&
              Find(library, kVmsgPut2Name, calls.put2) && Find(library, kVmsgPutExName, calls.putEx) &&
              Find(library, kVmsgGetName, calls.get) && Find(library, kVmsgGet2Name, calls.get2);
    Find(library, kVmsgSetOptionName, calls.setOption);
    return calls;
}

}  // namespace

const MiddlewareCalls* Middleware() {
    static bool loaded = false;
    static MiddlewareCalls calls;
    static std::once_flag once;
    std::call_once(once, [] { calls = Load(&loaded); });
    return loaded ? &calls : nullptr;
}

}  // namespace terv
