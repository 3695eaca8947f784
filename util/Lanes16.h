// Sixteen bytes compared at once with the compilers' vector types (GCC and Clang lower
// them to one SIMD register where the target has one, to plain words where it has not),
// and the places a comparison found. Shared by the byte search (util/ByteSearch) and
// the escape scans of the parameter-list format (body/TextRoutines).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace terv {

using Bytes16 = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kLaneCount = sizeof(Bytes16);
static_assert(std::endian::native == std::endian::little, "lane i of a compared vector is byte i of its words");

// The first lane of a comparison's result that is set (0xFF), or kLaneCount when none is.
inline std::size_t FirstSetLane(const Bytes16& lanes) {
    for (std::size_t at = 0; at < kLaneCount; at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, reinterpret_cast<const char*>(&lanes) + at, sizeof word);
        if (word != 0) return at + static_cast<std::size_t>(std::countr_zero(word)) / 8;
    }
    return kLaneCount;
}

}  // namespace terv
