#include "body/TextRoutines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codes/LibraryCodes.h"
#include "util/ByteSearch.h"
#include "util/Lanes16.h"
#include "util/ProcessState.h"

namespace terv {
namespace {

// Sixteen bytes compared at once: with SSE2 one compare per member and one mask of
// the places found; elsewhere GCC's and Clang's vectors, lowered to plain words where
// the target has no SIMD register.
constexpr std::size_t kScanWidth = kLaneCount;

// The characters of an escape (written as "@" and two upper-case hex digits), or of a
// scan; as template arguments, so that their compares are constants and unrolled.
template <char... Members>
struct EscapeSet {
    static constexpr std::array<bool, 256> escaped = [] {
        std::array<bool, 256> table{};
        ((table[static_cast<unsigned char>(Members)] = true), ...);
        return table;
    }();
    // The place of the first of kScanWidth bytes that is one of the set's characters,
    // or kScanWidth when none is, so that plain text is scanned sixteen bytes at a time.
    static std::size_t FirstIn(const char* sixteen) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
        __m128i found = _mm_setzero_si128();
        ((found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Members)))), ...);
        const unsigned places = static_cast<unsigned>(_mm_movemask_epi8(found)) | (1u << kScanWidth);
        return static_cast<std::size_t>(std::countr_zero(places));
#else
        Bytes16 bytes;
        std::memcpy(&bytes, sixteen, sizeof bytes);
        Bytes16 found{};
        ((found |= bytes == static_cast<unsigned char>(Members)), ...);
        return FirstSetLane(found);
#endif
    }
    static bool AnyIn(const char* sixteen) { return FirstIn(sixteen) < kScanWidth; }
    // Whether any of 2 * kScanWidth bytes is one of the set's characters, with one test.
    static bool AnyInTwo(const char* thirtyTwo) {
#if defined(__SSE2__)
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thirtyTwo));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thirtyTwo + kScanWidth));
        __m128i found = _mm_setzero_si128();
        ((found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(Members)),
                                                   _mm_cmpeq_epi8(second, _mm_set1_epi8(Members))))),
         ...);
        return _mm_movemask_epi8(found) != 0;
#else
        return AnyIn(thirtyTwo) || AnyIn(thirtyTwo + kScanWidth);
#endif
    }
    // The same for the last `available` bytes (fewer than kScanWidth) of a text, byte by
    // byte: a short copy read back as one block would wait for its stores.
    static std::size_t FirstInShort(const char* text, std::size_t available) {
        std::size_t i = 0;
        while (i < available && !escaped[static_cast<unsigned char>(text[i])]) ++i;
        return i;
    }
};
constexpr EscapeSet<'%', '&', '=', '@'> kPairEscape;
constexpr EscapeSet<',', '@'> kCellEscape;
// A cell written straight into a row pair: both escapes' characters.
constexpr EscapeSet<',', '@', '%', '&', '='> kCellInPairEscape;
// Where a pair's value ends or an escape sequence starts.
constexpr EscapeSet<'&', '@'> kValueEndOrEscape;
// The same in a row pair's value, and where a cell ends.
constexpr EscapeSet<'&', '@', ','> kValueEndEscapeOrCellEnd;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of each upper-case hex digit, -1 for every other character.
constexpr std::array<signed char, 256> kHexValue = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int d = 0; d < 16; ++d) table[static_cast<unsigned char>(kHexDigits[d])] = static_cast<signed char>(d);
    return table;
}();

// The character an "@XY" sequence stands for, or 0 when it is not one of the set's.
template <typename Set>
inline char DecodeSequence(const Set& set, char high, char low) {
    const int h = kHexValue[static_cast<unsigned char>(high)], l = kHexValue[static_cast<unsigned char>(low)];
    if ((h | l) < 0) return 0;
    const unsigned char decoded = static_cast<unsigned char>(h * 16 + l);
    return set.escaped[decoded] ? static_cast<char>(decoded) : 0;
}

template <typename Set>
std::size_t EscapedLength(const Set& set, const char* text, std::size_t length) {
    std::size_t total = length;
    std::size_t i = 0;
    for (; i + kScanWidth <= length; i += kScanWidth)
        if (set.AnyIn(text + i))
            for (std::size_t k = i; k < i + kScanWidth; ++k)
                if (set.escaped[static_cast<unsigned char>(text[k])]) total += 2;
    for (; i < length; ++i)
        if (set.escaped[static_cast<unsigned char>(text[i])]) total += 2;
    return total;
}

