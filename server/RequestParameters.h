// Read access to the parameter list of a request body: values by key (unescaped),
// and decimal parameters with range checks. Used by the built-in programs. Finding
// follows the body format's rule (a pair after "&" wins over one at the very start).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace terv::server {

// Reads the body it is given in place: the body must outlive it.
class RequestParameters {
public:
    explicit RequestParameters(std::string_view body) : body_(body) {}
    explicit RequestParameters(const char* body) : body_(body) {}
    // A temporary string would be gone before the reads.
    explicit RequestParameters(std::string&&) = delete;

    // The unescaped value of key, or none when the key is absent.
    std::optional<std::string> Get(std::string_view key) const;
    // A whole decimal number (optional sign, digits, nothing else) within
    // [minimum, maximum]; none when absent, not such a number, or out of range.
    std::optional<long long> GetInteger(std::string_view key, long long minimum, long long maximum) const;

    std::string_view Body() const { return body_; }

private:
    std::string_view body_;
};

// Parses the whole text as a decimal number (optional sign, 1 to 18 digits); none otherwise.
std::optional<long long> ParseWholeDecimal(std::string_view text);

}  // namespace terv::server
