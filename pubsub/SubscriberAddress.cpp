/*
 * Writes and reads the five-field address text. Formatting neither checks nor escapes its fields,
 * while parsing accepts only the exact shape, so a comma inside a field makes a text that parsing
 * refuses. The enciphered text passes through both directions unchanged.
 */
#include "pubsub/SubscriberAddress.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "platform/tervcrypt/tervcrypt.h"
#include "util/FixedText.h"

namespace terv::pubsub {
namespace {

constexpr std::size_t kAddressFieldCount = 5;
constexpr std::size_t kLargestNameLength = 32;

}  // namespace

// Clearing first leaves no remains of an earlier, longer text behind a shorter result.
void EncipherIntoArea(const char* user, const char* password, std::span<char, kEncipheredAreaSize> area) {
    std::memset(area.data(), 0, area.size());
    EncryptPassword(user, password, area.data(), static_cast<int>(kEncipheredLength));
}

std::string FormatSubscriberAddress(const tagTERVConnectOption& entry, std::string_view user,
                                    std::string_view enciphered) {
    std::string text(FieldView(entry.qmgrIp, sizeof entry.qmgrIp));
    text += ',';
    text += std::to_string(entry.qmgrPort);
    text += ',';
    text += user;
    text += ',';
    text += enciphered;
    text += ',';
    text += FieldView(entry.answerQName, sizeof entry.answerQName);
    return text;
}

// The fields are views into the caller's text until they are assigned to the result, which then
// owns its copies. "h,1414,u,e,q" gives five fields; a further comma at its end gives a sixth,
// empty one, and the text is refused.
std::optional<SubscriberAddress> ParseSubscriberAddress(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        // Stops at the sixth field, which is enough to refuse the text however many commas follow.
        if (comma == std::string_view::npos || fields.size() > kAddressFieldCount) break;
        text.remove_prefix(comma + 1);
    }
    if (fields.size() != kAddressFieldCount) return std::nullopt;
    for (const std::string_view field : fields)
        if (field.empty()) return std::nullopt;
    if (fields[0].size() > kLargestNameLength || fields[4].size() > kLargestNameLength) return std::nullopt;
    SubscriberAddress address;
    const std::string_view port = fields[1];
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.queueManagerPort);
    // A number too large for int sets error; "14x4" stops at the x, so end falls short of the
    // field's end.
    if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
    address.queueManagerIp = fields[0];
    address.userName = fields[2];
    address.enciphered = fields[3];
    address.answerQueue = fields[4];
    return address;
}

}  // namespace terv::pubsub
