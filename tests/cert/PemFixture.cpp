#include "tests/cert/PemFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/TemporaryFolder.h"

namespace terv::cert::test {

namespace {

struct PipeCloser {
    void operator()(std::FILE* pipe) const { pclose(pipe); }
};

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string RunCommand(const std::string& command) {
    const std::string withErrors = command + " 2>&1";
    std::unique_ptr<std::FILE, PipeCloser> pipe(popen(withErrors.c_str(), "r"));
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, got);
    const int status = pclose(pipe.release());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
    return output;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const std::filesystem::path& PemFiles::Directory() {
    static const terv::test::TemporaryFolder folder("terv-cert", std::filesystem::perms(0755));
    return folder.Path();
}

std::filesystem::path PemFiles::Make(const std::string& name, const std::string& command) {
    const std::filesystem::path path = Directory() / name;
    if (!std::filesystem::exists(path)) RunCommand(command + " -out " + Quoted(path));
    return path;
}

std::filesystem::path PemFiles::PlainKey(int bits) {
    return Make("plain" + std::to_string(bits) + ".pem",
                "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits));
}

std::filesystem::path PemFiles::TraditionalKey(int bits) {
    return Make("traditional" + std::to_string(bits) + ".pem",
                "openssl rsa -traditional -aes256 -passout 'pass:" + std::string(kPassPhrase) + "' -in " +
                    Quoted(PlainKey(bits)));
}

std::filesystem::path PemFiles::Pkcs8Key(int bits) {
    return Make("pkcs8_" + std::to_string(bits) + ".pem",
                "openssl pkcs8 -topk8 -v2 aes-256-cbc -passout 'pass:" + std::string(kPassPhrase) + "' -in " +
                    Quoted(PlainKey(bits)));
}

std::filesystem::path PemFiles::PublicKey(int bits) {
    return Make("public" + std::to_string(bits) + ".pem", "openssl pkey -pubout -in " + Quoted(PlainKey(bits)));
}

std::filesystem::path PemFiles::BadlyPaddedBlock(int bits) {
    const std::filesystem::path plain = Directory() / ("type1_" + std::to_string(bits) + ".bin");
    if (!std::filesystem::exists(plain)) {
        std::string block(static_cast<std::size_t>(bits / 8), '\xff');
        block[0] = '\0';
        block[1] = '\x01';
        WriteFile(plain, block);
    }
    return Make("badly_padded" + std::to_string(bits) + ".bin",
                "openssl pkeyutl -encrypt -pkeyopt rsa_padding_mode:none -pubin -inkey " + Quoted(PublicKey(bits)) +
                    " -in " + Quoted(plain));
}

std::filesystem::path PemFiles::EcKey() {
    return Make("ec.pem",
                "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 "
                "-aes256 -pass 'pass:" +
                    std::string(kPassPhrase) + "'");
}

std::filesystem::path PemFiles::TinyRsaKey() {
    const std::filesystem::path description = Directory() / "tiny.cnf";
    WriteFile(description,
              "asn1=SEQUENCE:rsakey\n[rsakey]\nversion=INTEGER:0\nn=INTEGER:3233\ne=INTEGER:17\n"
              "d=INTEGER:2753\np=INTEGER:61\nq=INTEGER:53\ndmp1=INTEGER:53\ndmq1=INTEGER:49\n"
              "iqmp=INTEGER:38\n");
    const std::filesystem::path der = Make("tiny.der", "openssl asn1parse -noout -genconf " + Quoted(description));
    return Make("tiny.pem", "openssl rsa -inform DER -traditional -aes256 -passout 'pass:" + std::string(kPassPhrase) +
                                "' -in " + Quoted(der));
}

std::filesystem::path PemFiles::MismatchedRsaKey(int integer) {
    const std::string name = "mismatched" + std::to_string(integer);
    const std::filesystem::path der = Directory() / (name + ".der");
    if (!std::filesystem::exists(der)) {
        std::string bytes =
            ReadFile(Make("plain1024.der", "openssl rsa -traditional -outform DER -in " + Quoted(PlainKey(1024))));
        // The key is one SEQUENCE of INTEGERs: skip the sequence's header, then the
        // integers before the one asked for.
        std::size_t at = 2 + (bytes.at(1) & 0x80 ? bytes[1] & 0x7f : 0);
        std::size_t contentStart = 0;
        for (int index = 0; index <= integer; ++index) {
            const auto first = static_cast<unsigned char>(bytes.at(at + 1));
            std::size_t header = 2, length = first;
            if (first & 0x80) {
                header += first & 0x7f;
                length = 0;
                for (std::size_t i = 2; i < header; ++i)
                    length = length << 8 | static_cast<unsigned char>(bytes.at(at + i));
            }
            contentStart = at + header;
            at = contentStart + length;
        }
        bytes.at(contentStart) ^= 0x08;
        WriteFile(der, bytes);
    }
    return Make(name + ".pem", "openssl rsa -inform DER -traditional -aes256 -passout 'pass:" +
                                   std::string(kPassPhrase) + "' -in " + Quoted(der));
}

std::filesystem::path PemFiles::CaCertificate() {
    return Make("ca.pem", "openssl req -new -x509 -utf8 -key " + Quoted(PlainKey(2048)) +
                              " -subj '/C=CN/O=中文机构/CN=根证书' -days 20000 -set_serial 12345");
}

std::filesystem::path PemFiles::LeafCertificate() {
    const std::filesystem::path request =
        Make("leaf.csr", "openssl req -new -utf8 -key " + Quoted(PlainKey(1024)) + " -subj '/C=CN/O=测试公司/CN=张三'");
    return Make("leaf.pem", "openssl x509 -req -in " + Quoted(request) + " -CA " + Quoted(CaCertificate()) +
                                " -CAkey " + Quoted(PlainKey(2048)) + " -set_serial 2147483648 -days 30");
}

std::filesystem::path PemFiles::RandomSerialCertificate() {
    return Make("random_serial.pem",
                "openssl req -new -x509 -key " + Quoted(PlainKey(1024)) + " -subj '/CN=random serial' -days 30");
}

}  // namespace terv::cert::test
