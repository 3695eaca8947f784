// The process-wide set of live client objects. Construction adds an object and
// destruction removes it, under the process lock.
#pragma once

#include <cstddef>

class CTERVCliBase;

namespace terv {

// Throws std::bad_alloc when the set cannot grow.
void RegisterClient(const CTERVCliBase* client);
// False when the object was not registered.
bool UnregisterClient(const CTERVCliBase* client);
std::size_t RegisteredClientCount();

}  // namespace terv
