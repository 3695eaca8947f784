// Makes the ids that put option 64 assigns: 24 printable characters, unique across
// processes and machines. Called by the put calls; safe from any thread and across
// fork (a child starts its own series).
#pragma once

#include <string>

namespace terv::vmsg {

// 24 characters of the URL-safe Base64 alphabet.
std::string NewMessageId();

}  // namespace terv::vmsg
