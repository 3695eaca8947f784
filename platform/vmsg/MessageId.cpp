#include "platform/vmsg/MessageId.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

#include "platform/os/Os.h"

namespace terv::vmsg {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// One series per process: a random prefix drawn when the process (or a forked child)
// makes its first id, and a counter. 48 random bits, the process id and a 64-bit
// counter make 18 bytes, which encode to exactly 24 characters.
struct Series {
    std::mutex lock;
    std::uint32_t owner = 0;
    std::array<unsigned char, 6> prefix{};
    std::uint64_t counter = 0;
};

Series& ProcessSeries() {
    static Series series;
    return series;
}

}  // namespace

std::string NewMessageId() {
    Series& series = ProcessSeries();
    std::array<unsigned char, 18> raw{};
    {
        std::lock_guard<std::mutex> guard(series.lock);
        const std::uint32_t self = os::ProcessId();
        if (series.owner != self) {
            std::random_device device;
            for (unsigned char& byte : series.prefix) byte = static_cast<unsigned char>(device());
            series.owner = self;
            series.counter = 0;
        }
        ++series.counter;
        for (std::size_t i = 0; i < 6; ++i) raw[i] = series.prefix[i];
        for (std::size_t i = 0; i < 4; ++i) raw[6 + i] = static_cast<unsigned char>(self >> (8 * (3 - i)));
        for (std::size_t i = 0; i < 8; ++i) raw[10 + i] = static_cast<unsigned char>(series.counter >> (8 * (7 - i)));
    }
    std::string id;
    id.reserve(24);
    for (std::size_t i = 0; i < raw.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{raw[i]} << 16) | (std::uint32_t{raw[i + 1]} << 8) | raw[i + 2];
        id += kAlphabet[(group >> 18) & 63];
        id += kAlphabet[(group >> 12) & 63];
        id += kAlphabet[(group >> 6) & 63];
        id += kAlphabet[group & 63];
    }
    return id;
}

}  // namespace terv::vmsg
