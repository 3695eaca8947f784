/*
 * Takes one handle through errors, values and up to four result sets, then reads the errors again
 * as those calls left them. Most output buffers start filled with 'x', so a terminator found in
 * one was written by the call. Calls whose result is ignored are made so that their own reads and
 * writes run. An exhausted input reads as zeros, which here leads to a short run: one round of
 * values and at most one result set.
 */
#include "fuzz/support/AnswerReading.h"

#include <cstring>
#include <string>
#include <vector>

namespace terv::fuzz {
namespace {

// The most characters of an error message and of a fetched cell.
constexpr std::size_t kMessageCharacters = 32000;
constexpr std::size_t kCellCharacters = 24191;
// Bounds that keep one input's run short.
constexpr int kMostResultSets = 4;
constexpr int kMostRows = 16;
constexpr int kMostColumns = 8;

// Touches every byte handed out, so that a pointer or length past its block shows.
void ReadEvery(const char* data, int length) {
    Require(length >= 0, "a handed-out length is not negative");
    // A length of 0 may come with a null pointer.
    if (length == 0) return;
    Require(data != nullptr, "a handed-out value of some length has its bytes");
    // Volatile keeps the compiler from dropping reads whose sum nothing uses.
    volatile unsigned sum = 0;
    for (int i = 0; i < length; ++i) sum = sum + static_cast<unsigned char>(data[i]);
}

// Looks only within the buffer's size, where strlen would run past a missing terminator.
bool Terminated(const std::vector<char>& buffer) { return std::memchr(buffer.data(), '\0', buffer.size()) != nullptr; }

void ReadErrors(TERVCLI_HANDLE handle) {
    std::vector<char> message(kMessageCharacters + 1, 'x');
    int number = -1;
    Require(TERVCLI_GetErr(handle, &number, message.data()) == 0, "GetErr gives 0");
    Require(Terminated(message), "GetErr terminates its message");
    std::vector<char> alone(kMessageCharacters + 1, 'x');
    if (TERVCLI_GetErrorMsg(handle, alone.data()) == 0) Require(Terminated(alone), "GetErrorMsg terminates");
    TERVCLI_GetErrorCode(handle, &number);
}

void ReadValues(TERVCLI_HANDLE handle, FuzzInput& choices) {
    static const char* const kKeys[] = {"_ERRNO", "_ERRMSG", "_TL", "_RS_1", "a", "value", ""};
    const std::size_t keyCount = sizeof kKeys / sizeof kKeys[0];
    for (int round = choices.Byte() % 4; round >= 0; --round) {
        const std::uint8_t pick = choices.Byte();
        std::string key;
        // Seven keys are listed, so a pick such as 15, which leaves 7, takes the key from the
        // input instead; 9 leaves 1 and picks _ERRMSG.
        if (pick % 8 < keyCount) {
            key = kKeys[pick % 8];
        } else {
            const std::span<const char> bytes = choices.ShortBytes();
            key.assign(bytes.begin(), bytes.end());
            // Cuts the key at its first zero byte, as the calls see it through c_str().
            key = key.c_str();
        }
        const int size = choices.Byte() % 2 == 0 ? choices.Byte() : 40000;
        // One byte more than the size told to the call, so a size of 0 still gives a real block,
        // and a terminator just behind the told size is accepted.
        std::vector<char> value(static_cast<std::size_t>(size) + 1, 'x');
        const int result = TERVCLI_GetValue(handle, key.c_str(), value.data(), size);
        if (result == 0 && size > 0) Require(Terminated(value), "GetValue terminates a whole value");
        char* data = nullptr;
        int length = -1;
        if (TERVCLI_GetVal(handle, key.c_str(), &data, &length) == 0) ReadEvery(data, length);
    }
    char* area = nullptr;
    if (TERVCLI_GetCommArea(handle, &area) == 0 && area != nullptr)
        ReadEvery(area, static_cast<int>(std::strlen(area)));
    int commLength = 0;
    TERVCLI_GetCommLen(handle, &commLength);
}

void ReadNames(TERVCLI_HANDLE handle, FuzzInput& choices) {
    const int size = choices.Byte();
    std::vector<char> names(static_cast<std::size_t>(size) + 1, 'x');
    if (TERVCLI_RsGetColNames(handle, names.data(), size) == 0 && size > 0)
        Require(Terminated(names), "RsGetColNames terminates");
    TERVCLI_SQLGetColNames(handle, names.data(), size);
    std::vector<char> name(static_cast<std::size_t>(size) + 1, 'x');
    // Runs from -1 to 8, so indexes outside the result set are asked for too: byte 0 gives -1,
    // byte 19 gives 8.
    const int column = choices.Byte() % 10 - 1;
    TERVCLI_RsGetColName(handle, column, name.data(), size);
    TERVCLI_SQLGetColName(handle, column, name.data(), size);
    TERVCLI_RsGetCursorName(handle, name.data(), size);
    TERVCLI_SQLGetCursorName(handle, name.data(), size);
    int count = 0;
    TERVCLI_RsGetColNum(handle, &count);
    TERVCLI_SQLNumResultCols(handle, &count);
    TERVCLI_RsGetRowNum(handle, &count);
    const int table = choices.Byte() % 5;
    TERVCLI_RsGetTableColNum(handle, table, &count);
    TERVCLI_RsGetTableRowNum(handle, table, &count);
}

void ReadRow(TERVCLI_HANDLE handle, FuzzInput& choices) {
    int columns = 0;
    TERVCLI_RsGetColNum(handle, &columns);
    // Starts at 0 and goes one past the count, to try both edges: three columns give indexes 0 to
    // 4. If the count call fails and leaves 0, indexes 0 and 1 are still tried.
    for (int column = 0; column <= columns + 1 && column <= kMostColumns; ++column) {
        std::vector<char> cell(kCellCharacters + 1, 'x');
        if (TERVCLI_RsGetCol(handle, column, cell.data()) == 0) Require(Terminated(cell), "RsGetCol terminates");
        char* data = nullptr;
        int length = -1;
        if (TERVCLI_RsGetVal(handle, column, &data, &length) == 0) ReadEvery(data, length);
    }
    if (choices.Bit()) {
        std::vector<char> names(64);
        if (TERVCLI_RsGetColName(handle, 1, names.data(), static_cast<int>(names.size())) == 0) {
            // strnlen stops at 64 bytes should the name fill the buffer without a terminator.
            std::string name(names.data(), strnlen(names.data(), names.size()));
            std::vector<char> cell(kCellCharacters + 1, 'x');
            TERVCLI_RsGetColByName(handle, name.c_str(), cell.data());
            char* data = nullptr;
            int length = -1;
            if (TERVCLI_RsGetValByName(handle, name.c_str(), &data, &length) == 0) ReadEvery(data, length);
        }
    }
}

void ReadResultSet(TERVCLI_HANDLE handle, FuzzInput& choices) {
    ReadNames(handle, choices);
    for (int row = 0; row < kMostRows; ++row) {
        const std::uint8_t move = choices.Byte();
        int result = 0;
        if (move < 160) {
            result = move % 2 == 0 ? TERVCLI_RsFetchRow(handle) : TERVCLI_SQLFetch(handle);
        } else {
            // The low bit of the move picks the call and is also the low bit of the orientation:
            // 162 gives RsFetchRowScroll with 2, 163 gives SQLFetchScroll with 3.
            const int orientation = move % 8;
            const int offset = static_cast<int>(static_cast<std::int8_t>(choices.Byte()));
            result = move % 2 == 0 ? TERVCLI_RsFetchRowScroll(handle, orientation, offset)
                                   : TERVCLI_SQLFetchScroll(handle, orientation, offset);
        }
        if (result == 0 || result == 100) ReadRow(handle, choices);
        // Any other result ends the set unless the next byte is a multiple of 4; an exhausted
        // input thus goes on, and kMostRows stops it.
        if (result != 0 && result != 100 && choices.Byte() % 4 != 0) break;
    }
}

}  // namespace

void ReadAnswer(TERVCLI_HANDLE handle, FuzzInput& choices) {
    ReadErrors(handle);
    ReadValues(handle, choices);
    const int opening = choices.Byte() % 3;
    int result = opening == 0 ? TERVCLI_RsOpen(handle) : TERVCLI_SQLMoreResults(handle);
    for (int set = 0; set < kMostResultSets && result == 0; ++set) {
        ReadResultSet(handle, choices);
        if (choices.Byte() % 4 == 0) {
            TERVCLI_RsClose(handle);
            break;
        }
        result = choices.Bit() ? TERVCLI_RsMore(handle) : TERVCLI_SQLMoreResults(handle);
    }
    ReadErrors(handle);
}

}  // namespace terv::fuzz
