/*
 * Builds a transport's identifiers from the adapter address, process id, working directory and a
 * serial number. ReadAdapterForms supplies the adapter code that opens both the built client
 * identity and the generated message ids. The constructor computes the forms, the object number
 * and the identity once; GenerateMessageId then advances the counter and hands the stored values
 * to FormatMessageId. Serial numbers come from a process-wide atomic, but the counter is plain
 * per-object state, so calls generating ids on one object must not overlap.
 */
#include "transport/ClientIdentity.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/os/Os.h"
#include "util/Base64.h"
#include "util/ProcessState.h"

namespace terv {

namespace {

constexpr int kAddressBytes = 6;
constexpr int kIdBytes = 12;
constexpr int kIdCodeLength = 16;
// Odd, so that different process ids stay different after the multiplication.
constexpr std::uint32_t kProcessIdSpread = 0x9E3779B1u;

// Shifting fixes the byte order whatever the host uses: 0x12345678 is stored as 78 56 34 12.
void PutLittleEndian(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

AdapterForms AdapterFormsFromAddress(const unsigned char address[6]) {
    AdapterForms forms;
    char text[kAdapterTextLength + 1];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    forms.text.Set(text);
    char code[kAdapterCodeLength + 1] = {};
    const int capacity = static_cast<int>(kAdapterCodeLength);
    Base64EncodeBuffer(address, kAddressBytes, code, &capacity);
    forms.code.Set(std::string_view(code, kAdapterCodeLength));
    return forms;
}

AdapterForms AdapterFallback(std::int64_t unixTime) {
    char text[kAdapterCodeLength + 1];
    // The cast keeps the low 32 bits, so the text has exactly 8 digits and fits either form: time
    // 1 gives 00000001, time -1 gives FFFFFFFF.
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(unixTime)));
    AdapterForms forms;
    forms.text.Set(text);
    forms.code.Set(text);
    return forms;
}

AdapterForms ReadAdapterForms() {
    const AdapterForms fallback = AdapterFallback(os::UnixTime());
    unsigned char address[kAddressBytes];
    os::AdapterLookup lookup = os::AdapterLookup::Failed;
    {
        std::lock_guard<os::Lock> lock(ProcessLock());
        lookup = os::ReadAdapterAddress(address);
    }
    // Only a failed look-up is reported; a machine without an adapter is not an error.
    if (lookup == os::AdapterLookup::Failed) os::DebugOutput("Netbios failed\n");
    return lookup == os::AdapterLookup::Found ? AdapterFormsFromAddress(address) : fallback;
}

std::uint32_t WorkingDirectoryHash(std::string_view directory) {
    const std::string_view hashed = directory.substr(0, kHashedDirectoryLength);
    std::uint32_t hash = 0;
    for (const char byte : hashed) {
        // The signed cast gives the same hash whether plain char is signed or not, and no square
        // exceeds 16384. For "AB", 65 gives 4225 << 8 = 0x108100, then 66 gives (4356 + 0x108100)
        // << 8 = 0x10920400.
        const std::int32_t c = static_cast<signed char>(byte);
        hash = (static_cast<std::uint32_t>(c * c) + hash) << 8;
    }
    return hash;
}

std::uint32_t ObjectNumber(std::uint32_t processId, std::uint32_t serialNumber) {
    // Process 2 with serial number 1 gives 0x3C6EF362 + 1 = 0x3C6EF363 after wrapping.
    return processId * kProcessIdSpread + serialNumber;
}

std::uint32_t NextTransportSerialNumber() {
    static std::atomic<std::uint32_t> last{0};
    // Relaxed order is enough because callers need distinct numbers, not an ordering of other
    // memory; fetch_add returns the old value, hence the + 1.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

FixedText<kClientIdentityLength + 1> MakeClientIdentity(std::string_view adapterCode, std::uint32_t processId,
                                                        std::uint32_t directoryHash) {
    char text[64];
    // The precision is the view's size because a view need not end in a NUL; a shorter code is
    // padded with blanks on the left, which keeps the process id at offset 8.
    std::snprintf(text, sizeof text, "%8.*s%08X%08X", static_cast<int>(adapterCode.size()), adapterCode.data(),
                  static_cast<unsigned>(processId), static_cast<unsigned>(directoryHash));
    FixedText<kClientIdentityLength + 1> identity;
    identity.Set(text);
    return identity;
}

void FormatMessageId(std::string_view adapterCode, std::uint32_t objectNumber, std::uint32_t unixTime,
                     std::uint32_t counter, char* destination) {
    unsigned char bytes[kIdBytes];
    PutLittleEndian(bytes, objectNumber);
    PutLittleEndian(bytes + 4, unixTime);
    PutLittleEndian(bytes + 8, counter);
    char code[kIdCodeLength + 1] = {};
    const int capacity = kIdCodeLength;
    Base64EncodeBuffer(bytes, kIdBytes, code, &capacity);
    char text[64];
    std::snprintf(text, sizeof text, "%8.*s%16s", static_cast<int>(adapterCode.size()), adapterCode.data(), code);
    // snprintf adds a NUL, so the text is built aside and 24 characters are copied, leaving the
    // byte after them in the destination untouched.
    std::memcpy(destination, text, kMessageIdLength);
}

ClientIdentity::ClientIdentity(std::uint32_t serialNumber)
    : ClientIdentity(ReadAdapterForms(), os::ProcessId(), os::CurrentDirectory(), serialNumber) {}

ClientIdentity::ClientIdentity(const AdapterForms& adapter, std::uint32_t processId, std::string_view workingDirectory,
                               std::uint32_t serialNumber)
    : adapter_(adapter),
      objectNumber_(ObjectNumber(processId, serialNumber)),
      identity_(MakeClientIdentity(adapter.code.View(), processId, WorkingDirectoryHash(workingDirectory))) {}

void ClientIdentity::GenerateMessageId(char* destination) { GenerateMessageId(destination, os::UnixTime()); }

void ClientIdentity::GenerateMessageId(char* destination, std::int64_t unixTime) {
    // Counted before formatting, so an object's first id carries counter 1.
    ++counter_;
    FormatMessageId(AdapterCode(), objectNumber_, static_cast<std::uint32_t>(unixTime), counter_, destination);
}

void ClientIdentity::SetIdentity(const char* text) {
    if (text != nullptr) {
        // strnlen stops after 24 characters, so a longer text needs no terminator within them.
        identity_.Set(std::string_view(text, strnlen(text, kClientIdentityLength)));
    }
}

int ClientIdentity::GetIdentity(char* destination, int size) const {
    const std::string_view identity = Identity();
    if (destination != nullptr && size > 0) {
        const std::size_t room = static_cast<std::size_t>(size);
        const std::size_t copied = identity.size() < room ? identity.size() : room;
        std::memcpy(destination, identity.data(), copied);
        std::memset(destination + copied, 0, room - copied);
    }
    // The full length is returned even when the copy was cut or skipped: size 10 with a
    // 24-character identity copies 10 bytes without a NUL and returns 24.
    return static_cast<int>(identity.size());
}

}  // namespace terv
