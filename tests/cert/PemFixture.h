// Key and certificate files made by the openssl command for the certificate tests, in
// one temporary folder per test process, each made the first time a test asks for it.
#pragma once

#include <filesystem>
#include <string>

namespace terv::cert::test {

inline constexpr const char* kPassPhrase = "Old#Pass phrase1";
inline constexpr const char* kOtherPassPhrase = "New#Pass phrase2";

// Runs a command through the shell, fails the current test when it exits nonzero, and
// returns its standard output.
std::string RunCommand(const std::string& command);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

class PemFiles {
public:
    // The folder, removed when the process ends; mode 0755 so that tests running a
    // child under another user can reach files in it.
    static const std::filesystem::path& Directory();

    // An RSA key of bits bits, not enciphered (for the openssl command's own use).
    static std::filesystem::path PlainKey(int bits);
    // The same key enciphered under kPassPhrase with AES-256-CBC in the traditional
    // "RSA PRIVATE KEY" form.
    static std::filesystem::path TraditionalKey(int bits);
    // The same key enciphered under kPassPhrase in PKCS #8 ("ENCRYPTED PRIVATE KEY").
    static std::filesystem::path Pkcs8Key(int bits);
    // The public half of PlainKey(bits).
    static std::filesystem::path PublicKey(int bits);
    // One block of bits / 8 bytes that PlainKey(bits) deciphers to a plaintext of block
    // type 1 (0x00 0x01 0xFF ...), which is never valid encryption padding: a
    // deciphering that must fail whatever key the run made.
    static std::filesystem::path BadlyPaddedBlock(int bits);
    // An EC (P-256) key enciphered under kPassPhrase.
    static std::filesystem::path EcKey();
    // A 12-bit RSA key (n = 3233 = 61 x 53) enciphered under kPassPhrase: a key size of
    // 2 bytes, too small for one PKCS #1 v1.5 block.
    static std::filesystem::path TinyRsaKey();
    // PlainKey(1024) with one bit of the first byte of one of its integers changed (by
    // their order in the key: 1 the modulus, 3 the private exponent, 4 and 5 the
    // primes, 6 and 7 the CRT exponents, 8 the CRT coefficient), enciphered
    // as TraditionalKey: a key whose private half does not belong to its modulus.
    static std::filesystem::path MismatchedRsaKey(int integer);
    // Self-signed version 3 certificate of the 2048-bit key, serial 12345, subject
    // "/C=CN/O=中文机构/CN=根证书" in UTF-8, valid 20000 days (ends in a generalized time).
    static std::filesystem::path CaCertificate();
    // Version 1 certificate signed by CaCertificate, serial 2147483648 (0x80000000),
    // subject "/C=CN/O=测试公司/CN=张三", valid 30 days (UTC times).
    static std::filesystem::path LeafCertificate();
    // Self-signed certificate with the default random 20-byte serial.
    static std::filesystem::path RandomSerialCertificate();

private:
    static std::filesystem::path Make(const std::string& name, const std::string& command);
};

}  // namespace terv::cert::test