// "@" and the two hex digits of c; returns the position after them.
char* WriteSequence(unsigned char c, char* write) {
    write[0] = '@';
    write[1] = kHexDigits[c >> 4];
    write[2] = kHexDigits[c & 15];
    return write + 3;
}

// Copies the text to `out`, words without a character of the set at once, and hands
// every other byte to `writeByte`, which writes it and returns the position after it.
template <typename Set, typename WriteByte>
std::size_t EscapeRuns(const Set& set, const char* text, std::size_t length, char* out, WriteByte writeByte) {
    char* write = out;
    std::size_t i = 0;
    while (i < length) {
        if (i + kScanWidth <= length) {
            // The bytes are copied whole; only those before the first escaped one
            // count, and the writer goes on from there.
            // A plain block advances by a constant, so that the next block's load does
            // not wait for this one's scan.
            const std::size_t plain = set.FirstIn(text + i);
            std::memcpy(write, text + i, kScanWidth);
            if (plain == kScanWidth) {
                write += kScanWidth;
                i += kScanWidth;
                continue;
            }
            write += plain;
            i += plain;
        } else {
            // A short text or the end of one: its plain run at once as well.
            const std::size_t plain = set.FirstInShort(text + i, length - i);
            std::memcpy(write, text + i, plain);
            write += plain;
            i += plain;
            if (i == length) break;
        }
        write = writeByte(static_cast<unsigned char>(text[i]), write);
        ++i;
    }
    return static_cast<std::size_t>(write - out);
}

template <typename Set>
std::size_t Escape(const Set& set, const char* text, std::size_t length, char* out) {
    return EscapeRuns(set, text, length, out, [&set](unsigned char c, char* write) {
        if (set.escaped[c]) return WriteSequence(c, write);
        *write = static_cast<char>(c);
        return write + 1;
    });
}

// Undoes an escape until `limit` characters are written. An "@" is decoded only when
// two characters of the span follow it and they name a character of the set.
template <typename Set>
std::size_t Unescape(const Set& set, const char* span, std::size_t n, char* out, std::size_t limit, bool* complete) {
    std::size_t read = 0, written = 0;
    while (read < n && written < limit) {
        const void* at = std::memchr(span + read, '@', n - read);
        const std::size_t plainEnd = at ? static_cast<std::size_t>(static_cast<const char*>(at) - span) : n;
        const std::size_t plain = std::min(plainEnd - read, limit - written);
        std::memcpy(out + written, span + read, plain);
        read += plain;
        written += plain;
        if (read < plainEnd || read == n || written == limit) continue;
        const char decoded = read + 3 <= n ? DecodeSequence(set, span[read + 1], span[read + 2]) : 0;
        out[written++] = decoded ? decoded : '@';
        read += decoded ? 3 : 1;
    }
    if (complete) *complete = read == n;
    return written;
}

// "&" + escaped key + "=", the pattern under which a pair stands after the first.
std::string PairPattern(std::string_view key) {
    std::string pattern(EscapedLength(kPairEscape, key.data(), key.size()) + 2, '\0');
    pattern.front() = '&';
    Escape(kPairEscape, key.data(), key.size(), pattern.data() + 1);
    pattern.back() = '=';
    return pattern;
}

// Where the pair of a key begins: the "&" before it, or the start of the text.
// Returns npos when the key has no pair; *valueOffset receives where its value starts.
std::size_t LocatePair(std::string_view pattern, std::string_view text, std::size_t* valueOffset) {
    const std::size_t found = FindText(text, pattern);
    if (found != std::string_view::npos) {
        *valueOffset = found + pattern.size();
        return found;
    }
    const std::string_view atStart = pattern.substr(1);
    if (text.substr(0, atStart.size()) == atStart) {
        *valueOffset = atStart.size();
        return 0;
    }
    return std::string_view::npos;
}

