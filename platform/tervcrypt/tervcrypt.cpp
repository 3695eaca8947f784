/*
 * Turns a user name and password into text in three steps: a digest keyed with the password, its
 * Base64 form in a local buffer, and a cut copy for the caller.
 */
#include "platform/tervcrypt/tervcrypt.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/tervcrypt/Digest.h"
#include "util/Base64.h"

namespace {

using terv::tervcrypt::kDigestLength;
// 4 characters per 3 digest bytes, rounded up.
constexpr std::size_t kEncodedLength = (kDigestLength + 2) / 3 * 4;

}  // namespace

extern "C" TERVCRYPT_EXPORT int TERVCRYPT_CALL EncryptPassword(const char* user, const char* password, char* out,
                                                               int size) {
    if (user == nullptr || password == nullptr || out == nullptr || size < 1) return TERVCRYPT_INVALID_ARGUMENT;
    // Set before the first step that can fail, so each later error return leaves an empty text.
    out[0] = '\0';

    terv::tervcrypt::Digest digest{};
    if (!terv::tervcrypt::HmacSha256(password, user, digest)) return TERVCRYPT_CRYPTO_FAILURE;

    std::array<char, kEncodedLength> encoded{};
    const int capacity = static_cast<int>(encoded.size());
    if (!terv::Base64EncodeBuffer(digest.data(), static_cast<int>(digest.size()), encoded.data(), &capacity))
        return TERVCRYPT_CRYPTO_FAILURE;

    // Size 32 keeps 32 of the 44 characters and puts the NUL at out[32]; size 100 keeps all 44.
    const std::size_t kept = std::min(static_cast<std::size_t>(size), kEncodedLength);
    std::memcpy(out, encoded.data(), kept);
    out[kept] = '\0';
    return TERVCRYPT_OK;
}
