#include "util/ByteSearch.h"

#include <cstring>

#include "platform/os/Os.h"
#include "util/Lanes16.h"

namespace terv {
namespace {

constexpr std::size_t kScanWidth = kLaneCount;

// Places that match on the first and last byte only, allowed before the search hands
// over to the platform's: this many at first, then one for every kBytesPerFalseCandidate
// bytes scanned. A false place costs a comparison call, several times the scan of a
// block, so a text with more of them is searched faster by the platform's search.
constexpr std::size_t kFalseCandidateAllowance = 32;
constexpr std::size_t kBytesPerFalseCandidate = 128;

// Whether the needle stands at `place`, whose first and last bytes already match.
bool MiddleMatches(const char* place, std::string_view needle) {
    return std::memcmp(place + 1, needle.data() + 1, needle.size() - 2) == 0;
}

std::size_t PlatformSearch(const char* text, std::size_t from, std::size_t length, std::string_view needle) {
    const char* found = os::FindBytes(text + from, length - from, needle.data(), needle.size());
    return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(found - text);
}

}  // namespace

std::size_t SearchBytes(std::string_view haystack, std::string_view needle) {
    const std::size_t length = haystack.size();
    const std::size_t needleLength = needle.size();
    if (needleLength == 0) return 0;
    if (needleLength > length) return std::string_view::npos;
    const char* text = haystack.data();
    if (needleLength == 1) {
        const void* found = std::memchr(text, needle.front(), length);
        return found == nullptr ? std::string_view::npos
                                : static_cast<std::size_t>(static_cast<const char*>(found) - text);
    }
    // The vectors are filled and loaded in place: a function that returns one would
    // change its calling convention on targets without SIMD registers.
    Bytes16 first, last, atFirst, atLast;
    std::memset(&first, static_cast<unsigned char>(needle.front()), sizeof first);
    std::memset(&last, static_cast<unsigned char>(needle.back()), sizeof last);
    // Places the needle can start at: 0 .. places - 1.
    const std::size_t places = length - needleLength + 1;
    std::size_t falseCandidates = 0;
    std::size_t at = 0;
    for (; at + kScanWidth <= places; at += kScanWidth) {
        // Lane i is all ones where place at + i has the needle's first byte and, the
        // needle's length further on, its last.
        std::memcpy(&atFirst, text + at, sizeof atFirst);
        std::memcpy(&atLast, text + at + needleLength - 1, sizeof atLast);
        Bytes16 candidates = (Bytes16)((atFirst == first) & (atLast == last));
        for (std::size_t lane = FirstSetLane(candidates); lane < kScanWidth; lane = FirstSetLane(candidates)) {
            if (MiddleMatches(text + at + lane, needle)) return at + lane;
            candidates[lane] = 0;
            ++falseCandidates;
        }
        if (falseCandidates > kFalseCandidateAllowance + at / kBytesPerFalseCandidate)
            return PlatformSearch(text, at + kScanWidth, length, needle);
    }
    for (; at < places; ++at)
        if (text[at] == needle.front() && text[at + needleLength - 1] == needle.back() &&
            MiddleMatches(text + at, needle))
            return at;
    return std::string_view::npos;
}

}  // namespace terv
