// The small text routines of the parameter-list format: the pair escape and the cell
// escape, finding and removing pairs, appending a pair to a bounded text (fields,
// trimming and decimal reading come from util/TextFields.h). Used by the parameter list, the request tables,
// the ini reader and the reference server. Nothing here allocates except where a
// std::string is returned, and nothing writes past the sizes it is given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/TextFields.h"

namespace terv {

// Longest key that finding accepts.
constexpr std::size_t kMaxKeyLength = 100;

// Pair escape: "%" "&" "=" "@" become "@25" "@26" "@3D" "@40".
std::size_t EscapedPairLength(std::string_view text);
// Writes the escaped text (EscapedPairLength characters, no terminator); returns the count.
std::size_t EscapePair(std::string_view text, char* out);
std::string EscapePair(std::string_view text);
// Undoes the pair escape over exactly n characters; writes at most n characters and a
// terminator; returns the number of characters written (terminator not counted).
std::size_t UnescapePair(const char* span, std::size_t n, char* out);

// Cell escape of table rows: "," and "@" become "@2C" and "@40".
std::size_t EscapedCellLength(const char* value, std::size_t length);
// Both escapes in one pass: writes EscapePair(EscapeCell(value)) (at most five
// characters for each of the value's) and tells the cell-escaped length. The value is
// read sixteen bytes at a time: kCellPadding NUL bytes must follow it, and `out` must
// hold kCellPadding bytes more than the escaped text.
constexpr std::size_t kCellPadding = 16;
std::size_t EscapeCellInPair(const char* value, std::size_t length, char* out, std::size_t* cellEscapedLength);
std::size_t EscapeCell(const char* value, std::size_t length, char* out);
std::size_t UnescapeCell(const char* span, std::size_t n, char* out);
// Reads a row pair's value into its cells in one pass. The row text is the value that
// starts at `value`, up to the next "&" or the `available` characters, whichever comes
// first, with the pair escape undone over at most its first `limit` characters; its
// fields (split at ",") with the cell escape undone are the cells. The first
// `maxCells` cells are written into `out` (limit + 1 bytes) one after the other, each
// ended by a NUL, their lengths into cellLengths and their number into *cellCount (at
// least 1 when maxCells is). Returns the number of bytes written (the last NUL not
// counted, at most `limit`) and tells the value's whole length (it may exceed `limit`).
std::size_t UnescapeRowCells(const char* value, std::size_t available, std::size_t limit, char* out,
                             std::size_t* cellLengths, std::size_t maxCells, std::size_t* cellCount,
                             std::size_t* valueLength);
// Where UnescapeRowCellsInPlace puts one cell: room for `room` characters at `text`,
// and kCellPadding bytes after them that the reading may overwrite.
struct CellPlace {
    char* text;
    std::size_t room;
};
// The same reading with each of the first `maxCells` cells written into its own place,
// unterminated. false when a cell is longer than its room: the places' texts, lengths
// and counts are then of no use, and the row is to be read with UnescapeRowCells.
bool UnescapeRowCellsInPlace(const char* value, std::size_t available, std::size_t limit, const CellPlace* places,
                             std::size_t* cellLengths, std::size_t maxCells, std::size_t* cellCount,
                             std::size_t* valueLength);

// Undoes the pair escape until `limit` characters are written (no terminator).
// *complete tells whether the whole span was used.
std::size_t UnescapePairBounded(const char* span, std::size_t n, char* out, std::size_t limit, bool* complete);

// Result codes of FindValue.
enum FindResult { kFound = 0, kKeyNotFound = 1, kNoText = 2, kKeyTooLong = 4 };

// The raw (still escaped) value of a key. An empty or null key stands for the whole
// text. A pair that follows "&" anywhere wins over one at the very start. A key longer
// than maxKeyLength gives kKeyTooLong; the library's own longer keys (the reference
// key of a byte value) pass their own limit.
int FindValue(const char* key, const char* text, const char** valueStart, std::size_t* valueLength,
              std::size_t maxKeyLength = kMaxKeyLength);
// The same over a text whose length the caller knows, so that it is not measured again.
int FindValue(const char* key, std::string_view text, const char** valueStart, std::size_t* valueLength,
              std::size_t maxKeyLength = kMaxKeyLength);

// Removes the first pair of the key (found as FindValue finds it); 0, or 1 when none.
int RemovePair(const char* key, char* text);

// Appends key=value (both pair-escaped) to a NUL-terminated text of `capacity` bytes.
// An empty key replaces the whole text by the value, unescaped. 0; kSetValueBufferFull
// (1) when the text is already at capacity or the pair would not fit; kSetValueRefused
// (2) value refused (null, or empty while empty values are not permitted); SetValue
// hands these on. With `replace` an earlier pair of the key goes first.
int PutPair(const char* key, const char* value, char* text, std::size_t capacity, bool replace);
// The same for a text of `length` characters that the caller has measured (less than
// `capacity`); *newLength receives the text's length afterwards, whatever the result.
int PutPair(const char* key, const char* value, char* text, std::size_t length, std::size_t capacity, bool replace,
            std::size_t* newLength);

// Length of the pair PutPair would append to a text of textLength characters.
std::size_t PairLength(std::string_view key, std::string_view value, std::size_t textLength);

// First place of needle in haystack (std::string_view::npos when absent), by
// util/ByteSearch; the hot path of every key look-up.
std::size_t FindText(std::string_view haystack, std::string_view needle);

}  // namespace terv
