#include "transport/MessageHeader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/TextFields.h"

namespace terv {

namespace {

// Longest number text a field can need: sign, ten digits and the terminator.
constexpr std::size_t kNumberTextSize = 16;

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

}  // namespace

void WriteNumberField(char* header, HeaderField field, int value) {
    char text[kNumberTextSize];
    std::snprintf(text, sizeof text, "%0*d", static_cast<int>(field.width), value);
    std::memcpy(header + field.offset, text, field.width);
}

void WriteHexDigitField(char* header, HeaderField field, int value) {
    char text[kNumberTextSize];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    std::memset(header + field.offset, ' ', field.width);
    header[field.offset] = text[0];
}

void WriteTextField(char* header, HeaderField field, std::string_view text) {
    const std::size_t copied = text.size() < field.width ? text.size() : field.width;
    std::memset(header + field.offset, ' ', field.width);
    std::memcpy(header + field.offset, text.data(), copied);
}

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
    const std::size_t available = messageLength - kHeaderSize;
    std::size_t bodyBytes = stated < 0 ? 0 : static_cast<std::size_t>(stated);
    if (bodyBytes > available) {
        bodyBytes = available;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(message);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kChecksummedHeaderBytes; ++i) {
        sum += bytes[i];
    }
    for (std::size_t i = 0; i < bodyBytes; ++i) {
        sum += bytes[kHeaderSize + i];
    }
    return static_cast<int>(sum % 255);
}

void StoreChecksum(char* message, std::size_t messageLength) {
    WriteNumberField(message, header_field::kChecksum, ComputeChecksum(message, messageLength));
}

}  // namespace terv
