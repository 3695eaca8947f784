// The certificate functions on any key or certificate file: the input after three
// control bytes is the file itself (PEM, or any text), or DER that the target wraps
// in a PEM block of the label the first byte chooses. Every certificate field is read
// into a buffer of the length the second byte gives, allocated to exactly that size,
// which must end with a NUL inside it; the key functions run with the pass phrase
// "fuzz", and what is encrypted must decrypt, with the same key, to the same bytes.
// Built once over OpenSSL and once over libgcrypt (the Win32 implementation).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cert/CertFunctions.h"
#include "tests/support/TemporaryFolder.h"
#include "util/Base64.h"

namespace {

constexpr const char* kPassPhrase = "fuzz";
constexpr const char* kLabels[] = {nullptr, "CERTIFICATE", "RSA PRIVATE KEY", "PRIVATE KEY"};
// Larger files make keys whose every operation takes long without reaching new code.
constexpr std::size_t kLargestFile = 8192;

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string PemBlock(const char* label, const std::string& der) {
    const std::string base64 = terv::Base64EncodeString(der);
    std::string text = std::string("-----BEGIN ") + label + "-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + "\n";
    return text + "-----END " + label + "-----\n";
}

void ReadFields(const std::string& file, int nameId, int bufferLength) {
    for (int infoType = terv::cert::kIssuerEntry; infoType <= terv::cert::kNotAfter + 1; ++infoType) {
        std::vector<char> buffer(static_cast<std::size_t>(bufferLength), 'x');
        terv::cert::SSLGetCertInfo(file.c_str(), infoType, nameId, buffer.data(), bufferLength);
        if (bufferLength > 0) Check(std::memchr(buffer.data(), '\0', buffer.size()) != nullptr);
    }
}

void UseKey(const std::string& file, const std::uint8_t* plain, std::size_t plainLength) {
    terv::cert::SSLVerifyCertPasswd(file.c_str(), kPassPhrase);
    char* encrypted = nullptr;
    int encryptedLength = -1;
    const int encryptResult = terv::cert::SSLEncrypt(file.c_str(), kPassPhrase, reinterpret_cast<const char*>(plain),
                                                     static_cast<int>(plainLength), &encrypted, &encryptedLength);
    if (encryptResult != terv::cert::kCryptOk) {
        Check(encrypted == nullptr && encryptedLength == 0);
        return;
    }
    Check(encrypted != nullptr && encryptedLength > 0 && encrypted[encryptedLength] == '\0');
    // What a key encrypted, the same key decrypts to the same bytes.
    char* decrypted = nullptr;
    int decryptedLength = -1;
    Check(terv::cert::SSLDecrypt(file.c_str(), kPassPhrase, encrypted, encryptedLength, &decrypted, &decryptedLength) ==
          terv::cert::kCryptOk);
    Check(decryptedLength == static_cast<int>(plainLength) && decrypted[decryptedLength] == '\0');
    Check(std::memcmp(decrypted, plain, plainLength) == 0);
    terv::cert::FreeMemory(decrypted);
    terv::cert::FreeMemory(encrypted);
    terv::cert::SSLModifyCertPasswd(file.c_str(), kPassPhrase, "changed");
    ReadFields(file, 13, 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const terv::test::TemporaryFolder folder("terv-cert-fuzz");
    if (size < 3 || size > kLargestFile) return 0;
    const char* label = kLabels[data[0] % 4];
    const int nameId = data[1];
    const int bufferLength = data[2];
    const std::string content(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string file = folder.Write("key.pem", label == nullptr ? content : PemBlock(label, content));
    ReadFields(file, nameId, bufferLength);
    // The plain text: the first bytes of the input, up to 100 (at least one).
    UseKey(file, data, size < 100 ? size : 100);
    return 0;
}
