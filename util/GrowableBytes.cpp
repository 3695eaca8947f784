/*
 * Holds a C heap block until the first growth, then a platform large block; large_ records which,
 * so that growing and releasing use the matching calls.
 */
#include "util/GrowableBytes.h"

#include <cstdlib>
#include <cstring>

#include "platform/os/Os.h"

namespace terv {

bool GrowableBytes::Allocate(std::size_t size) {
    Release();
    // malloc(0) may return null, which would read as a failure, so one byte is requested while
    // size_ stays 0.
    data_ = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (data_ == nullptr) return false;
    size_ = size;
    return true;
}

bool GrowableBytes::Grow(std::size_t size) {
    if (size <= size_) return true;
    if (large_) {
        void* grown = os::ResizeLargeBlock(data_, size_, size);
        if (grown == nullptr) return false;
        data_ = static_cast<char*>(grown);
        size_ = size;
        return true;
    }
    // Past its first size the storage moves into a large block, once.
    char* grown = static_cast<char*>(os::AllocateLargeBlock(size));
    if (grown == nullptr) return false;
    if (size_ > 0) std::memcpy(grown, data_, size_);
    // Freed only after the copy, so a failed growth above leaves the old block in use.
    std::free(data_);
    data_ = grown;
    size_ = size;
    large_ = true;
    return true;
}

void GrowableBytes::Release() {
    if (large_) {
        os::ReleaseLargeBlock(data_, size_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    large_ = false;
}

}  // namespace terv
