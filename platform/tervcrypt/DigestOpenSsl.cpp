/*
 * Computes the keyed digest in a single OpenSSL call that holds no context between calls.
 */
#include "platform/tervcrypt/Digest.h"

#include <openssl/evp.h>

namespace terv::tervcrypt {

bool HmacSha256(std::string_view key, std::string_view data, Digest& digest) {
    std::size_t digestLength = 0;
    const unsigned char* done = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                                          reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                          digest.data(), digest.size(), &digestLength);
    // A non-null result alone is not enough: the length must also fill the whole digest.
    return done != nullptr && digestLength == kDigestLength;
}

}  // namespace terv::tervcrypt
