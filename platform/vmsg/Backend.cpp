#include "platform/vmsg/Backend.h"

#include <atomic>

namespace terv::vmsg {

namespace {
std::atomic<std::int32_t> g_responseTimeoutSeconds{kVmsgDefaultResponseTimeout};
}  // namespace

std::int32_t ResponseTimeoutSeconds() { return g_responseTimeoutSeconds.load(std::memory_order_relaxed); }

void SetResponseTimeoutSeconds(std::int32_t seconds) {
    g_responseTimeoutSeconds.store(seconds > 0 ? seconds : kVmsgDefaultResponseTimeout, std::memory_order_relaxed);
}

std::int64_t WallClockMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace terv::vmsg
