/*
 * Writes single JSON values: text as a quoted string, and bytes as an object holding Base64.
 * JsonText chooses between the two by running IsUtf8 on the text, so a reader of the output must
 * expect either form for a text value.
 */
#include "tools/tervcall/Json.h"

#include <cstdio>

#include "tools/tervcall/Base64Text.h"

namespace terv::tervcall {

bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int following = 0;
        unsigned int codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            following = 1;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            following = 2;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            following = 3;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence must exist before the loop reads it; a text cut off inside
        // a character is refused.
        if (i + following >= text.size()) return false;
        for (int k = 1; k <= following; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 =
            // 0xE9.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and numbers beyond Unicode are not UTF-8.
        static constexpr unsigned int kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // C0 AF would decode to 0x2F, which fits in one byte, so it is below kSmallest[1] and
        // refused.
        if (codePoint < kSmallest[following] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(following) + 1;
    }
    return true;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be escaped one by one instead of being copied.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string JsonBytes(std::string_view bytes) { return "{\"base64\": " + JsonString(Base64Text(bytes)) + "}"; }

std::string JsonText(std::string_view text) { return IsUtf8(text) ? JsonString(text) : JsonBytes(text); }

}  // namespace terv::tervcall
