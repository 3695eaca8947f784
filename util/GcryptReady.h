// libgcrypt's one-time initialisation, for the Win32 build's users of libgcrypt
// (tervcrypt.dll's digest and the certificate functions). Header only, so that it
// adds no libgcrypt dependency to anything that does not include it.
#pragma once

#include <gcrypt.h>

namespace terv {

// Initialises libgcrypt at the first call (thread-safe); false when its version is
// older than the one built against.
inline bool GcryptReady() {
    static const bool ready = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

}  // namespace terv
