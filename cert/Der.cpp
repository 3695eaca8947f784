/*
 * Walks DER bytes as views into the caller's buffer and turns item contents into numbers or text.
 * Next does the parsing and moves the unread rest past one item; Expect and Optional look at the
 * tag first and leave the work to it. The views in an Item stay valid just as long as the bytes
 * given to the Reader.
 */
#include "cert/Der.h"

namespace terv::cert::der {

bool Reader::Next(Item& item) {
    const std::string_view bytes = rest_;
    if (bytes.size() < 2) return false;
    const auto tag = static_cast<unsigned char>(bytes[0]);
    // High tag numbers (0x1F) never occur in the formats read here.
    if ((tag & 0x1F) == 0x1F) return false;
    std::size_t length = static_cast<unsigned char>(bytes[1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t lengthBytes = length & 0x7F;
        // 0x80 is the indefinite length, which DER does not allow.
        if (lengthBytes == 0 || lengthBytes > 4 || bytes.size() < 2 + lengthBytes) return false;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
        header += lengthBytes;
    }
    // header is at most bytes.size() here, so the subtraction cannot wrap, while header + length
    // could where size_t has 32 bits. For 30 03 02 01 05 the length 3 equals 5 - 2 and is
    // accepted.
    if (length > bytes.size() - header) return false;
    item.tag = tag;
    item.content = bytes.substr(header, length);
    item.whole = bytes.substr(0, header + length);
    rest_ = bytes.substr(header + length);
    return true;
}

bool Reader::Expect(unsigned char tag, Item& item) { return PeekTag() == tag && Next(item); }

// When the tag matches but the item is malformed, the result is false while present is true.
bool Reader::Optional(unsigned char tag, Item& item, bool& present) {
    present = !rest_.empty() && PeekTag() == tag;
    return !present || Next(item);
}

std::string ObjectIdentifierText(std::string_view content) {
    std::string text;
    std::uint64_t value = 0;
    bool first = true;
    for (const char byte : content) {
        const auto bits = static_cast<unsigned char>(byte);
        value = (value << 7) | (bits & 0x7F);
        if (bits & 0x80) continue;
        if (first) {
            // The first number packs the first two arcs: 40 * first + second.
            const std::uint64_t top = value < 80 ? value / 40 : 2;
            // The byte 2A is 42, so top is 1 and the text starts "1.2". Later arcs join 7 bits per
            // byte: 86 F7 0D gives 6 * 16384 + 119 * 128 + 13 = 113549.
            text = std::to_string(top) + "." + std::to_string(value - top * 40);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    return text;
}

bool IntegerValue(std::string_view content, std::int64_t& value) {
    if (content.empty() || content.size() > 8) return false;
    // Sign-extend from the first byte, then shift in the rest.
    std::int64_t result = static_cast<signed char>(content[0]);
    // FF 7F starts as -1, becomes -256 after the shift and ends as -129. The shift is done
    // unsigned because shifting a negative value left is undefined before C++20.
    for (std::size_t i = 1; i < content.size(); ++i)
        result =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(result) << 8) | static_cast<unsigned char>(content[i]);
    value = result;
    return true;
}

// Content made of zero bytes alone gives an empty view, so the number zero has no magnitude bytes.
std::string_view UnsignedMagnitude(std::string_view content) {
    while (!content.empty() && content[0] == '\0') content.remove_prefix(1);
    return content;
}

}  // namespace terv::cert::der
