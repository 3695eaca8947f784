#include "platform/tervcrypt/tervcrypt.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t kDigestLength = 32;
// EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, and a NUL.
constexpr std::size_t kEncodedLength = (kDigestLength + 2) / 3 * 4;

}  // namespace

extern "C" TERVCRYPT_EXPORT int TERVCRYPT_CALL EncryptPassword(const char* user, const char* password, char* out,
                                                               int size) {
    if (user == nullptr || password == nullptr || out == nullptr || size < 1) return TERVCRYPT_INVALID_ARGUMENT;
    out[0] = '\0';

    std::array<unsigned char, kDigestLength> digest{};
    std::size_t digestLength = 0;
    const unsigned char* digestDone = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, password,
                                                std::strlen(password), reinterpret_cast<const unsigned char*>(user),
                                                std::strlen(user), digest.data(), digest.size(), &digestLength);
    if (digestDone == nullptr || digestLength != kDigestLength) return TERVCRYPT_CRYPTO_FAILURE;

    std::array<unsigned char, kEncodedLength + 1> encoded{};
    EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));

    const std::size_t kept = std::min(static_cast<std::size_t>(size), kEncodedLength);
    std::memcpy(out, encoded.data(), kept);
    out[kept] = '\0';
    return TERVCRYPT_OK;
}
