/*
 * Scans and edits texts the caller owns; the routines share no state. GetField copies one field
 * out, while Trim and StripChars rewrite in place, their result never being longer than the input.
 * LeadingDecimal is bounded by the view's size and needs no terminator.
 */
#include "util/TextFields.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace terv {

int GetField(const char* text, int n, char* destination, int size, char separator) {
    if (destination == nullptr) return -1;
    if (size > 0) *destination = '\0';
    if (n < 1) return -3;
    if (text == nullptr) return -2;
    const char* field = text;
    // Each pass steps over one separator: n = 3 in "a,b,c" leaves field at "c". Adjacent
    // separators enclose an empty field, not a missing one.
    for (int i = 1; i < n; ++i) {
        field = std::strchr(field, separator);
        if (field == nullptr) return -2;
        ++field;
    }
    const char* end = std::strchr(field, separator);
    const std::size_t fieldLength = end ? static_cast<std::size_t>(end - field) : std::strlen(field);
    const std::size_t limit = size > 0 ? static_cast<std::size_t>(size) : 0;
    const std::size_t copied = std::min(fieldLength, limit);
    std::memcpy(destination, field, copied);
    if (copied < limit) destination[copied] = '\0';
    return static_cast<int>(copied);
}

void Trim(char* text) {
    if (text == nullptr) return;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t start = 0, length = std::strlen(text);
    while (start < length && blank(text[start])) ++start;
    while (length > start && blank(text[length - 1])) --length;
    // The ranges can overlap, hence memmove; in an all-blank text start reaches length and the
    // result is empty.
    std::memmove(text, text + start, length - start);
    text[length - start] = '\0';
}

void StripChars(char* text, const char* set) {
    if (text == nullptr || set == nullptr || *set == '\0') return;
    std::array<bool, 256> strip{};
    // Without the cast, bytes above 127 would be negative indexes where char is signed.
    for (const char* c = set; *c; ++c) strip[static_cast<unsigned char>(*c)] = true;
    char* write = text;
    for (const char* read = text; *read; ++read)
        if (!strip[static_cast<unsigned char>(*read)]) *write++ = *read;
    *write = '\0';
}

int LeadingDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding at 2147483648 keeps further digits from overflowing, yet lets "-2147483648" come
        // out exactly; without the minus the clamp below gives 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace terv
