/*
 * Converts bytes to Base64 text and back through tables derived from one alphabet string. The
 * encoders share EncodeInto, which relies on its caller for enough output room. Decoding
 * alternates between a quick loop over clean groups and a slower one that steps over foreign
 * characters. CBase64 keeps one heap buffer that each Encode call resizes, so a result pointer
 * lasts only until the next Encode or the object's destruction.
 */
#include "util/Base64.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace terv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Two output characters for every 12-bit value: one table look-up per 12 input bits.
struct PairTable {
    // Entry v sits at 2 * v: 0x4D6 splits into 19 and 22, giving "TW".
    std::array<char, 4096 * 2> pairs{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            pairs[2 * i] = kAlphabet[i >> 6];
            pairs[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

struct DecodeTable {
    std::array<std::uint8_t, 256> values{};
    constexpr DecodeTable() {
        for (auto& v : values) v = kNotInAlphabet;
        for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

// Twelve bits for every pair of alphabet characters, with bit 15 set when either is
// outside the alphabet: two look-ups decode a group of four characters.
struct PairDecodeTable {
    // Filled by a constructor that runs at program start, so decoding depends on this file's
    // static initialization being done.
    std::array<std::uint16_t, 65536> values;
    PairDecodeTable() {
        for (int first = 0; first < 256; ++first)
            for (int second = 0; second < 256; ++second) {
                const std::uint8_t a = kDecode.values[first], b = kDecode.values[second];
                // Alphabet values stay below 64, so bit 7 of a | b appears only when one is
                // kNotInAlphabet. Valid pairs reach at most 0xFFF, which leaves bit 15 free as the
                // marker.
                values[static_cast<std::size_t>(first << 8 | second)] =
                    (a | b) & 0x80 ? 0xFFFF : static_cast<std::uint16_t>(a << 6 | b);
            }
    }
};
const PairDecodeTable kPairDecode;

// Decodes groups of four alphabet characters from in[0..length) while they come
// clean; returns the characters used and moves `write` on by three bytes a group.
std::size_t DecodeCleanGroups(const unsigned char* in, std::size_t length, unsigned char*& write) {
    unsigned char* out = write;
    std::size_t used = 0;
    while (length - used >= 4) {
        const std::uint32_t high = kPairDecode.values[static_cast<std::size_t>(in[used] << 8 | in[used + 1])];
        const std::uint32_t low = kPairDecode.values[static_cast<std::size_t>(in[used + 2] << 8 | in[used + 3])];
        // Stops before anything of this group is written or counted, so the caller rereads its
        // four characters one at a time.
        if (((high | low) & 0x8000) != 0) break;
        const std::uint32_t group = high << 12 | low;
        out[0] = static_cast<unsigned char>(group >> 16);
        out[1] = static_cast<unsigned char>(group >> 8);
        out[2] = static_cast<unsigned char>(group);
        out += 3;
        used += 4;
    }
    write = out;
    return used;
}

// Rounds up to whole groups of four: 4 bytes give 6 / 3 * 4 = 8 characters. The 64-bit type keeps
// the result from overflowing for any int.
std::int64_t EncodedLength64(std::int64_t n) { return n <= 0 ? 0 : (n + 2) / 3 * 4; }

// Writes exactly EncodedLength64(n) characters and no terminator; for n of zero or less it writes
// nothing.
void EncodeInto(const unsigned char* in, std::int64_t n, char* out) {
    std::int64_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(out, &kPairs.pairs[2 * (group >> 12)], 2);
        std::memcpy(out + 2, &kPairs.pairs[2 * (group & 0xFFF)], 2);
        out += 4;
    }
    const std::int64_t rest = n - i;
    // One leftover byte fills two characters, its last 2 bits shifted up by four zero bits; two
    // leftover bytes fill three, with two zero bits. '=' completes the group.
    if (rest == 1) {
        out[0] = kAlphabet[in[i] >> 2];
        out[1] = kAlphabet[(in[i] & 3) << 4];
        out[2] = '=';
        out[3] = '=';
    } else if (rest == 2) {
        out[0] = kAlphabet[in[i] >> 2];
        out[1] = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        out[2] = kAlphabet[(in[i + 1] & 15) << 2];
        out[3] = '=';
    }
}

}  // namespace

int Base64EncodedLength(int n) {
    const std::int64_t length = EncodedLength64(n);
    // The largest n that fits is 1610612733, giving 2147483644; one more byte yields -1.
    return length > INT_MAX ? -1 : static_cast<int>(length);
}

bool Base64EncodeBuffer(const void* input, int n, char* output, const int* capacity) {
    if (input == nullptr || output == nullptr || capacity == nullptr) return false;
    if (*capacity < EncodedLength64(n)) return false;
    EncodeInto(static_cast<const unsigned char*>(input), n, output);
    return true;
}

// The output needs one byte beyond the decoded data for the closing zero, which *count leaves out.
bool Base64DecodeBuffer(const char* input, int length, void* output, int* count) {
    if (input == nullptr || output == nullptr || count == nullptr) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(input);
    auto* out = static_cast<unsigned char*>(output);
    const auto* end = in + (length > 0 ? length : 0);
    unsigned char* write = out;
    // Fast path: clean groups of four alphabet characters. The writer never passes the
    // reader, so decoding in place is safe.
    in += DecodeCleanGroups(in, static_cast<std::size_t>(end - in), write);
    // General path: collect alphabet characters one by one, skipping all others, and
    // go back to the fast path after every complete group.
    std::uint32_t group = 0;
    int collected = 0;
    while (in < end) {
        const std::uint32_t value = kDecode.values[*in++];
        // '=' is skipped here like any other foreign character, so padding does not end the input
        // and text after it is still decoded.
        if (value == kNotInAlphabet) continue;
        group = (group << 6) | value;
        if (++collected == 4) {
            write[0] = static_cast<unsigned char>(group >> 16);
            write[1] = static_cast<unsigned char>(group >> 8);
            write[2] = static_cast<unsigned char>(group);
            write += 3;
            group = 0;
            collected = 0;
            in += DecodeCleanGroups(in, static_cast<std::size_t>(end - in), write);
        }
    }
    // Two leftover characters carry one byte and three carry two; a single one holds just 6 bits
    // and is dropped. For "TWE=", the 18 collected bits shift left by 6 to 0x4D6100, and the bytes
    // 4D 61 are written.
    if (collected >= 2) {
        group <<= 6 * (4 - collected);
        write[0] = static_cast<unsigned char>(group >> 16);
        if (collected == 3) write[1] = static_cast<unsigned char>(group >> 8);
        write += collected - 1;
    }
    *write = 0;
    *count = static_cast<int>(write - out);
    return true;
}

std::string Base64EncodeString(std::string bytes) {
    std::string text(static_cast<std::size_t>(EncodedLength64(static_cast<std::int64_t>(bytes.size()))), '\0');
    EncodeInto(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<std::int64_t>(bytes.size()),
               text.data());
    return text;
}

CBase64::~CBase64() { std::free(buffer_); }

bool CBase64::Encode(const void* input, int n, char** result, int* resultLength) {
    if (result == nullptr || resultLength == nullptr) return false;
    *result = nullptr;
    const int length = Base64EncodedLength(n);
    if (length < 0) return false;
    *resultLength = length;
    // The extra byte holds the terminator and keeps the requested size above zero for empty input.
    // The separate variable leaves buffer_ owning the old block if realloc fails.
    char* grown = static_cast<char*>(std::realloc(buffer_, static_cast<std::size_t>(length) + 1));
    if (grown == nullptr) return false;
    buffer_ = grown;
    buffer_[length] = '\0';
    // Null input fails even when n is 0; *result stays null, though *resultLength is already set.
    if (input == nullptr) return false;
    *result = buffer_;
    return Base64EncodeBuffer(input, n, buffer_, &length);
}

}  // namespace terv
