// The one cryptographic step of the password encipherer, HMAC-SHA-256, over OpenSSL's
// libcrypto on Linux (DigestOpenSsl.cpp) and libgcrypt on Win32 (DigestGcrypt.cpp).
// Called only by EncryptPassword; it keeps no key and no state between calls.
#pragma once

#include <array>
#include <string_view>

namespace terv::tervcrypt {

constexpr std::size_t kDigestLength = 32;
using Digest = std::array<unsigned char, kDigestLength>;

// The HMAC-SHA-256 of data keyed with key; false when the library could not compute it.
bool HmacSha256(std::string_view key, std::string_view data, Digest& digest);

}  // namespace terv::tervcrypt
