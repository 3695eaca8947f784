// Fixed-width text fields (33-byte names, 27-byte ids, ...): always NUL-terminated
// inside their width; longer inputs are cut without an error. The one place where
// such fields are written.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace terv {

// Copies `text` into a field of `width` bytes, cut to width - 1 characters, and fills
// the rest of the field with zero bytes.
inline void CopyCut(char* field, std::size_t width, std::string_view text) {
    const std::size_t copied = text.size() < width ? text.size() : width - 1;
    if (copied > 0) std::memcpy(field, text.data(), copied);
    std::memset(field + copied, 0, width - copied);
}

// Length of a field's text, never reading past its width.
inline std::size_t FieldLength(const char* field, std::size_t width) { return strnlen(field, width); }

// A field's text: its bytes up to the first NUL or its width (a full field needs none).
inline std::string_view FieldView(const char* field, std::size_t width) { return {field, FieldLength(field, width)}; }

// Fills a field of `width` bytes with `text`, cut to the width, then zero bytes; a text
// as long as the field has no terminator inside it (record fields such as the
// middleware's 24-byte ids).
inline void FillField(char* field, std::size_t width, std::string_view text) {
    const std::size_t copied = text.size() < width ? text.size() : width;
    if (copied > 0) std::memcpy(field, text.data(), copied);
    std::memset(field + copied, 0, width - copied);
}

template <std::size_t Width>
struct FixedText {
    char text[Width] = {};

    void Set(std::string_view value) { CopyCut(text, Width, value); }
    void Clear() { std::memset(text, 0, Width); }
    bool Empty() const { return text[0] == '\0'; }
    std::string_view View() const { return FieldView(text, Width); }
    const char* CStr() const { return text; }
};

}  // namespace terv
