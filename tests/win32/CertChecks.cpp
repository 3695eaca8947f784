// The certificate functions of TERVCli.dll on keys and certificates that the openssl
// command made in the fixture folder: every key form and cipher, the pass-phrase
// change with its kept tail, RSA blocks both ways and against openssl's own, and the
// certificate fields against the openssl command's answers.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"

namespace terv::win32test {

namespace {

constexpr const char* kPassPhrase = "Old#Pass phrase1";
constexpr const char* kOtherPassPhrase = "New#Pass phrase2";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct CertFunctions {
    explicit CertFunctions(Harness& harness)
        : verify(harness.Get<decltype(&TERVCLI_SSLVerifyCertPasswd)>("TERVCLI_SSLVerifyCertPasswd")),
          modify(harness.Get<decltype(&TERVCLI_SSLModifyCertPasswd)>("TERVCLI_SSLModifyCertPasswd")),
          encrypt(harness.Get<decltype(&TERVCLI_SSLEncrypt)>("TERVCLI_SSLEncrypt")),
          decrypt(harness.Get<decltype(&TERVCLI_SSLDecrypt)>("TERVCLI_SSLDecrypt")),
          freeMemory(harness.Get<decltype(&TERVCLI_FreeMemory)>("TERVCLI_FreeMemory")),
          certInfo(harness.Get<decltype(&TERVCLI_SSLGetCertInfo)>("TERVCLI_SSLGetCertInfo")) {}
    decltype(&TERVCLI_SSLVerifyCertPasswd) verify;
    decltype(&TERVCLI_SSLModifyCertPasswd) modify;
    decltype(&TERVCLI_SSLEncrypt) encrypt;
    decltype(&TERVCLI_SSLDecrypt) decrypt;
    decltype(&TERVCLI_FreeMemory) freeMemory;
    decltype(&TERVCLI_SSLGetCertInfo) certInfo;
};

struct Output {
    int result;
    std::string bytes;
    bool terminated;
};

Output Crypt(const CertFunctions& functions, TERVCLI_HANDLE handle, bool encrypt, const char* file,
             const std::string& input) {
    char* out = reinterpret_cast<char*>(1);
    int length = -1;
    const auto call = encrypt ? functions.encrypt : functions.decrypt;
    const int result = call(handle, file, kPassPhrase, input.data(), static_cast<int>(input.size()), &out, &length);
    Output output{result, {}, false};
    if (result == 0 && out != nullptr && length >= 0) {
        output.bytes.assign(out, static_cast<std::size_t>(length));
        output.terminated = out[length] == '\0';
    }
    if (result != 0) output.terminated = out == nullptr && length == 0;
    functions.freeMemory(handle, out);
    return output;
}

void CheckVerify(Harness& harness, const CertFunctions& functions, TERVCLI_HANDLE handle) {
    for (const char* file :
         {"traditional1024.pem", "traditional2048.pem", "pkcs8_1024.pem", "pkcs8_2048.pem", "traditional_des3.pem",
          "traditional_aes128.pem", "pkcs8_des3_sha1.pem", "pkcs8_aes128_sha512.pem", "pkcs8_scrypt.pem", "ec.pem",
          "tiny.pem", "key_and_certificate.pem", "certificate_then_key.pem"}) {
        harness.Expect(functions.verify(handle, file, kPassPhrase) == 0, std::string("Verify opens ") + file);
        harness.Expect(functions.verify(handle, file, kOtherPassPhrase) == 4,
                       std::string("Verify refuses a wrong pass phrase on ") + file);
    }
    harness.Expect(functions.verify(handle, "pkcs8_plain.pem", kPassPhrase) == 0, "Verify opens a plain PKCS #8 key");
    harness.Expect(functions.verify(handle, "missing.pem", kPassPhrase) == 3, "Verify of a missing file gives 3");
    harness.Expect(functions.verify(handle, "ca.pem", kPassPhrase) == 4, "Verify of a file without a key gives 4");
    harness.Expect(functions.verify(nullptr, "ca.pem", kPassPhrase) == 1, "Verify with a null handle gives 1");
}

void CheckModify(Harness& harness, const CertFunctions& functions, TERVCLI_HANDLE handle) {
    const std::string original = ReadFile("key_and_certificate.pem");
    WriteFile("modified.pem", original);
    harness.Expect(functions.modify(handle, "modified.pem", kOtherPassPhrase, "x") == 9,
                   "Modify with a wrong old pass phrase gives 9");
    harness.Expect(ReadFile("modified.pem") == original, "and leaves the file as it was");
    harness.Expect(functions.modify(handle, "modified.pem", kPassPhrase, kOtherPassPhrase) == 0, "Modify gives 0");
    harness.Expect(functions.verify(handle, "modified.pem", kOtherPassPhrase) == 0, "the new pass phrase opens it");
    harness.Expect(functions.verify(handle, "modified.pem", kPassPhrase) == 4, "the old one no longer does");
    const std::string tail = ReadFile("random_serial.pem");
    const std::string rewritten = ReadFile("modified.pem");
    harness.Expect(rewritten.size() > tail.size() && rewritten.substr(rewritten.size() - tail.size()) == tail,
                   "the certificate after the key is kept byte for byte");
    harness.Expect(
        rewritten.rfind("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,", 0) == 0,
        "the new key block is a traditional AES-256-CBC block");

    WriteFile("before.pem", ReadFile("text_before_key.pem"));
    harness.Expect(functions.modify(handle, "before.pem", kPassPhrase, kOtherPassPhrase) == 0, "Modify after a note");
    harness.Expect(ReadFile("before.pem").rfind("-----BEGIN RSA PRIVATE KEY-----", 0) == 0,
                   "text before the key block is not kept");
    const std::string pkcs8 = ReadFile("pkcs8_1024.pem");
    WriteFile("pkcs8_copy.pem", pkcs8);
    harness.Expect(functions.modify(handle, "pkcs8_copy.pem", kPassPhrase, kOtherPassPhrase) == 6 &&
                       ReadFile("pkcs8_copy.pem") == pkcs8,
                   "a PKCS #8 file has no RSA key end line: 6, unchanged");
    harness.Expect(functions.modify(handle, "missing.pem", kPassPhrase, kOtherPassPhrase) == 2,
                   "Modify of a missing file gives 2");
    harness.Expect(functions.modify(nullptr, "modified.pem", kPassPhrase, kOtherPassPhrase) == 1,
                   "Modify with a null handle gives 1");
}

void CheckEncryptAndDecrypt(Harness& harness, const CertFunctions& functions, TERVCLI_HANDLE handle) {
    const std::string plain = ReadFile("plain.bin");
    harness.Expect(plain.size() == 300, "plain.bin holds 300 bytes");
    for (const auto& [length, size] : std::vector<std::pair<int, int>>{{1, 128}, {117, 128}, {118, 256}, {300, 384}}) {
        const Output out = Crypt(functions, handle, true, "traditional1024.pem", plain.substr(0, length));
        harness.Expect(out.result == 0 && static_cast<int>(out.bytes.size()) == size && out.terminated,
                       "Encrypt of " + std::to_string(length) + " bytes gives " + std::to_string(size));
        const Output back = Crypt(functions, handle, false, "traditional1024.pem", out.bytes);
        harness.Expect(back.result == 0 && back.bytes == plain.substr(0, length) && back.terminated,
                       "Decrypt gives the " + std::to_string(length) + " bytes back");
    }
    for (const char* file : {"pkcs8_2048.pem", "pkcs8_scrypt.pem", "traditional_des3.pem"}) {
        const Output out = Crypt(functions, handle, true, file, plain);
        const Output back = Crypt(functions, handle, false, file, out.bytes);
        harness.Expect(out.result == 0 && back.result == 0 && back.bytes == plain,
                       std::string("a round trip with ") + file);
    }
    const Output first = Crypt(functions, handle, true, "traditional1024.pem", "same");
    const Output second = Crypt(functions, handle, true, "traditional1024.pem", "same");
    harness.Expect(first.bytes != second.bytes, "the padding is random");

    for (const int bits : {1024, 2048}) {
        const std::string file = "traditional" + std::to_string(bits) + ".pem";
        const Output back =
            Crypt(functions, handle, false, file.c_str(), ReadFile("openssl" + std::to_string(bits) + ".bin"));
        harness.Expect(back.result == 0 && back.bytes == plain,
                       "Decrypt gives back what openssl enciphered with the " + std::to_string(bits) + "-bit key");
        const Output ours = Crypt(functions, handle, true, file.c_str(), plain);
        WriteFile("ours" + std::to_string(bits) + ".bin", ours.bytes);
    }

    const Output shortInput = Crypt(functions, handle, false, "traditional1024.pem", std::string(127, 'x'));
    harness.Expect(shortInput.result == 6 && shortInput.terminated, "Decrypt of 127 bytes gives 6 and no output");
    std::string tampered = Crypt(functions, handle, true, "traditional1024.pem", plain).bytes;
    tampered[200] ^= 0x55;
    harness.Expect(Crypt(functions, handle, false, "traditional1024.pem", tampered).result == 8,
                   "a tampered block among good ones gives 8");
    harness.Expect(Crypt(functions, handle, true, "ec.pem", "abc").result == 9, "an EC key gives 9");
    harness.Expect(Crypt(functions, handle, true, "tiny.pem", "abc").result == 8, "a 12-bit key gives 8");
    harness.Expect(Crypt(functions, handle, true, "missing.pem", "abc").result == 4, "a missing key file gives 4");
    char* out = reinterpret_cast<char*>(1);
    int length = 5;
    harness.Expect(functions.encrypt(handle, "traditional1024.pem", kPassPhrase, "abc", 0, &out, &length) == 2 &&
                       out == nullptr && length == 0,
                   "Encrypt of 0 bytes gives 2 and a null output");
    harness.Expect(functions.freeMemory(nullptr, nullptr) == 1, "FreeMemory with a null handle gives 1");
}

void CheckCertificateFields(Harness& harness, const CertFunctions& functions, TERVCLI_HANDLE handle) {
    const auto cases = harness.ExpectedLines("certinfo");
    harness.Expect(cases.size() > 20, "expected.txt holds the certificate answers");
    for (const auto& words : cases) {
        if (words.size() < 3) continue;
        const std::string wanted = words.size() > 3 ? FromHex(words[3]) : std::string();
        char buffer[512];
        std::memset(buffer, '#', sizeof buffer);
        const int result = functions.certInfo(handle, words[0].c_str(), std::stoi(words[1]), std::stoi(words[2]),
                                              buffer, sizeof buffer);
        harness.Expect(result == 0 && std::string(buffer) == wanted, "GetCertInfo " + words[0] + " type " + words[1] +
                                                                         " id " + words[2] + " gives \"" + wanted +
                                                                         "\", got \"" + buffer + "\"");
    }
    char buffer[64];
    harness.Expect(functions.certInfo(handle, "ca.pem", 8, 0, buffer, sizeof buffer) == 5 &&
                       std::string(buffer) == "Invalid parameter: nInfoType = 8",
                   "type 8 gives 5 with its message");
    harness.Expect(functions.certInfo(handle, "missing.pem", 2, 0, buffer, sizeof buffer) == 3 &&
                       std::string(buffer) == "Open CA certificate file missing.pem error",
                   "a missing file gives 3 with its message");
    harness.Expect(functions.certInfo(handle, "plain1024.pem", 2, 0, buffer, sizeof buffer) == 4 &&
                       std::string(buffer) == "Unable load certificate file plain1024.pem error",
                   "a file without a certificate gives 4 with its message");
    harness.Expect(functions.certInfo(handle, "certificate_then_key.pem", 3, 0, buffer, sizeof buffer) == 0,
                   "a certificate before a key is read");
    char tiny[5];
    std::memset(tiny, '#', sizeof tiny);
    harness.Expect(functions.certInfo(handle, "ca.pem", 5, 0, tiny, sizeof tiny) == 0 && std::strlen(tiny) == 4,
                   "the one-line name is cut to the buffer");
    harness.Expect(functions.certInfo(handle, "ca.pem", 5, 0, nullptr, 8) == 2, "a null buffer gives 2");
    harness.Expect(functions.certInfo(nullptr, "ca.pem", 5, 0, buffer, sizeof buffer) == 1 &&
                       std::string(buffer).rfind("Invalid parameter hHandle = ", 0) == 0,
                   "a null handle gives 1 with its message");
}

}  // namespace

void CheckCertificateFunctions(Harness& harness) {
    const CertFunctions functions(harness);
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    CheckVerify(harness, functions, handle);
    CheckModify(harness, functions, handle);
    CheckEncryptAndDecrypt(harness, functions, handle);
    CheckCertificateFields(harness, functions, handle);
    harness.CloseHandle(handle);
}

}  // namespace terv::win32test
