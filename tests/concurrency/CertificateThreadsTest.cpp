// The certificate and RSA functions from many threads of one process at once, each
// with its own handle: a round trip through SSLEncrypt and SSLDecrypt of the thread's
// own bytes, the serial number of a certificate, and a pass phrase changed and
// changed back on the thread's own copy of a key file. Keys and certificates are made
// by the openssl command before the threads start. Run under ThreadSanitizer by the
// tsan build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/cert/PemFixture.h"
#include "tests/concurrency/ThreadChecks.h"
#include "tests/support/TemporaryFolder.h"

namespace terv::concurrency {
namespace {

using cert::test::kOtherPassPhrase;
using cert::test::kPassPhrase;
using cert::test::PemFiles;

constexpr int kThreads = 16;
constexpr int kRounds = 4;

// Bytes of every value, their length and order depending on the thread and the round.
std::string Plaintext(int thread, int round) {
    std::string bytes(static_cast<std::size_t>(1 + (thread * 37 + round * 11) % 300), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + thread + round) % 256);
    return bytes;
}

// Encrypts with the key in PKCS #8 form and decrypts with the same key in the
// traditional form.
void RoundTrip(const Handle& h, int thread, int round, const std::string& pkcs8Key, const std::string& traditionalKey,
               Findings& findings) {
    const std::string plain = Plaintext(thread, round), label = " in round " + std::to_string(round);
    char* encrypted = nullptr;
    int encryptedLength = 0;
    if (!findings.Check(TERVCLI_SSLEncrypt(h.get(), pkcs8Key.c_str(), kPassPhrase, plain.data(),
                                           static_cast<int>(plain.size()), &encrypted, &encryptedLength) == 0,
                        "encrypt" + label))
        return;
    char* decrypted = nullptr;
    int decryptedLength = 0;
    if (findings.Check(TERVCLI_SSLDecrypt(h.get(), traditionalKey.c_str(), kPassPhrase, encrypted, encryptedLength,
                                          &decrypted, &decryptedLength) == 0,
                       "decrypt" + label))
        findings.Check(std::string(decrypted, static_cast<std::size_t>(decryptedLength)) == plain,
                       "round trip" + label);
    TERVCLI_FreeMemory(h.get(), encrypted);
    TERVCLI_FreeMemory(h.get(), decrypted);
}

void SerialNumber(const Handle& h, const std::string& certificate, const std::string& expected, Findings& findings) {
    constexpr int kSerialNumber = 3;
    char text[64] = {};
    const int result = TERVCLI_SSLGetCertInfo(h.get(), certificate.c_str(), kSerialNumber, 0, text, sizeof text);
    findings.Check(result == 0 && text == expected,
                   "serial number " + std::string(text) + " (" + std::to_string(result) + ")");
}

// Changes the pass phrase of the thread's own key file and changes it back.
void ChangePassPhrase(const Handle& h, const std::string& keyFile, Findings& findings) {
    findings.Check(TERVCLI_SSLModifyCertPasswd(h.get(), keyFile.c_str(), kPassPhrase, kOtherPassPhrase) == 0,
                   "change the pass phrase") &&
        findings.Check(TERVCLI_SSLVerifyCertPasswd(h.get(), keyFile.c_str(), kOtherPassPhrase) == 0,
                       "verify the new pass phrase") &&
        findings.Check(TERVCLI_SSLVerifyCertPasswd(h.get(), keyFile.c_str(), kPassPhrase) != 0,
                       "the old pass phrase still opens the key") &&
        findings.Check(TERVCLI_SSLModifyCertPasswd(h.get(), keyFile.c_str(), kOtherPassPhrase, kPassPhrase) == 0,
                       "change the pass phrase back");
}

TEST(CertificateThreads, SixteenHandlesEncryptDecryptAndReadCertificatesAtOnce) {
    const std::string pkcs8Key = PemFiles::Pkcs8Key(1024).string();
    const std::string traditionalKey = PemFiles::TraditionalKey(1024).string();
    const std::string caCertificate = PemFiles::CaCertificate().string();
    const std::string leafCertificate = PemFiles::LeafCertificate().string();
    test::TemporaryFolder folder("terv-certificate-threads");
    std::vector<std::string> ownKeys;
    for (int i = 0; i < kThreads; ++i) {
        ownKeys.push_back(folder.File("key" + std::to_string(i) + ".pem"));
        std::filesystem::copy_file(traditionalKey, ownKeys.back());
    }
    std::vector<Findings> findings = FindingsOf("thread", kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            Handle h;
            for (int round = 0; round < kRounds && findings[i].Clean(); ++round) {
                RoundTrip(h, i, round, pkcs8Key, traditionalKey, findings[i]);
                if (i % 2 == 0)
                    SerialNumber(h, caCertificate, "12345", findings[i]);
                else
                    SerialNumber(h, leafCertificate, "4294967295", findings[i]);
                ChangePassPhrase(h, ownKeys[static_cast<std::size_t>(i)], findings[i]);
            }
        });
    for (std::thread& thread : threads) thread.join();
    Report(findings);
    for (const std::string& key : ownKeys)
        EXPECT_EQ(TERVCLI_SSLVerifyCertPasswd(Handle().get(), key.c_str(), kPassPhrase), 0) << key;
}

}  // namespace
}  // namespace terv::concurrency
