// A reader of DER, the binary encoding of the keys and certificates that PEM files
// carry: one tag-length-value item after another, definite lengths only. Used by the
// libgcrypt implementation of the certificate functions; it never copies or allocates,
// and a malformed or truncated item makes Next fail instead of reading past the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace terv::cert::der {

// Tags of the universal types the key and certificate formats use.
enum Tag : unsigned char {
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kObjectIdentifier = 0x06,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kSequence = 0x30,
    kSet = 0x31,
    kContextZero = 0xA0,  // [0], constructed: a certificate's version
};

struct Item {
    unsigned char tag = 0;
    std::string_view content;  // the value bytes
    std::string_view whole;    // tag, length and value
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool AtEnd() const { return rest_.empty(); }
    // Takes the next item; false (and nothing taken) when it is malformed or truncated.
    bool Next(Item& item);
    // Takes the next item when its tag is tag.
    bool Expect(unsigned char tag, Item& item);
    // Takes the next item when its tag is tag; true with nothing taken otherwise.
    bool Optional(unsigned char tag, Item& item, bool& present);
    unsigned char PeekTag() const { return rest_.empty() ? 0 : static_cast<unsigned char>(rest_[0]); }

private:
    std::string_view rest_;
};

// The dotted text of an object identifier's content ("1.2.840.113549.1.1.1").
std::string ObjectIdentifierText(std::string_view content);

// The value of an INTEGER's content when it fits a signed 64-bit integer.
bool IntegerValue(std::string_view content, std::int64_t& value);

// The magnitude of a non-negative INTEGER's content, without its leading zero bytes.
std::string_view UnsignedMagnitude(std::string_view content);

}  // namespace terv::cert::der
