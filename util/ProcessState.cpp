/*
 * Defines the process-wide state; the lock exists before any caller receives it.
 */
#include "util/ProcessState.h"

namespace terv {

os::Lock& ProcessLock() {
    static os::Lock lock;
    return lock;
}

std::atomic<int> g_emptyValuePermission{1};
std::atomic<int> g_disconnectRefusal{0};

}  // namespace terv
