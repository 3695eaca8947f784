// The cryptographic steps behind the certificate functions, one implementation over
// OpenSSL's libcrypto (CryptoOpenSsl.cpp, Linux) and one over libgcrypt with the
// PEM and DER reading of its own (CryptoGcrypt.cpp, Win32). KeyFunctions.cpp and
// CertInfo.cpp hold everything else and call only these. Nothing here throws past
// std::bad_alloc, prompts for a pass phrase, or keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace terv::cert::crypto {

// Keeps what the crypto library records about failures (OpenSSL's error queue) as
// the caller left it, for the length of one certificate function.
class ErrorScope {
public:
    ErrorScope();
    ~ErrorScope();
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
};

// A private key read from a PEM file.
struct Key;
struct KeyDelete {
    void operator()(Key* key) const;
};
using KeyHandle = std::unique_ptr<Key, KeyDelete>;

enum class KeyRead { kRead, kNoFileObject, kFileNotOpened, kNotRead };

// Reads the first private key of keyFile (traditional or PKCS #8 PEM, enciphered or
// not) with passPhrase; a null pass phrase opens only a key that is not enciphered.
KeyRead ReadPrivateKey(const char* keyFile, const char* passPhrase, KeyHandle& key);

// The key's size in bytes (the modulus for RSA); 0 when unknown.
int KeySize(const Key& key);
bool IsRsaKey(const Key& key);

// Encrypts one block of at most KeySize - 11 bytes with the public half of an RSA key
// and PKCS #1 v1.5 padding into exactly KeySize bytes at output.
bool EncryptBlock(const Key& key, const unsigned char* input, std::size_t length, unsigned char* output);

// Decrypts one KeySize-byte block with the private key and PKCS #1 v1.5 padding into
// output, which has room for *length bytes; *length becomes the plaintext's length.
bool DecryptBlock(const Key& key, const unsigned char* block, unsigned char* output, std::size_t* length);

// The key as a traditional "RSA PRIVATE KEY" PEM block enciphered with AES-256-CBC
// under passPhrase, checked by reading it back with that pass phrase.
bool EncipherKey(const Key& key, const char* passPhrase, std::string& block);

// An X.509 certificate read from a PEM file.
struct Certificate;
struct CertificateDelete {
    void operator()(Certificate* certificate) const;
};
using CertificateHandle = std::unique_ptr<Certificate, CertificateDelete>;

enum class CertificateRead { kRead, kFileNotOpened, kNotRead };

// Reads the first certificate of a PEM file.
CertificateRead ReadCertificate(const char* file, CertificateHandle& certificate);

enum class NameKind { kIssuer, kSubject };

// The bytes of the name's first entry with attribute number nameId (OpenSSL's
// numbering of object identifiers); false when the name has no such entry.
bool NameEntry(const Certificate& certificate, NameKind kind, int nameId, std::string& bytes);

// The name as "/attribute=value/...", in OpenSSL's one-line form.
std::string OneLineName(const Certificate& certificate, NameKind kind);

// The version field: 0 for version 1, 2 for version 3; 0 when absent.
long Version(const Certificate& certificate);

// The serial number when it fits a signed 64-bit integer.
bool SerialNumber(const Certificate& certificate, std::int64_t& value);

// The validity times as the certificate holds them ("YYMMDDHHMMSSZ" or
// "YYYYMMDDHHMMSSZ").
std::string NotBefore(const Certificate& certificate);
std::string NotAfter(const Certificate& certificate);

}  // namespace terv::cert::crypto
