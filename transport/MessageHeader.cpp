/*
 * Converts between a MessageHeader value and its fixed-position text form, and computes the
 * checksum stored with it. WriteHeader and ReadHeader go through the fields one by one, each
 * through the encoder or decoder for its kind, which finds its bytes from the offset and width in
 * a HeaderField. Nothing is kept between calls; the caller owns the buffer. The checksum is a
 * separate step: WriteHeader writes the number it is given, so StoreChecksum has to run after the
 * other fields and the body are in place.
 */
#include "transport/MessageHeader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/TextFields.h"

namespace terv {

namespace {

// Longest number text a field can need: sign, ten digits and the terminator.
constexpr std::size_t kNumberTextSize = 16;

// Only the view shrinks, so the result still points into the caller's text. Inner blanks stay,
// tabs are not trimmed, and a text of blanks alone becomes empty.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// The field's bytes up to its first NUL.
std::string_view FieldBytes(const char* header, HeaderField field) {
    return FieldView(header + field.offset, field.width);
}

// A number congruent modulo 255 to the sum of the bytes' unsigned values, taken
// eight bytes at a time. 256 is 1 modulo 255, so a 64-bit word (in either byte order)
// is congruent to the sum of its bytes, and so is its low half plus its high half; two
// sums of halves, each below 2^33 a word, cannot overflow for any length that fits
// in memory.
std::uint64_t CongruentByteSum(const char* bytes, std::size_t count) {
    // Two independent sums, one per word of each 16-byte step. The 123 header bytes take 7 steps
    // (112 bytes), leaving 11 for the byte loop.
    std::uint64_t even = 0, odd = 0;
    std::size_t at = 0;
    for (; at + 2 * sizeof(std::uint64_t) <= count; at += 2 * sizeof(std::uint64_t)) {
        std::uint64_t first = 0, second = 0;
        // memcpy because `bytes + at` need not be aligned for a 64-bit read.
        std::memcpy(&first, bytes + at, sizeof first);
        std::memcpy(&second, bytes + at + sizeof first, sizeof second);
        // A word holding only the bytes 1 and 2 may read as 0x0201 = 513, and 513 % 255 = 3 = 1 +
        // 2. Whole words added up could wrap, and each lost 2^64 would shift the result by 1.
        even += (first & 0xFFFFFFFFu) + (first >> 32);
        odd += (second & 0xFFFFFFFFu) + (second >> 32);
    }
    // Without the cast, bytes from 0x80 up would count as negative where char is signed.
    for (; at < count; ++at) even += static_cast<unsigned char>(bytes[at]);
    // Up to 508, not yet reduced: callers take it modulo 255 again.
    return even % 255 + odd % 255;
}

}  // namespace

// The padding makes the text at least `width` characters long, so the copy never reaches the
// terminator. In a 5-wide field 42 gives "00042" and -5 gives "-0005"; in a 3-wide one 1234 gives
// "123".
void WriteNumberField(char* header, HeaderField field, int value) {
    char text[kNumberTextSize];
    std::snprintf(text, sizeof text, "%0*d", static_cast<int>(field.width), value);
    std::memcpy(header + field.offset, text, field.width);
}

void WriteHexDigitField(char* header, HeaderField field, int value) {
    char text[kNumberTextSize];
    // The leading digit is kept, not the low one: 26 is "1A" and is written as "1". Values 0 to 15
    // survive a round trip.
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    std::memset(header + field.offset, ' ', field.width);
    header[field.offset] = text[0];
}

void WriteTextField(char* header, HeaderField field, std::string_view text) {
    const std::size_t copied = text.size() < field.width ? text.size() : field.width;
    // Blanks go in first, so a shorter text leaves no earlier bytes behind it.
    std::memset(header + field.offset, ' ', field.width);
    std::memcpy(header + field.offset, text.data(), copied);
}

// Zero padding needs no special care: "00042" reads as 42.
int ReadNumberField(const char* header, HeaderField field) {
    std::string_view text = FieldBytes(header, field);
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return LeadingDecimal(text);
}

int ReadHexDigitField(const char* header, HeaderField field) {
    const char digit = header[field.offset];
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return 0;
}

// The view points into `header` and is valid only as long as that buffer is unchanged.
std::string_view ReadTextField(const char* header, HeaderField field) { return TrimBlanks(FieldBytes(header, field)); }

void WriteHeader(const MessageHeader& values, char* header) {
    namespace f = header_field;
    WriteNumberField(header, f::kFormatNumber, values.formatNumber);
    WriteHexDigitField(header, f::kRequestKind, values.requestKind);
    WriteHexDigitField(header, f::kTransactionState, values.transactionState);
    WriteNumberField(header, f::kLoginNumber, values.loginNumber);
    WriteNumberField(header, f::kChunkSequence, values.chunkSequence);
    WriteNumberField(header, f::kChunkFlags, values.chunkFlags);
    WriteNumberField(header, f::kReserved1, values.reserved1);
    WriteNumberField(header, f::kReserved2, values.reserved2);
    // Reduced to 16 bits before formatting: 70000 becomes 4464 and is written as "04464".
    WriteNumberField(header, f::kTransactionServerNumber,
                     static_cast<std::int16_t>(values.transactionServerNumber & 0xFFFF));
    WriteTextField(header, f::kAdapterAddress, values.adapterAddress.View());
    WriteTextField(header, f::kUserName, values.userName.View());
    WriteTextField(header, f::kPassword, values.password.View());
    WriteTextField(header, f::kTransactionId, values.transactionId.View());
    WriteTextField(header, f::kProgramName, values.programName.View());
    WriteNumberField(header, f::kBodyLength, values.bodyLength);
    WriteNumberField(header, f::kReturnCode, values.returnCode);
    WriteTextField(header, f::kCallTag, values.callTag.View());
    WriteNumberField(header, f::kChecksum, values.checksum);
}

// Decodes without judging: a malformed number becomes 0, and the checksum is returned as stated,
// not compared with ComputeChecksum.
MessageHeader ReadHeader(const char* header) {
    namespace f = header_field;
    MessageHeader values;
    values.formatNumber = ReadNumberField(header, f::kFormatNumber);
    values.requestKind = ReadHexDigitField(header, f::kRequestKind);
    values.transactionState = ReadHexDigitField(header, f::kTransactionState);
    values.loginNumber = ReadNumberField(header, f::kLoginNumber);
    values.chunkSequence = ReadNumberField(header, f::kChunkSequence);
    values.chunkFlags = ReadNumberField(header, f::kChunkFlags);
    values.reserved1 = ReadNumberField(header, f::kReserved1);
    values.reserved2 = ReadNumberField(header, f::kReserved2);
    // Folds five digits above the signed range back into it: "40000" gives -25536.
    values.transactionServerNumber =
        static_cast<std::int16_t>(ReadNumberField(header, f::kTransactionServerNumber) & 0xFFFF);
    values.adapterAddress.Set(ReadTextField(header, f::kAdapterAddress));
    values.userName.Set(ReadTextField(header, f::kUserName));
    values.password.Set(ReadTextField(header, f::kPassword));
    values.transactionId.Set(ReadTextField(header, f::kTransactionId));
    values.programName.Set(ReadTextField(header, f::kProgramName));
    values.bodyLength = ReadNumberField(header, f::kBodyLength);
    values.returnCode = ReadNumberField(header, f::kReturnCode);
    values.callTag.Set(FieldBytes(header, f::kCallTag));
    values.checksum = ReadNumberField(header, f::kChecksum);
    return values;
}

int ComputeChecksum(const char* message, std::size_t messageLength) {
    const int stated = ReadNumberField(message, header_field::kBodyLength);
    // The subtraction is unsigned: a messageLength below kHeaderSize would wrap to a huge number
    // and the cap below would no longer hold.
    const std::size_t available = messageLength - kHeaderSize;
    std::size_t bodyBytes = stated < 0 ? 0 : static_cast<std::size_t>(stated);
    // With 500 stated in a message of 226 bytes, 100 body bytes are counted.
    if (bodyBytes > available) {
        bodyBytes = available;
    }
    // Header and body are summed apart because the checksum field lies between them. Each
    // remainder is at most 254, so the last reduction gives 0 to 254, which fits the 3-digit
    // field.
    const std::uint64_t sum = CongruentByteSum(message, kChecksummedHeaderBytes) % 255 +
                              CongruentByteSum(message + kHeaderSize, bodyBytes) % 255;
    return static_cast<int>(sum % 255);
}

// The sum leaves out the checksum field, so its old content does not matter and a second call
// writes the same digits. Changing another header field or a counted body byte afterwards calls
// for a new run.
void StoreChecksum(char* message, std::size_t messageLength) {
    WriteNumberField(message, header_field::kChecksum, ComputeChecksum(message, messageLength));
}

}  // namespace terv
