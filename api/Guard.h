// The one place where the exported functions turn a handle into the client object and
// keep failures inside the library: a null handle gives 1 before anything is touched,
// and an operation that runs out of memory (or throws anything else) gives 1 as well.
// Used by every export in api/; nothing here may let an exception cross the C interface.
#pragma once

#include "TERVCli.h"
#include "client/ClientObject.h"
#include "codes/LibraryCodes.h"

namespace terv {

// Runs an operation and turns every exception into kInterfaceFailed.
template <typename Operation>
int Guarded(Operation&& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return kInterfaceFailed;
    }
}

// Runs an operation on the client object behind a handle: kInterfaceFailed for a null
// handle (or a wrapper that no longer holds a client object), nothing else done.
template <typename Operation>
int WithClient(TERVCLI_HANDLE handle, Operation&& operation) noexcept {
    if (handle == nullptr) return kInterfaceFailed;
    CTERVCliBase* client = static_cast<CTERVCli*>(handle)->Base();
    if (client == nullptr) return kInterfaceFailed;
    return Guarded([&] { return operation(*client); });
}

}  // namespace terv
