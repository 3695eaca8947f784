// Integer option values as they cross the C interface: four bytes at a caller's
// pointer, which may be unaligned.
#pragma once

#include <cstring>

namespace terv {

inline int ReadOptionInt(const void* value) {
    int result = 0;
    std::memcpy(&result, value, sizeof result);
    return result;
}

inline void WriteOptionInt(void* value, int number) { std::memcpy(value, &number, sizeof number); }

}  // namespace terv
