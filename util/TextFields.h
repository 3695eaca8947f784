// Generic text helpers over NUL-terminated and viewed texts: one separated field,
// trimming blanks, deleting characters, reading a leading decimal. Used by the
// configuration reader, the message header, the trace log, the parameter-list format
// and the client object. Nothing here allocates, and nothing writes past the sizes it
// is given.
#pragma once

#include <string_view>

namespace terv {

// Copies field n (from 1) of text, fields separated by `separator`. A field of `size`
// characters or more is copied as exactly `size` characters with no terminator.
// Returns the count copied; -1 no destination, -2 fewer fields, -3 n below 1.
int GetField(const char* text, int n, char* destination, int size, char separator);

// Removes blanks and tabs at both ends, in place.
void Trim(char* text);
// Deletes every character of `set` from text, in place.
void StripChars(char* text, const char* set);

// The leading decimal of a text: leading white space, an optional sign, digits;
// 0 when there are none. Values beyond the int range are clamped.
int LeadingDecimal(std::string_view text);

}  // namespace terv
