// The byte area into which byte-valued reads (GetVal, RsGetVal) hand out values.
// Owned by the client object; a pointer into it stays valid until the next resize.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace terv {

class ValueBuffer {
public:
    ValueBuffer() = default;
    ValueBuffer(const ValueBuffer&) = delete;
    ValueBuffer& operator=(const ValueBuffer&) = delete;
    ~ValueBuffer() { std::free(data_); }

    // Makes the area exactly `size` bytes (content not kept); false when that fails.
    bool Resize(std::size_t size) {
        void* grown = std::realloc(data_, size == 0 ? 1 : size);
        if (grown == nullptr) return false;
        data_ = static_cast<char*>(grown);
        return true;
    }
    char* Data() { return data_; }

private:
    char* data_ = nullptr;
};

}  // namespace terv
