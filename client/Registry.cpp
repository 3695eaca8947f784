/*
 * Keeps client addresses in a set as plain keys, neither dereferenced nor owned; registering one
 * address twice leaves a single entry.
 */
#include "client/Registry.h"

#include <set>

#include "util/ProcessState.h"

namespace terv {
namespace {

std::set<const CTERVCliBase*>& Clients() {
    // Built on first use, so a client constructed during static initialization already finds the
    // set.
    static std::set<const CTERVCliBase*> clients;
    return clients;
}

}  // namespace

void RegisterClient(const CTERVCliBase* client) {
    std::lock_guard guard(ProcessLock());
    Clients().insert(client);
}

bool UnregisterClient(const CTERVCliBase* client) {
    std::lock_guard guard(ProcessLock());
    return Clients().erase(client) == 1;
}

std::size_t RegisteredClientCount() {
    std::lock_guard guard(ProcessLock());
    return Clients().size();
}

}  // namespace terv
