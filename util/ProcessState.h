// Values shared by every client object of the process: the process lock and the two
// process-wide option values. Set up when the library is loaded, before any export
// can run; they are plain process-wide values, read without the lock.
#pragma once

#include <atomic>

#include "platform/os/Os.h"

namespace terv {

// Guards the client registry and the reading of the adapter address; held only for
// those steps, never during an exchange.
os::Lock& ProcessLock();

// Option 10: while 0, the parameter writer refuses empty values. Starts at 1.
extern std::atomic<int> g_emptyValuePermission;
// Option 20: when greater than 0, disconnecting is refused with 100. Starts at 0.
extern std::atomic<int> g_disconnectRefusal;

}  // namespace terv