// Cuts the first pair of the key out of a text of `length` characters; returns the new
// length, or npos when the key has no pair.
std::size_t CutPair(std::string_view key, char* text, std::size_t length) {
    const std::string_view body(text, length);
    std::size_t valueOffset = 0;
    const std::size_t pairStart = LocatePair(PairPattern(key), body, &valueOffset);
    if (pairStart == std::string_view::npos) return std::string_view::npos;
    const std::size_t next = body.find('&', valueOffset);
    std::size_t cutTo = 0;
    if (pairStart == 0 && body[0] != '&') {
        // The first pair goes together with the "&" that follows it.
        cutTo = next == std::string_view::npos ? length : next + 1;
    } else {
        cutTo = next == std::string_view::npos ? length : next;
    }
    std::memmove(text + pairStart, text + cutTo, length - cutTo + 1);
    return length - (cutTo - pairStart);
}

}  // namespace

std::size_t EscapedPairLength(std::string_view text) { return EscapedLength(kPairEscape, text.data(), text.size()); }

std::size_t EscapePair(std::string_view text, char* out) { return Escape(kPairEscape, text.data(), text.size(), out); }

std::string EscapePair(std::string_view text) {
    std::string out(EscapedPairLength(text), '\0');
    EscapePair(text, out.data());
    return out;
}

std::size_t UnescapePair(const char* span, std::size_t n, char* out) {
    const std::size_t written = Unescape(kPairEscape, span, n, out, n, nullptr);
    out[written] = '\0';
    return written;
}

std::size_t UnescapePairBounded(const char* span, std::size_t n, char* out, std::size_t limit, bool* complete) {
    return Unescape(kPairEscape, span, n, out, limit, complete);
}

std::size_t EscapeCellInPair(const char* value, std::size_t length, char* out, std::size_t* cellEscapedLength) {
    std::size_t cellLength = length;
    char* write = out;
    std::size_t i = 0;
    while (i < length) {
        // Two plain blocks at once while a whole block of the value is left, so that the
        // second ends inside the padding at the latest.
        if (i + kScanWidth <= length && !kCellInPairEscape.AnyInTwo(value + i)) {
            std::memcpy(write, value + i, 2 * kScanWidth);
            write += 2 * kScanWidth;
            i += 2 * kScanWidth;
            continue;
        }
        // The NULs after the value are no members: a block that runs past its end finds
        // no member there, and only the bytes before the end count.
        const std::size_t first = kCellInPairEscape.FirstIn(value + i);
        std::memcpy(write, value + i, kScanWidth);
        if (first == kScanWidth) {
            // A plain block advances by a constant, so that the next block's load does
            // not wait for this one's scan; past the end it leaves the loop.
            write += kScanWidth;
            i += kScanWidth;
            continue;
        }
        const std::size_t plain = std::min(first, length - i);
        write += plain;
        i += plain;
        if (i == length) break;
        const unsigned char c = static_cast<unsigned char>(value[i++]);
        if (kCellEscape.escaped[c]) {
            // "@2C" or "@40", whose "@" the pair escape writes as "@40".
            cellLength += 2;
            write = WriteSequence('@', write);
            write[0] = kHexDigits[c >> 4];
            write[1] = kHexDigits[c & 15];
            write += 2;
        } else {
            write = WriteSequence(c, write);
        }
    }
    // A last plain block counts only up to the value's end.
    if (i > length) write -= i - length;
    *cellEscapedLength = cellLength;
    return static_cast<std::size_t>(write - out);
}

std::size_t EscapedCellLength(const char* value, std::size_t length) {
    return EscapedLength(kCellEscape, value, length);
}

std::size_t EscapeCell(const char* value, std::size_t length, char* out) {
    return Escape(kCellEscape, value, length, out);
}

std::size_t UnescapeCell(const char* span, std::size_t n, char* out) {
    const std::size_t written = Unescape(kCellEscape, span, n, out, n, nullptr);
    out[written] = '\0';
    return written;
}

