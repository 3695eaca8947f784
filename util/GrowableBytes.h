// The storage of a buffer that holds whole messages (the receive buffer): a first size
// from the C heap, and once grown past it a large block of the platform layer, which
// grows without a copy and, released, leaves no hole in the heap that the next
// answer's buffer could not reuse. Owned by one buffer; never throws.
#pragma once

#include <cstddef>

namespace terv {

// Invariant: data_ is null with size_ 0, or holds size_ bytes: from the C heap when
// large_ is false, a large block of exactly size_ bytes when true.
class GrowableBytes {
public:
    GrowableBytes() = default;
    ~GrowableBytes() { Release(); }
    GrowableBytes(const GrowableBytes&) = delete;
    GrowableBytes& operator=(const GrowableBytes&) = delete;
    // Releases what is held, then takes `size` bytes (content undefined) from the C
    // heap; false, with nothing held, when that fails.
    bool Allocate(std::size_t size);
    // Grows to `size` bytes keeping the content (bytes past the old size undefined);
    // nothing is done for a size not above the present one. False, unchanged, when it
    // cannot grow.
    bool Grow(std::size_t size);
    void Release();

    char* Data() { return data_; }
    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    bool large_ = false;
};

}  // namespace terv
