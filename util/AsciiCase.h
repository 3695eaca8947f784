// Comparing texts while ignoring the case of ASCII letters only (names of servers,
// groups, users and settings); bytes above 127 compare as they are, whatever the locale.
#pragma once

#include <string_view>

namespace terv {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace terv
