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

// Lies inside the module this code is linked into (libTERVCli.so).
const char kModuleMark = 0;

// The file named by TERVCLI_VMSGAPI; else the middleware library in the folder of the
// module this code is linked into (libTERVCli.so), so that neither the caller's search
// path nor whatever interposes dlopen plays a part; else, for a program that links the
// transport in itself, the bare name.
os::LibraryHandle OpenMiddlewareLibrary() {
    const char* named = std::getenv("TERVCLI_VMSGAPI");
    if (named != nullptr && *named != '\0') return os::OpenLibrary(named);
    const std::string fileName = os::SharedLibraryFileName(kVmsgLibraryBaseName);
    const std::string folder = os::DirectoryOfModuleContaining(&kModuleMark);
    if (!folder.empty()) {
        os::LibraryHandle library = os::OpenLibrary((folder + fileName).c_str());
        if (library != nullptr) return library;
    }
    return os::OpenLibrary(fileName.c_str());
}

MiddlewareCalls Load(bool* loaded) {
    MiddlewareCalls calls;
    os::LibraryHandle library = OpenMiddlewareLibrary();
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
