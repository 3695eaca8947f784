// The DER reader of the libgcrypt implementation: exact bytes in, items out, and every
// malformed or truncated item refused without reading past the end.
#include "cert/Der.h"

#include <gtest/gtest.h>

#include <string>

namespace terv::cert::der {
namespace {

using namespace std::string_literals;

TEST(DerReader, ShortAndLongLengths) {
    const std::string longContent(200, 'x');
    const std::string bytes = "\x02\x01\x05"s + "\x04\x81\xc8"s + longContent + "\x30\x00"s;
    Reader reader(bytes);
    Item item;
    ASSERT_TRUE(reader.Next(item));
    EXPECT_EQ(item.tag, kInteger);
    EXPECT_EQ(item.content, "\x05"s);
    EXPECT_EQ(item.whole, "\x02\x01\x05"s);
    ASSERT_TRUE(reader.Expect(kOctetString, item));
    EXPECT_EQ(item.content, longContent);
    EXPECT_EQ(item.whole.size(), 203u);
    EXPECT_FALSE(reader.Expect(kInteger, item));
    ASSERT_TRUE(reader.Expect(kSequence, item));
    EXPECT_TRUE(item.content.empty());
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_FALSE(reader.Next(item));
}

TEST(DerReader, MalformedItemsAreRefused) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"content shorter than its length",
         "\x04\x05"
         "abc"s},
        {"indefinite length", "\x30\x80\x02\x01\x00\x00\x00"s},
        {"length of five bytes",
         "\x04\x85\x00\x00\x00\x00\x01"
         "x"s},
        {"length bytes missing", "\x04\x82\x01"s},
        {"high tag number", "\x1f\x81\x01\x00"s},
        {"a single byte", "\x02"s},
    };
    for (const auto& testCase : cases) {
        Reader reader(testCase.bytes);
        Item item;
        EXPECT_FALSE(reader.Next(item)) << testCase.name;
        EXPECT_FALSE(reader.AtEnd()) << testCase.name << ": nothing is taken";
    }
}

TEST(DerReader, OptionalItems) {
    const std::string bytes = "\xa0\x03\x02\x01\x02\x02\x01\x07"s;
    Reader reader(bytes);
    Item item;
    bool present = false;
    ASSERT_TRUE(reader.Optional(kContextZero, item, present));
    EXPECT_TRUE(present);
    EXPECT_EQ(item.content, "\x02\x01\x02"s);
    ASSERT_TRUE(reader.Optional(kContextZero, item, present));
    EXPECT_FALSE(present);
    ASSERT_TRUE(reader.Expect(kInteger, item));
    EXPECT_EQ(item.content, "\x07"s);
}

TEST(DerValues, ObjectIdentifiers) {
    EXPECT_EQ(ObjectIdentifierText("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"s), "1.2.840.113549.1.1.1");
    EXPECT_EQ(ObjectIdentifierText("\x55\x04\x03"s), "2.5.4.3");
    EXPECT_EQ(ObjectIdentifierText("\x09\x92\x26\x89\x93\xf2\x2c\x64\x01\x19"s), "0.9.2342.19200300.100.1.25");
    EXPECT_EQ(ObjectIdentifierText("\x60\x86\x48\x01\x65\x03\x04\x01\x2a"s), "2.16.840.1.101.3.4.1.42");
}

TEST(DerValues, Integers) {
    const struct {
        std::string content;
        bool fits;
        std::int64_t value;
    } cases[] = {
        {"\x30\x39"s, true, 12345},
        {"\x00\x80\x00\x00\x00"s, true, 2147483648},
        {"\xff"s, true, -1},
        {"\x80"s, true, -128},
        {"\x7f\xff\xff\xff\xff\xff\xff\xff"s, true, INT64_MAX},
        {"\x00\x80\x00\x00\x00\x00\x00\x00\x00"s, false, 0},
        {""s, false, 0},
    };
    for (const auto& testCase : cases) {
        std::int64_t value = 0;
        EXPECT_EQ(IntegerValue(testCase.content, value), testCase.fits) << testCase.value;
        if (testCase.fits) {
            EXPECT_EQ(value, testCase.value);
        }
    }
    EXPECT_EQ(UnsignedMagnitude("\x00\x00\x01\x00"s), "\x01\x00"s);
    EXPECT_EQ(UnsignedMagnitude("\x00"s), ""s);
}

}  // namespace
}  // namespace terv::cert::der