namespace {

// Where ReadRowCells puts the cells: one after the other into one buffer, each ended by
// a NUL, with room for any cell.
class CellsInOneBuffer {
public:
    CellsInOneBuffer(char* out, std::size_t* lengths) : out_(out), lengths_(lengths) {}
    char* Text(std::size_t) const { return out_ + start_; }
    std::size_t Room(std::size_t) const { return SIZE_MAX / 2; }
    void End(std::size_t cell, std::size_t length) {
        lengths_[cell] = length;
        out_[start_ + length] = '\0';
        start_ += length + 1;
    }
    // Bytes written, the last NUL not counted.
    std::size_t Written() const { return start_ == 0 ? 0 : start_ - 1; }

private:
    char* out_;
    std::size_t* lengths_;
    std::size_t start_ = 0;
};

// Each cell into its own place, unterminated.
class CellsInTheirPlaces {
public:
    CellsInTheirPlaces(const CellPlace* places, std::size_t* lengths) : places_(places), lengths_(lengths) {}
    char* Text(std::size_t cell) const { return places_[cell].text; }
    std::size_t Room(std::size_t cell) const { return places_[cell].room; }
    void End(std::size_t cell, std::size_t length) { lengths_[cell] = length; }

private:
    const CellPlace* places_;
    std::size_t* lengths_;
};

// How far ahead of the reading of a row's value its text is asked for.
constexpr std::size_t kReadAhead = 2048;

// Reads the cells of a row pair's value into `cells` (see UnescapeRowCells); false as
// soon as a cell outgrows its room. A block of sixteen is copied whole where the cell
// has room for it before its end (written <= room): each place has kCellPadding bytes
// after its room, and one buffer holds no more than has been read.

template <typename Cells>
bool ReadRowCells(const char* value, std::size_t available, std::size_t limit, Cells& cells, std::size_t maxCells,
                  std::size_t* cellCount, std::size_t* valueLength) {
    // The row text, as undoing the pair escape over the first n characters gives it,
    // is never written: each of its characters goes straight into its cell. A row-text
    // "," can only be a "," of the value, and the two characters of a cell sequence
    // are hex digits, which the pair escape leaves as they are; so a row-text "@" (an
    // "@" of the value that is no pair sequence, or an "@40") starts a cell sequence
    // exactly when the value's next two characters name "," or "@".
    const std::size_t n = std::min(available, limit);
    std::size_t read = 0, written = 0, cells_ = 0;
    char* cell = maxCells > 0 ? cells.Text(0) : nullptr;
    std::size_t room = maxCells > 0 ? cells.Room(0) : 0;
    bool valueEnded = false;
    while (cells_ < maxCells) {
        if (written > room) return false;
        std::size_t plain = 0;
        if (read + kScanWidth <= n) {
            // A large body comes from memory, not the cache: asking ahead for what the
            // rows after this one hold keeps the reading from waiting for it.
            __builtin_prefetch(value + read + kReadAhead);
            plain = kValueEndEscapeOrCellEnd.FirstIn(value + read);
            std::memcpy(cell + written, value + read, kScanWidth);
            // A plain block advances by a constant, so that the next block's load does
            // not wait for this one's scan.
            if (plain == kScanWidth) {
                read += kScanWidth;
                written += kScanWidth;
                continue;
            }
        } else {
            plain = kValueEndEscapeOrCellEnd.FirstInShort(value + read, n - read);
            std::memcpy(cell + written, value + read, plain);
        }
        read += plain;
        written += plain;
        if (written > room) return false;
        const char c = read < n ? value[read] : '&';
        if (c == '&') {
            // The value's end, or the end of what is read of it: the last cell ends.
            valueEnded = read < n;
            cells.End(cells_++, written);
            break;
        }
        if (c == ',') {
            cells.End(cells_++, written);
            written = 0;
            ++read;
            if (cells_ < maxCells) {
                cell = cells.Text(cells_);
                room = cells.Room(cells_);
            }
            continue;
        }
        const char pairDecoded = read + 3 <= n ? DecodeSequence(kPairEscape, value[read + 1], value[read + 2]) : 0;
        if (pairDecoded != 0 && pairDecoded != '@') {
            cell[written++] = pairDecoded;
            read += 3;
            continue;
        }
        const std::size_t next = read + (pairDecoded != 0 ? 3 : 1);
        const char cellDecoded = next + 2 <= n ? DecodeSequence(kCellEscape, value[next], value[next + 1]) : 0;
        cell[written++] = cellDecoded != 0 ? cellDecoded : '@';
        read = cellDecoded != 0 ? next + 2 : next;
    }
    *cellCount = cells_;
    if (valueEnded) {
        *valueLength = read;
    } else {
        // The limit, the text's end or the last cell wanted came first: the value goes
        // on to the next "&".
        const void* end = read < available ? std::memchr(value + read, '&', available - read) : nullptr;
        *valueLength = end ? static_cast<std::size_t>(static_cast<const char*>(end) - value) : available;
    }
    return true;
}

}  // namespace

