/*
 * Reads users text into a map from name to enciphered text and compares the leading characters of
 * that text with what a caller presents. Load passes the file's content to Parse, which gives up
 * at the first bad line, so a partly read list is never returned. Check and CheckAddressText share
 * Matches and differ only in the width compared.
 */
#include "server/Credentials.h"

#include <fstream>
#include <sstream>

#include "platform/tervcrypt/tervcrypt.h"

namespace terv::server {

bool IsValidUserName(std::string_view name) {
    if (name.empty() || name.size() > kUserNameWidth) return false;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Leaves printable ASCII without the blank; a ':' in the name would end it early when
        // Parse splits the line.
        if (byte <= 0x20 || byte >= 0x7F || c == ':') return false;
    }
    return true;
}

std::optional<Credentials> Credentials::Load(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read the users file " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return Parse(text.str(), error);
}

std::optional<Credentials> Credentials::Parse(std::string_view text, std::string* error) {
    Credentials credentials;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline must empty the text here: npos + 1 is 0, so the plain
        // substr would yield the same line for ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        // The file is opened as binary, so the '\r' of a CRLF line would otherwise become part of
        // the enciphered text.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        const std::string where = "users file line " + std::to_string(lineNumber) + ": ";
        if (colon == std::string_view::npos) {
            *error = where + "expected user:enciphered";
            return std::nullopt;
        }
        const std::string_view user = line.substr(0, colon);
        const std::string_view enciphered = line.substr(colon + 1);
        if (!IsValidUserName(user)) {
            *error = where + "a user name has 1 to 8 characters, no ':' and no blanks";
            return std::nullopt;
        }
        // Only the 12 characters that Check needs are demanded; a stored text of 12 to 41
        // characters loads, but CheckAddressText then refuses it.
        if (enciphered.size() < kEncipheredWidth || enciphered.find_first_of(" \t:") != std::string_view::npos) {
            *error = where + "the enciphered text is not one that tervd --encipher prints";
            return std::nullopt;
        }
        if (!credentials.users_.emplace(std::string(user), std::string(enciphered)).second) {
            *error = where + "user " + std::string(user) + " appears twice";
            return std::nullopt;
        }
    }
    return credentials;
}

bool Credentials::Check(std::string_view user, std::string_view enciphered) const {
    return Matches(user, enciphered, kEncipheredWidth);
}

bool Credentials::CheckAddressText(std::string_view user, std::string_view enciphered) const {
    return Matches(user, enciphered, kAddressEncipheredWidth);
}

bool Credentials::Matches(std::string_view user, std::string_view enciphered, std::size_t width) const {
    const auto found = users_.find(user);
    // The presented text must have exactly the width, and these length tests also keep the loop
    // below inside both texts.
    if (found == users_.end() || enciphered.size() != width || found->second.size() < width) return false;
    unsigned char difference = 0;
    // Differences are gathered over the full width with no early exit, so the time taken does not
    // show where the first mismatch lies.
    for (std::size_t i = 0; i < width; ++i) difference |= static_cast<unsigned char>(found->second[i] ^ enciphered[i]);
    return difference == 0;
}

std::optional<std::string> MakeUsersLine(const std::string& user, const std::string& password) {
    if (!IsValidUserName(user)) return std::nullopt;
    // The extra zero byte ends the text for the append below, as the encipherer is given a length
    // of 44.
    char out[kFullEncipheredLength + 1] = {};
    if (EncryptPassword(user.c_str(), password.c_str(), out, kFullEncipheredLength) != TERVCRYPT_OK)
        return std::nullopt;
    return user + ":" + out;
}

}  // namespace terv::server
