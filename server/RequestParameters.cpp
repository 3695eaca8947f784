/*
 * Looks a value up afresh on each call, with nothing indexed or cached: Get cuts the body at its
 * first NUL, finds the raw span and unescapes a copy of it, and GetInteger passes that copy to
 * ParseWholeDecimal before checking the range.
 */
#include "server/RequestParameters.h"

#include <vector>

#include "body/TextRoutines.h"

namespace terv::server {

std::optional<std::string> RequestParameters::Get(std::string_view key) const {
    if (key.empty()) return std::nullopt;
    const std::string keyText(key);
    const char* span = nullptr;
    std::size_t spanLength = 0;
    // The list ends at a NUL byte, as a text does.
    const std::string_view list = body_.substr(0, body_.find('\0'));
    if (FindValue(keyText.c_str(), list, &span, &spanLength) != kFound) return std::nullopt;
    std::vector<char> out(spanLength + 1);
    const std::size_t written = UnescapePair(span, spanLength, out.data());
    return std::string(out.data(), written);
}

std::optional<long long> RequestParameters::GetInteger(std::string_view key, long long minimum,
                                                       long long maximum) const {
    const std::optional<std::string> text = Get(key);
    if (!text) return std::nullopt;
    const std::optional<long long> value = ParseWholeDecimal(*text);
    if (!value || *value < minimum || *value > maximum) return std::nullopt;
    return value;
}

std::optional<long long> ParseWholeDecimal(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t digits = text.size() - at;
    // Leading zeros count as digits, and a sign alone leaves none. Eighteen nines stay below the
    // long long limit of about 9.2 * 10^18, so the loop below cannot overflow and needs no check
    // of its own.
    if (digits == 0 || digits > 18) return std::nullopt;
    long long value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        value = value * 10 + (text[at] - '0');
    }
    return negative ? -value : value;
}

}  // namespace terv::server
