// The 126-byte text header at the start of every chunk on the request and answer
// queues, and of a whole message before it is cut into chunks. Shared by the client
// transport and the reference server: this is the one implementation of its bytes.
// Writing never emits a NUL and never touches bytes outside the 126; reading never
// looks outside them either.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/FixedText.h"

namespace terv {

constexpr std::size_t kHeaderSize = 126;
// Body bytes a request chunk carries at most.
constexpr std::size_t kMaxRequestChunkBody = 3958;
// Bytes every get offers for one chunk (header included), and the step in which the
// receive buffer grows.
constexpr std::size_t kReceiveChunkCapacity = 32672;
// Body bytes an answer chunk carries at most.
constexpr std::size_t kMaxAnswerChunkBody = kReceiveChunkCapacity - kHeaderSize;

// Chunk flag bits (the byte at offset 20 of a chunk header).
constexpr int kChunkFlagLast = 1;
constexpr int kChunkFlagBatchMark = 2;

// Where a field lies in the header.
struct HeaderField {
    std::size_t offset;
    std::size_t width;
};

// The fields in header order; together they cover all 126 bytes.
namespace header_field {
constexpr HeaderField kFormatNumber{0, 2};              // number
constexpr HeaderField kRequestKind{2, 1};               // hex digit
constexpr HeaderField kTransactionState{3, 1};          // hex digit
constexpr HeaderField kLoginNumber{4, 10};              // number
constexpr HeaderField kChunkSequence{14, 6};            // number
constexpr HeaderField kChunkFlags{20, 1};               // number
constexpr HeaderField kReserved1{21, 5};                // number, 0
constexpr HeaderField kReserved2{26, 5};                // number, 0
constexpr HeaderField kTransactionServerNumber{31, 5};  // number
constexpr HeaderField kAdapterAddress{36, 12};          // text
constexpr HeaderField kUserName{48, 8};                 // text
constexpr HeaderField kPassword{56, 12};                // text
constexpr HeaderField kTransactionId{68, 26};           // text
constexpr HeaderField kProgramName{94, 8};              // text
constexpr HeaderField kBodyLength{102, 5};              // number
constexpr HeaderField kReturnCode{107, 6};              // number
constexpr HeaderField kCallTag{113, 10};                // text
constexpr HeaderField kChecksum{123, 3};                // number
}  // namespace header_field

// The bytes the checksum covers at the start of a header (all but the checksum field).
constexpr std::size_t kChecksummedHeaderBytes = 123;

// All fields of one header as values. Text fields hold at most their width in
// characters; the call tag keeps its blanks when read.
struct MessageHeader {
    int formatNumber = 1;
    int requestKind = 0;
    // Written as given: the sender adds 8 for a send-only exchange.
    int transactionState = 0;
    int loginNumber = 0;
    int chunkSequence = 0;
    // Request: chunk flags (kChunkFlagLast, kChunkFlagBatchMark). Answer: answer status.
    int chunkFlags = 0;
    int reserved1 = 0;
    int reserved2 = 0;
    // Travels as its low 16 bits, signed; reading gives a value in -32768..32767.
    int transactionServerNumber = 0;
    FixedText<13> adapterAddress;
    FixedText<9> userName;
    FixedText<13> password;
    FixedText<27> transactionId;
    FixedText<9> programName;
    // Body bytes of this chunk (of the whole message before chunking).
    int bodyLength = 0;
    int returnCode = 0;
    FixedText<11> callTag;
    int checksum = 0;
};

// Field encoders over a header of kHeaderSize bytes.
// Number: "%0*d" to the width; a negative value starts with "-"; more digits than the
// width keep the leftmost width characters.
void WriteNumberField(char* header, HeaderField field, int value);
// Hex digit: the first digit of the upper-case hexadecimal text of the value.
void WriteHexDigitField(char* header, HeaderField field, int value);
// Text: left-justified, cut to the width, blank-padded, no NUL.
void WriteTextField(char* header, HeaderField field, std::string_view text);

// Field decoders. Number: leading blanks skipped, optional sign, digits up to the first
// non-digit or the end of the field; none gives 0. Hex digit: one hexadecimal digit,
// anything else 0. Text: the field's bytes up to a NUL, blanks trimmed at both ends.
int ReadNumberField(const char* header, HeaderField field);
int ReadHexDigitField(const char* header, HeaderField field);
std::string_view ReadTextField(const char* header, HeaderField field);

// Writes every field of `values` into header[0..125].
void WriteHeader(const MessageHeader& values, char* header);
// Reads every field of header[0..125]; the call tag keeps all of its 10 characters
// (up to a NUL).
MessageHeader ReadHeader(const char* header);

// The sum of the unsigned byte values of header bytes 0..122 and of the body bytes
// after the header, modulo 255. The body bytes counted are those the length field at
// offset 102 states, but never more than messageLength - 126 and none when the field
// is negative, so a short message is never read past its end. messageLength must be
// at least kHeaderSize.
int ComputeChecksum(const char* message, std::size_t messageLength);
// Computes the checksum of the message and writes it into its checksum field.
void StoreChecksum(char* message, std::size_t messageLength);

}  // namespace terv
