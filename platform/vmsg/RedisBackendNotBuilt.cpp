// The Win32 build has no hiredis (Debian builds none for MinGW), so its library holds
// the SQLite backend only: a Redis address there names a queue manager that cannot
// be reached.
#include "platform/vmsg/RedisBackend.h"

namespace terv::vmsg {

std::unique_ptr<Backend> OpenRedisBackend(const std::string&, int, const std::string&, const std::string&,
                                          VmsgReason& reason) {
    reason = VmsgReason::QueueManagerNotAvailable;
    return nullptr;
}

}  // namespace terv::vmsg
