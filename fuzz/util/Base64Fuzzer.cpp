// The lenient Base64 decoder on any text, into a separate buffer of the exact size it
// promises and in place: both give the same bytes and a NUL behind them, and encoding
// those bytes and decoding the result gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "util/Base64.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3)) return 0;
    const int length = static_cast<int>(size);
    const char* text = reinterpret_cast<const char*>(data);
    // 3 bytes per 4 characters, 1 or 2 for a shorter last group, and the NUL.
    const std::size_t bound = size * 3 / 4 + 1;

    std::vector<char> separate(bound);
    int separateCount = -1;
    Check(terv::Base64DecodeBuffer(text, length, separate.data(), &separateCount));
    Check(separateCount >= 0 && static_cast<std::size_t>(separateCount) < bound);
    Check(separate[separateCount] == '\0');

    std::vector<char> inPlace(data, data + size);
    if (inPlace.empty()) inPlace.push_back('\0');
    int inPlaceCount = -1;
    Check(terv::Base64DecodeBuffer(inPlace.data(), length, inPlace.data(), &inPlaceCount));
    Check(inPlaceCount == separateCount);
    Check(std::memcmp(inPlace.data(), separate.data(), static_cast<std::size_t>(separateCount)) == 0);

    const std::string bytes(separate.data(), static_cast<std::size_t>(separateCount));
    const std::string encoded = terv::Base64EncodeString(bytes);
    Check(static_cast<int>(encoded.size()) == terv::Base64EncodedLength(separateCount));
    std::vector<char> again(encoded.size() * 3 / 4 + 1);
    int againCount = -1;
    Check(terv::Base64DecodeBuffer(encoded.data(), static_cast<int>(encoded.size()), again.data(), &againCount));
    Check(std::string(again.data(), static_cast<std::size_t>(againCount)) == bytes);
    return 0;
}
