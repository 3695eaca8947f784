// The PEM reader and writer of the libgcrypt implementation, on exact texts.
#include "cert/Pem.h"

#include <gtest/gtest.h>

#include <string>

namespace terv::cert::pem {
namespace {

TEST(PemBlocks, BlocksHeadersAndTextAroundThem) {
    const std::string text =
        "a note\r\n"
        "-----BEGIN RSA PRIVATE KEY-----\r\n"
        "Proc-Type: 4,ENCRYPTED\r\n"
        "DEK-Info: AES-256-CBC,00FF\r\n"
        "\r\n"
        "AQID\r\n"
        "BA==\r\n"
        "-----END RSA PRIVATE KEY-----\r\n"
        "between\n"
        "-----BEGIN CERTIFICATE-----\n"
        "/w==\n"
        "-----END CERTIFICATE-----\n"
        "-----BEGIN CERTIFICATE-----\n"
        "AA==\n"
        "-----END OTHER-----\n";
    const std::vector<Block> blocks = ReadBlocks(text);
    ASSERT_EQ(blocks.size(), 2u) << "a block closed under another label is not complete";
    EXPECT_EQ(blocks[0].label, "RSA PRIVATE KEY");
    EXPECT_EQ(HeaderValue(blocks[0], "Proc-Type"), "4,ENCRYPTED");
    EXPECT_EQ(HeaderValue(blocks[0], "DEK-Info"), "AES-256-CBC,00FF");
    EXPECT_EQ(HeaderValue(blocks[0], "Other"), "");
    EXPECT_EQ(blocks[0].der, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(blocks[1].label, "CERTIFICATE");
    EXPECT_TRUE(blocks[1].headers.empty());
    EXPECT_EQ(blocks[1].der, "\xff");
}

TEST(PemBlocks, WrittenInLinesOfSixtyFour) {
    const Block block{"RSA PRIVATE KEY", {{"Proc-Type", "4,ENCRYPTED"}}, std::string(60, '\0')};
    const std::string text = WriteBlock(block);
    EXPECT_EQ(text,
              "-----BEGIN RSA PRIVATE KEY-----\n"
              "Proc-Type: 4,ENCRYPTED\n"
              "\n" +
                  std::string(64, 'A') + "\n" + std::string(16, 'A') +
                  "\n"
                  "-----END RSA PRIVATE KEY-----\n");
    const std::vector<Block> back = ReadBlocks(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].der, block.der);
    EXPECT_EQ(back[0].headers, block.headers);
    EXPECT_EQ(WriteBlock({"CERTIFICATE", {}, "\xff"}),
              "-----BEGIN CERTIFICATE-----\n/w==\n-----END CERTIFICATE-----\n");
}

}  // namespace
}  // namespace terv::cert::pem
