// The users the server accepts, read from its users file: one line "user:enciphered"
// per user, where enciphered is the full EncryptPassword text of that user and
// password. Checks the 12 enciphered characters that every request header carries.
// Holds no clear password ever; the file is never written by the server.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace terv::server {

// Widths of the header fields that carry the credentials.
constexpr std::size_t kUserNameWidth = 8;
constexpr std::size_t kEncipheredWidth = 12;
// Width of the enciphered password in a subscriber address.
constexpr std::size_t kAddressEncipheredWidth = 42;
// Length of the full EncryptPassword text (Base64 of a 32-byte digest).
constexpr int kFullEncipheredLength = 44;

// Invariant: every stored user name is 1 to 8 characters without ':' or blanks, and
// every stored text has at least kEncipheredWidth characters.
class Credentials {
public:
    // Reads the users file. Blank lines and lines starting with "#" are skipped. On
    // failure returns none and says why in *error (with the line number).
    static std::optional<Credentials> Load(const std::string& path, std::string* error);
    // Parses the text of a users file; as Load.
    static std::optional<Credentials> Parse(std::string_view text, std::string* error);

    // True when user is known and enciphered equals the first 12 characters of its
    // stored text (compared in constant time).
    bool Check(std::string_view user, std::string_view enciphered) const;
    // True when user is known and enciphered equals the first 42 characters of its
    // stored text: the enciphered password of a subscriber address.
    bool CheckAddressText(std::string_view user, std::string_view enciphered) const;
    std::size_t Count() const { return users_.size(); }

private:
    bool Matches(std::string_view user, std::string_view enciphered, std::size_t width) const;

    std::map<std::string, std::string, std::less<>> users_;
};

// True when name can stand in the users file and in a header: 1 to 8 printable
// characters, none of them ':' or a blank.
bool IsValidUserName(std::string_view name);

// The users-file line for user and password: "user:" and the full enciphered text.
// None when the name is not valid or the encipherer fails.
std::optional<std::string> MakeUsersLine(const std::string& user, const std::string& password);

}  // namespace terv::server
