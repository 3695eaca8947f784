// Certificate fields read by SSLGetCertInfo from certificates made by the openssl
// command, and the buffer limits of every answer and message.
#include "cert/CertFunctions.h"
#include "tests/cert/PemFixture.h"

#include <gtest/gtest.h>

#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace terv::cert::test {
namespace {

namespace fs = std::filesystem;

constexpr int kBufferSize = 512;

struct Answer {
    int result;
    std::string text;
};

Answer Ask(const fs::path& file, int infoType, int nameId = 0, int bufLen = kBufferSize) {
    std::vector<char> buffer(kBufferSize, '#');
    const int result = SSLGetCertInfo(file.c_str(), infoType, nameId, buffer.data(), bufLen);
    return {result, std::string(buffer.data())};
}

// The time strings of a certificate as the openssl command's ASN.1 dump shows them.
std::vector<std::string> TimeStrings(const fs::path& file) {
    const std::string dump = RunCommand("openssl asn1parse -in '" + file.string() + "'");
    std::vector<std::string> times;
    const std::regex timeLine(R"((?:UTCTIME|GENERALIZEDTIME)\s*:(\d+)Z)");
    for (std::sregex_iterator it(dump.begin(), dump.end(), timeLine), end; it != end; ++it) times.push_back((*it)[1]);
    return times;
}

// A name in the one-line form, as the openssl command prints it with -nameopt compat.
std::string OneLine(const fs::path& file, const char* which) {
    std::string line =
        RunCommand("openssl x509 -noout -nameopt compat -" + std::string(which) + " -in '" + file.string() + "'");
    line = line.substr(line.find('=') + 1);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Code page 936 bytes of the names used by the fixture.
const std::string kRootCertificate936 = "\xb8\xf9\xd6\xa4\xca\xe9";        // 根证书
const std::string kChineseAgency936 = "\xd6\xd0\xce\xc4\xbb\xfa\xb9\xb9";  // 中文机构
const std::string kZhangSan936 = "\xd5\xc5\xc8\xfd";                       // 张三
const std::string kTestCompany936 = "\xb2\xe2\xca\xd4\xb9\xab\xcb\xbe";    // 测试公司

TEST(SSLGetCertInfo, NameEntriesInCodePage936) {
    struct Case {
        const char* name;
        fs::path (*file)();
        int infoType;
        int nameId;
        std::string expected;
    };
    const Case cases[] = {
        {"CA issuer CN", PemFiles::CaCertificate, kIssuerEntry, NID_commonName, kRootCertificate936},
        {"CA subject O", PemFiles::CaCertificate, kSubjectEntry, NID_organizationName, kChineseAgency936},
        {"CA subject C", PemFiles::CaCertificate, kSubjectEntry, NID_countryName, "CN"},
        {"leaf issuer CN", PemFiles::LeafCertificate, kIssuerEntry, NID_commonName, kRootCertificate936},
        {"leaf issuer O", PemFiles::LeafCertificate, kIssuerEntry, NID_organizationName, kChineseAgency936},
        {"leaf subject CN", PemFiles::LeafCertificate, kSubjectEntry, NID_commonName, kZhangSan936},
        {"leaf subject O", PemFiles::LeafCertificate, kSubjectEntry, NID_organizationName, kTestCompany936},
        {"ASCII subject", PemFiles::RandomSerialCertificate, kSubjectEntry, NID_commonName, "random serial"},
        {"absent entry", PemFiles::LeafCertificate, kSubjectEntry, NID_localityName, ""},
        {"unknown attribute number", PemFiles::LeafCertificate, kIssuerEntry, 999999, ""},
        {"negative attribute number", PemFiles::LeafCertificate, kIssuerEntry, -3, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Answer answer = Ask(test.file(), test.infoType, test.nameId);
        EXPECT_EQ(answer.result, kCertInfoOk);
        EXPECT_EQ(answer.text, test.expected);
    }
}

TEST(SSLGetCertInfo, VersionAndSerialNumber) {
    struct Case {
        const char* name;
        fs::path (*file)();
        int infoType;
        const char* expected;
    };
    const Case cases[] = {
        {"version 3", PemFiles::CaCertificate, kVersion, "2"},
        {"version 1", PemFiles::LeafCertificate, kVersion, "0"},
        {"serial 12345", PemFiles::CaCertificate, kSerialNumber, "12345"},
        // 0x80000000 does not fit a signed 32-bit integer and reads as -1.
        {"serial 2147483648", PemFiles::LeafCertificate, kSerialNumber, "4294967295"},
        {"random 20-byte serial", PemFiles::RandomSerialCertificate, kSerialNumber, "4294967295"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Answer answer = Ask(test.file(), test.infoType);
        EXPECT_EQ(answer.result, kCertInfoOk);
        EXPECT_EQ(answer.text, test.expected);
    }
}

TEST(SSLGetCertInfo, OneLineNamesAreNotConverted) {
    for (fs::path (*file)() : {PemFiles::CaCertificate, PemFiles::LeafCertificate}) {
        const Answer issuer = Ask(file(), kIssuerOneLine);
        EXPECT_EQ(issuer.result, kCertInfoOk);
        EXPECT_EQ(issuer.text, OneLine(file(), "issuer"));
        const Answer subject = Ask(file(), kSubjectOneLine);
        EXPECT_EQ(subject.result, kCertInfoOk);
        EXPECT_EQ(subject.text, OneLine(file(), "subject"));
    }
    EXPECT_EQ(Ask(PemFiles::LeafCertificate(), kSubjectOneLine).text,
              "/C=CN/O=\\xE6\\xB5\\x8B\\xE8\\xAF\\x95\\xE5\\x85\\xAC\\xE5\\x8F\\xB8"
              "/CN=\\xE5\\xBC\\xA0\\xE4\\xB8\\x89");
}

TEST(SSLGetCertInfo, ValidityTimesWithoutZoneLetter) {
    // The leaf is valid for 30 days: two UTC times of 12 digits. The CA is valid for
    // 20000 days: a UTC start and a generalized end of 14 digits.
    const std::vector<std::string> leaf = TimeStrings(PemFiles::LeafCertificate());
    ASSERT_EQ(leaf.size(), 2u);
    EXPECT_EQ(leaf[0].size(), 12u);
    EXPECT_EQ(Ask(PemFiles::LeafCertificate(), kNotBefore).text, leaf[0]);
    EXPECT_EQ(Ask(PemFiles::LeafCertificate(), kNotAfter).text, leaf[1]);

    const std::vector<std::string> ca = TimeStrings(PemFiles::CaCertificate());
    ASSERT_EQ(ca.size(), 2u);
    EXPECT_EQ(ca[0].size(), 12u);
    EXPECT_EQ(ca[1].size(), 14u);
    EXPECT_EQ(Ask(PemFiles::CaCertificate(), kNotBefore).text, ca[0]);
    const Answer end = Ask(PemFiles::CaCertificate(), kNotAfter);
    EXPECT_EQ(end.result, kCertInfoOk);
    EXPECT_EQ(end.text, ca[1]);
}

TEST(SSLGetCertInfo, FailuresWithTheirMessages) {
    const fs::path missing = PemFiles::Directory() / "missing.pem";
    const fs::path key = PemFiles::TraditionalKey(1024);
    struct Case {
        const char* name;
        fs::path file;
        int infoType;
        int expectedResult;
        std::string expectedText;
    };
    const Case cases[] = {
        {"missing file", missing, kVersion, kCertInfoFileNotOpened,
         "Open CA certificate file " + missing.string() + " error"},
        {"missing file, bad type", missing, 8, kCertInfoFileNotOpened,
         "Open CA certificate file " + missing.string() + " error"},
        {"no certificate", key, kVersion, kCertInfoNotCertificate,
         "Unable load certificate file " + key.string() + " error"},
        {"type 8", PemFiles::CaCertificate(), 8, kCertInfoBadInfoType, "Invalid parameter: nInfoType = 8"},
        {"type -1", PemFiles::CaCertificate(), -1, kCertInfoBadInfoType, "Invalid parameter: nInfoType = -1"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Answer answer = Ask(test.file, test.infoType);
        EXPECT_EQ(answer.result, test.expectedResult);
        EXPECT_EQ(answer.text, test.expectedText);
    }
}

TEST(SSLGetCertInfo, CertificateAfterOtherBlocksIsFound) {
    const fs::path file = PemFiles::Directory() / "key_then_certificate.pem";
    WriteFile(file, ReadFile(PemFiles::TraditionalKey(1024)) + ReadFile(PemFiles::LeafCertificate()));
    EXPECT_EQ(Ask(file, kSubjectEntry, NID_commonName).text, kZhangSan936);
}

TEST(SSLGetCertInfo, NullBufferWritesNothing) {
    EXPECT_EQ(SSLGetCertInfo(PemFiles::CaCertificate().c_str(), kVersion, 0, nullptr, 10), kCertInfoNoBuffer);
}

// Every answer and message, with every buffer size from 0 to one past its length: no
// byte is written at or past bufLen, the text ends with a NUL inside bufLen, and it is
// the longest prefix that fits (for code page 936, without a half character).
TEST(SSLGetCertInfo, WritesWithinBufLenForEveryAnswerType) {
    struct Case {
        const char* name;
        fs::path file;
        int infoType;
        int nameId;
        bool doubleByteText;
    };
    const Case cases[] = {
        {"issuer entry", PemFiles::LeafCertificate(), kIssuerEntry, NID_organizationName, true},
        {"subject entry", PemFiles::LeafCertificate(), kSubjectEntry, NID_commonName, true},
        {"version", PemFiles::CaCertificate(), kVersion, 0, false},
        {"serial", PemFiles::RandomSerialCertificate(), kSerialNumber, 0, false},
        {"issuer line", PemFiles::LeafCertificate(), kIssuerOneLine, 0, false},
        {"subject line", PemFiles::CaCertificate(), kSubjectOneLine, 0, false},
        {"not before", PemFiles::CaCertificate(), kNotBefore, 0, false},
        {"not after", PemFiles::CaCertificate(), kNotAfter, 0, false},
        {"bad type message", PemFiles::CaCertificate(), 9, 0, false},
        {"open message", PemFiles::Directory() / "missing.pem", kVersion, 0, false},
        {"load message", PemFiles::TraditionalKey(1024), kVersion, 0, false},
    };
    for (const Case& test : cases) {
        const Answer full = Ask(test.file, test.infoType, test.nameId);
        ASSERT_FALSE(full.text.empty()) << test.name;
        for (int bufLen = 0; bufLen <= static_cast<int>(full.text.size()) + 1; ++bufLen) {
            SCOPED_TRACE(testing::Message() << test.name << " bufLen " << bufLen);
            std::vector<char> buffer(full.text.size() + 8, '#');
            EXPECT_EQ(SSLGetCertInfo(test.file.c_str(), test.infoType, test.nameId, buffer.data(), bufLen),
                      full.result);
            for (std::size_t at = static_cast<std::size_t>(bufLen); at < buffer.size(); ++at)
                ASSERT_EQ(buffer[at], '#') << "written at " << at;
            if (bufLen == 0) continue;
            const std::string got(buffer.data(), strnlen(buffer.data(), static_cast<std::size_t>(bufLen)));
            ASSERT_LT(got.size(), static_cast<std::size_t>(bufLen)) << "no NUL within bufLen";
            std::size_t expectedLength = std::min(full.text.size(), static_cast<std::size_t>(bufLen) - 1);
            if (test.doubleByteText) expectedLength -= expectedLength % 2;
            EXPECT_EQ(got, full.text.substr(0, expectedLength));
        }
    }
}

}  // namespace
}  // namespace terv::cert::test
