// Record images for the conversion tests: a byte pattern that depends on its seed only,
// so that a failing case can be reproduced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace terv::test {

using Bytes = std::vector<unsigned char>;

inline Bytes Pattern(std::size_t length, std::uint32_t seed) {
    Bytes bytes(length);
    for (unsigned char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(seed >> 16);
    }
    return bytes;
}

}  // namespace terv::test
