/*
 * Splits PEM text into blocks and writes a block back as text. ReadBlocks goes line by line with
 * two states, inside a block and still in its headers, and gathers the Base64 lines until the
 * matching end line, where Decode turns them into bytes. WriteBlock does the reverse from the same
 * Block. Labels and header values pass through as plain text.
 */
#include "cert/Pem.h"

#include "util/Base64.h"

namespace terv::cert::pem {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kLineWidth = 64;

// The label of a "-----BEGIN LABEL-----" or "-----END LABEL-----" line, or false.
bool LabelOf(std::string_view line, std::string_view opening, std::string& label) {
    // The length test comes first so that the opening and the closing dashes cannot overlap.
    // "-----BEGIN -----" passes with an empty label.
    if (line.size() < opening.size() + kDashes.size() || line.substr(0, opening.size()) != opening ||
        line.substr(line.size() - kDashes.size()) != kDashes)
        return false;
    label = std::string(line.substr(opening.size(), line.size() - opening.size() - kDashes.size()));
    return true;
}

std::string Decode(const std::string& base64) {
    // Four characters give three bytes; the extra 4 leaves room for an incomplete last group that
    // the division rounds away.
    std::string bytes(base64.size() / 4 * 3 + 4, '\0');
    int count = 0;
    // A failed decode gives an empty string, so ReadBlocks still returns that block, with its
    // label and headers but an empty der.
    if (!Base64DecodeBuffer(base64.data(), static_cast<int>(base64.size()), bytes.data(), &count)) return {};
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

}  // namespace

std::vector<Block> ReadBlocks(std::string_view text) {
    std::vector<Block> blocks;
    Block current;
    bool inside = false;
    bool inHeaders = false;
    std::string base64;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string label;
        if (!inside) {
            if (LabelOf(line, kBegin, label)) {
                current = Block{label, {}, {}};
                base64.clear();
                inside = true;
                inHeaders = true;
            }
            continue;
        }
        if (LabelOf(line, kEnd, label)) {
            // An end line with another label drops the block gathered so far, and the search for a
            // begin line starts again.
            if (label == current.label) {
                current.der = Decode(base64);
                blocks.push_back(std::move(current));
            }
            inside = false;
            continue;
        }
        if (inHeaders) {
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                current.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
                continue;
            }
            // The first line without a colon ends the headers. It falls through to the append: a
            // blank separator adds nothing, and in a block without headers this is already the
            // first Base64 line, which must not be lost.
            inHeaders = false;
        }
        base64.append(line);
    }
    return blocks;
}

std::string HeaderValue(const Block& block, std::string_view name) {
    for (const auto& [header, value] : block.headers)
        if (header == name) return value;
    return {};
}

std::string WriteBlock(const Block& block) {
    std::string text = std::string(kBegin) + block.label + std::string(kDashes) + "\n";
    for (const auto& [header, value] : block.headers) text += header + ": " + value + "\n";
    if (!block.headers.empty()) text += "\n";
    const std::string base64 = Base64EncodeString(block.der);
    // 100 Base64 characters become lines of 64 and 36; an empty der writes no line here.
    for (std::size_t start = 0; start < base64.size(); start += kLineWidth)
        text += base64.substr(start, kLineWidth) + "\n";
    text += std::string(kEnd) + block.label + std::string(kDashes) + "\n";
    return text;
}

}  // namespace terv::cert::pem
