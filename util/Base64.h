// Base64 (standard alphabet, "=" fill, no line breaks) for byte values carried in
// parameter lists and for the identifiers the transport forms.
// The buffer functions never allocate and never write past the sizes they are given;
// the decoder is lenient: it skips every character outside the alphabet.
#pragma once

#include <string>

namespace terv {

// (n + 2) / 3 * 4 characters for n input bytes; 0 for n <= 0, -1 when the length does
// not fit a 32-bit int.
int Base64EncodedLength(int n);

// Writes exactly Base64EncodedLength(n) characters and no terminator. False when a
// pointer is null or *capacity is below the encoded length. n <= 0 writes nothing.
bool Base64EncodeBuffer(const void* input, int n, char* output, const int* capacity);

// Decodes `length` characters; characters outside the alphabet (blanks, line breaks,
// "=" anywhere, NUL) are skipped. A group of k alphabet characters yields 6k/8 bytes.
// Writes *count bytes and one NUL after them. The output needs 3 bytes per 4 input
// characters plus one; output == input (in place) is allowed. False on a null pointer.
bool Base64DecodeBuffer(const char* input, int length, void* output, int* count);

// The Base64 text of a byte string.
std::string Base64EncodeString(std::string bytes);

// Encoder that owns one growable output buffer, reused by each Encode.
class CBase64 {
public:
    CBase64() = default;
    CBase64(const CBase64&) = delete;
    CBase64& operator=(const CBase64&) = delete;
    virtual ~CBase64();

    // *result becomes a NUL-terminated text of *resultLength characters inside the
    // object's buffer, valid until the next Encode or the object's destruction.
    // False (result null) when the buffer cannot grow or input is null.
    bool Encode(const void* input, int n, char** result, int* resultLength);

private:
    char* buffer_ = nullptr;
};

}  // namespace terv
