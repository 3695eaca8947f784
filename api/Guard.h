// Keeps exceptions out of the C interface: an operation that runs out of memory
// reports the library's allocation-failure code instead.
#pragma once

#include <new>

#include "TERVCli.h"
#include "client/ClientObject.h"

namespace terv {

constexpr int kAllocationFailed = 1;

template <typename Operation>
int Guarded(Operation&& operation) noexcept {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    } catch (...) {
        return kAllocationFailed;
    }
}

// The client object behind a handle. The handle must be valid.
inline CTERVCliBase* ClientOf(TERVCLI_HANDLE handle) { return static_cast<CTERVCli*>(handle)->Base(); }

}  // namespace terv
