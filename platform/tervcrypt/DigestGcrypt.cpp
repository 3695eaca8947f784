/*
 * Computes the keyed digest with a libgcrypt handle that lives for one call, after GcryptReady has
 * reported the library usable.
 */
#include "platform/tervcrypt/Digest.h"

#include <gcrypt.h>

#include <cstring>

#include "util/GcryptReady.h"

namespace terv::tervcrypt {

bool HmacSha256(std::string_view key, std::string_view data, Digest& digest) {
    if (!GcryptReady()) return false;
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0) return false;
    bool done = false;
    if (gcry_md_setkey(handle, key.data(), key.size()) == 0) {
        gcry_md_write(handle, data.data(), data.size());
        // Finishes the digest and returns a pointer into the handle, so the bytes are copied
        // before the handle is closed.
        const unsigned char* result = gcry_md_read(handle, GCRY_MD_SHA256);
        if (result != nullptr) {
            std::memcpy(digest.data(), result, kDigestLength);
            done = true;
        }
    }
    gcry_md_close(handle);
    return done;
}

}  // namespace terv::tervcrypt
