// PEM text: blocks "-----BEGIN LABEL-----", optional header lines (Proc-Type,
// DEK-Info), Base64 lines, "-----END LABEL-----". Used by the libgcrypt implementation
// of the certificate functions to find the blocks of a key or certificate file and to
// write an enciphered key block; it interprets neither labels nor headers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace terv::cert::pem {

struct Block {
    std::string label;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::string der;                                           // the decoded Base64 lines
};

// The complete blocks of text, in order; lines may end in "\n" or "\r\n", and text
// outside the blocks is skipped.
std::vector<Block> ReadBlocks(std::string_view text);

// The value of a header, or an empty text.
std::string HeaderValue(const Block& block, std::string_view name);

// The block as text: headers, a blank line after them, Base64 in lines of 64
// characters, each line ending in "\n".
std::string WriteBlock(const Block& block);

}  // namespace terv::cert::pem
