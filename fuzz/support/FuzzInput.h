// The bytes of one fuzz input, taken from the front as small numbers and slices, so
// that a target and the fakes it drives read their choices from the same input.
// Used by the client, driver and server fuzz targets and their fake peers; an
// exhausted input reads as zeros and empty slices, and nothing is read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace terv::fuzz {

class FuzzInput {
public:
    FuzzInput() = default;
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return position_ >= size_; }
    std::size_t Remaining() const { return size_ - position_; }
    // The next byte; 0 when the input is exhausted.
    std::uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
    // The next two bytes, low byte first.
    std::uint16_t Number16() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    bool Bit() { return (Byte() & 1) != 0; }
    // Up to `count` bytes: fewer when the input ends first.
    std::span<const char> Bytes(std::size_t count) {
        const std::size_t taken = count < Remaining() ? count : Remaining();
        const std::span<const char> slice(reinterpret_cast<const char*>(data_) + position_, taken);
        position_ += taken;
        return slice;
    }
    // A slice whose length is the next byte.
    std::span<const char> ShortBytes() { return Bytes(Byte()); }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
};

// Ends the process as a finding when a promise of the code under test is broken.
void Require(bool condition, const char* what);

}  // namespace terv::fuzz
