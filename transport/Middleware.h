// The middleware's calls, looked up by name in the middleware library, which is
// loaded once per process at the first use and stays loaded. The transport reaches
// the queues only through these pointers.
#pragma once

#include "transport/vmsgapi.h"

namespace terv {

struct MiddlewareCalls {
    VmsgConnectFunction connect = nullptr;
    VmsgOpenFunction open = nullptr;
    VmsgDisconnFunction disconnect = nullptr;
    VmsgPutFunction put = nullptr;
    VmsgPut2Function put2 = nullptr;
    VmsgPutExFunction putEx = nullptr;
    VmsgGetFunction get = nullptr;
    VmsgGet2Function get2 = nullptr;
    // Optional: null when the library does not have them.
    VmsgSetOptionFunction setOption = nullptr;
    VmsgPutManyFunction putMany = nullptr;
    VmsgGetManyFunction getMany = nullptr;
};

// The calls, or null when the library or one of its required calls is missing.
// The environment variable TERVCLI_VMSGAPI may name the library file instead of the
// default name.
const MiddlewareCalls* Middleware();

}  // namespace terv