std::size_t UnescapeRowCells(const char* value, std::size_t available, std::size_t limit, char* out,
                             std::size_t* cellLengths, std::size_t maxCells, std::size_t* cellCount,
                             std::size_t* valueLength) {
    CellsInOneBuffer cells(out, cellLengths);
    ReadRowCells(value, available, limit, cells, maxCells, cellCount, valueLength);
    out[cells.Written()] = '\0';
    return cells.Written();
}

bool UnescapeRowCellsInPlace(const char* value, std::size_t available, std::size_t limit, const CellPlace* places,
                             std::size_t* cellLengths, std::size_t maxCells, std::size_t* cellCount,
                             std::size_t* valueLength) {
    CellsInTheirPlaces cells(places, cellLengths);
    return ReadRowCells(value, available, limit, cells, maxCells, cellCount, valueLength);
}

std::size_t FindText(std::string_view haystack, std::string_view needle) { return SearchBytes(haystack, needle); }

int FindValue(const char* key, const char* text, const char** valueStart, std::size_t* valueLength,
              std::size_t maxKeyLength) {
    if (text == nullptr) return kNoText;
    return FindValue(key, std::string_view(text), valueStart, valueLength, maxKeyLength);
}

int FindValue(const char* key, std::string_view text, const char** valueStart, std::size_t* valueLength,
              std::size_t maxKeyLength) {
    if (text.data() == nullptr) return kNoText;
    if (key == nullptr || *key == '\0') {
        *valueStart = text.data();
        *valueLength = text.size();
        return kFound;
    }
    const std::string_view keyText(key);
    if (keyText.size() > maxKeyLength) return kKeyTooLong;
    std::size_t valueOffset = 0;
    if (LocatePair(PairPattern(keyText), text, &valueOffset) == std::string_view::npos) return kKeyNotFound;
    const std::size_t valueEnd = std::min(text.find('&', valueOffset), text.size());
    *valueStart = text.data() + valueOffset;
    *valueLength = valueEnd - valueOffset;
    return kFound;
}

int RemovePair(const char* key, char* text) {
    if (key == nullptr || text == nullptr) return 1;
    return CutPair(key, text, std::strlen(text)) == std::string_view::npos ? 1 : 0;
}

std::size_t PairLength(std::string_view key, std::string_view value, std::size_t textLength) {
    if (key.empty()) return value.size();
    return (textLength > 0 ? 1 : 0) + EscapedPairLength(key) + 1 + EscapedPairLength(value);
}

int PutPair(const char* key, const char* value, char* text, std::size_t capacity, bool replace) {
    if (text == nullptr) return kSetValueBufferFull;
    const std::size_t length = strnlen(text, capacity);
    if (length >= capacity) return kSetValueBufferFull;
    std::size_t newLength = length;
    return PutPair(key, value, text, length, capacity, replace, &newLength);
}

int PutPair(const char* key, const char* value, char* text, std::size_t length, std::size_t capacity, bool replace,
            std::size_t* newLength) {
    *newLength = length;
    if (text == nullptr || length >= capacity) return kSetValueBufferFull;
    if (key == nullptr || *key == '\0') {
        if (value == nullptr) return kSetValueRefused;
        const std::size_t valueLength = std::strlen(value);
        if (valueLength + 1 > capacity) return kSetValueBufferFull;
        std::memcpy(text, value, valueLength + 1);
        *newLength = valueLength;
        return 0;
    }
    // Checked before anything changes, so that a refused pair leaves the text intact.
    if (value != nullptr && length + PairLength(key, value, length) + 1 > capacity) return kSetValueBufferFull;
    std::size_t textLength = length;
    if (replace) {
        const std::size_t cut = CutPair(key, text, length);
        if (cut != std::string_view::npos) textLength = cut;
    }
    *newLength = textLength;
    if (value == nullptr || (*value == '\0' && g_emptyValuePermission.load(std::memory_order_relaxed) == 0))
        return kSetValueRefused;
    char* write = text + textLength;
    if (write != text) *write++ = '&';
    write += EscapePair(key, write);
    *write++ = '=';
    write += EscapePair(value, write);
    *write = '\0';
    *newLength = static_cast<std::size_t>(write - text);
    return 0;
}

}  // namespace terv
