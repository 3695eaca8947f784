// The records of the layout table as the C++ compiler lays them out, one CompilerCase per
// declaration; the generated LayoutCases.h fills a table of them with offsetof and sizeof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace terv::layout_cases {

// The compiler-side records stand for 2-byte short, 4-byte int and long, 8-byte double and
// long double, each aligned to its size: the element sizes of the record images.
static_assert(sizeof(std::int16_t) == 2 && alignof(std::int16_t) == 2);
static_assert(sizeof(std::int32_t) == 4 && alignof(std::int32_t) == 4);
static_assert(sizeof(float) == 4 && alignof(float) == 4);
static_assert(sizeof(double) == 8 && alignof(double) == 8);

struct CompilerMember {
    const char* name;
    std::size_t offset;
    std::size_t elementSize;
    int count;
    bool isCharacter;
};

struct CompilerCase {
    const char* declaration;
    std::size_t recordSize;
    const CompilerMember* members;
    int memberCount;
    // Appends every element of the record at image, as the compiler's own record reads it,
    // zero-extended to 64 bits.
    void (*readNative)(const unsigned char* image, std::vector<std::uint64_t>& values);
};

}  // namespace terv::layout_cases
