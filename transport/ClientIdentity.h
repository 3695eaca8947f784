// The identifiers one transport carries: the adapter address in its text and code
// forms (in every request header and every generated message id), the 24-character
// client identity (option code 15, in the middleware's message descriptor) and the
// message ids the client makes itself when the middleware does not. Owned by the
// transport, built once with it; the pieces are plain functions of given inputs so
// that each can be checked alone. Nothing here allocates after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/FixedText.h"

namespace terv {

constexpr std::size_t kAdapterTextLength = 12;
constexpr std::size_t kAdapterCodeLength = 8;
constexpr std::size_t kClientIdentityLength = 24;
constexpr std::size_t kMessageIdLength = 24;
// Characters of the working directory that go into its hash.
constexpr std::size_t kHashedDirectoryLength = 255;

// The adapter address in its two forms: 12 upper-case hex digits, and the Base64 text
// of its six bytes (8 characters). Both are "%08X" of the time when there is none.
struct AdapterForms {
    FixedText<kAdapterTextLength + 1> text;
    FixedText<kAdapterCodeLength + 1> code;
};

AdapterForms AdapterFormsFromAddress(const unsigned char address[6]);
// The fallback for both forms: the low 32 bits of `unixTime` as "%08X".
AdapterForms AdapterFallback(std::int64_t unixTime);
// Reads the first adapter's address under the process lock; the fallback with the
// current time when the system names none.
AdapterForms ReadAdapterForms();

// Hash of the working directory (its first 255 bytes): h := (c * c + h) << 8 for each
// byte c taken as a signed 8-bit value, in unsigned 32-bit arithmetic.
std::uint32_t WorkingDirectoryHash(std::string_view directory);
// The number that tells a transport's generated message ids from those of every other
// transport: the process id spread over 32 bits by an odd factor, plus the transport's
// serial number in the process, wrapping as 32 bits. Two transports of one process
// never share it (their serial numbers differ); a product of the process id and an
// address would, whenever the id has factors of two and the addresses differ by a
// multiple of the matching power of two, as objects in per-thread heaps do.
std::uint32_t ObjectNumber(std::uint32_t processId, std::uint32_t serialNumber);
// The next transport serial number of the process: 1 for the first, then counting up
// (wrapping); safe to call from any thread.
std::uint32_t NextTransportSerialNumber();
// "%8s%08X%08X" of the adapter code, the process id and the directory hash, cut to 24.
FixedText<kClientIdentityLength + 1> MakeClientIdentity(std::string_view adapterCode, std::uint32_t processId,
                                                        std::uint32_t directoryHash);
// Writes exactly 24 characters, no terminator: "%8s" of the adapter code, then the
// Base64 text of the object number, the time and the counter as 4 bytes little-endian
// each.
void FormatMessageId(std::string_view adapterCode, std::uint32_t objectNumber, std::uint32_t unixTime,
                     std::uint32_t counter, char* destination);

// Invariant: the adapter forms and the object number never change after construction;
// the identity changes only through SetIdentity; the counter only grows (wrapping).
class ClientIdentity {
public:
    // From the system: the adapter, the process id and the current working directory.
    // `serialNumber` is the owner's NextTransportSerialNumber().
    explicit ClientIdentity(std::uint32_t serialNumber);
    // From given values, for a system-independent build of the same identifiers.
    ClientIdentity(const AdapterForms& adapter, std::uint32_t processId, std::string_view workingDirectory,
                   std::uint32_t serialNumber);

    std::string_view AdapterText() const { return adapter_.text.View(); }
    std::string_view AdapterCode() const { return adapter_.code.View(); }
    std::string_view Identity() const { return identity_.View(); }
    std::uint32_t ObjectNumberValue() const { return objectNumber_; }
    std::uint32_t MessageCounter() const { return counter_; }

    // Counts one more id and writes it (24 characters, no terminator) with the current
    // time, or with the time given.
    void GenerateMessageId(char* destination);
    void GenerateMessageId(char* destination, std::int64_t unixTime);

    // Option code 15: the first 24 characters of `text` become the identity; null
    // leaves it.
    void SetIdentity(const char* text);
    // Copies the identity into `destination` as far as `size` bytes go, with a NUL when
    // there is room and zeros after it; returns the identity's length.
    int GetIdentity(char* destination, int size) const;

private:
    AdapterForms adapter_;
    std::uint32_t objectNumber_ = 0;
    std::uint32_t counter_ = 0;
    FixedText<kClientIdentityLength + 1> identity_;
};

}  // namespace terv
