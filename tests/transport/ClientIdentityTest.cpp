/*
 * Checks how a transport's identity and message ids are put together from an adapter address, the
 * process id, the working directory and a serial number. The early tests feed fixed values to the
 * free functions, and those results return as parts of later ones: the code form of the address
 * opens both the identity and the message id, and the directory hash ends the identity. The object
 * tests build ClientIdentity from the same inputs, so their expected strings can be traced back
 * piece by piece. The last one compares with what the running system reports.
 */
#include "transport/ClientIdentity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Os.h"

namespace terv {
namespace {

const unsigned char kAddress[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// The code form is the Base64 of the six address bytes, which gives eight characters without
// padding: 00 1A 2B splits into the 6-bit values 0, 1, 40 and 43, hence "ABor". The high address
// covers bytes above 0x7F and the characters "/" and digits.
TEST(ClientIdentityAdapter, TextAndCodeForms) {
    const AdapterForms forms = AdapterFormsFromAddress(kAddress);
    EXPECT_EQ(forms.text.View(), "001A2B3C4D5E");
    EXPECT_EQ(forms.code.View(), "ABorPE1e");
    const unsigned char high[6] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA};
    const AdapterForms highForms = AdapterFormsFromAddress(high);
    EXPECT_EQ(highForms.text.View(), "FFFEFDFCFBFA");
    EXPECT_EQ(highForms.code.View(), "//79/Pv6");
}

TEST(ClientIdentityAdapter, FallbackIsTheTimeInHex) {
    const AdapterForms forms = AdapterFallback(0x1'6554'ABCDLL);  // low 32 bits only
    EXPECT_EQ(forms.text.View(), "6554ABCD");
    EXPECT_EQ(forms.code.View(), "6554ABCD");
    EXPECT_EQ(AdapterFallback(10).text.View(), "0000000A");
}

// The address depends on the machine, so only the shape can be checked: 12 hex digits from an
// address, or 8 from the time. The code form has 8 characters either way, which the fixed-width
// identity relies on.
TEST(ClientIdentityAdapter, SystemReadGivesOneOfTheTwoShapes) {
    const AdapterForms forms = ReadAdapterForms();
    const std::size_t length = forms.text.View().size();
    ASSERT_TRUE(length == 12 || length == 8) << forms.text.View();
    EXPECT_EQ(forms.code.View().size(), 8u);
    EXPECT_EQ(forms.text.View().find_first_not_of("0123456789ABCDEF"), std::string_view::npos);
    if (length == 8) {
        EXPECT_EQ(forms.code.View(), forms.text.View());
    }
}

// The expected values follow from adding each byte's square and then shifting left by 8, in 32
// bits. For "C:\" the squares are 0x1189, 0x0D24 and 0x2110; the steps give 0x118900, 0x11962400
// and 0x96451000, with the top bits lost.
TEST(ClientIdentityHash, WorkingDirectory) {
    const struct {
        std::string directory;
        std::uint32_t hash;
    } cases[] = {
        {"", 0},
        {"C:\\", 0x96451000u},
        {"A", 0x00108100u},          // 65 * 65 = 0x1081, shifted by 8
        {"\xBF", (65u * 65u) << 8},  // -65 squares as 65
        {"\x80", 0x00400000u},       // -128 * -128 = 0x4000
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkingDirectoryHash(c.directory), c.hash) << c.directory;
    }
    // Only the first 255 bytes count; of those, the last three decide the hash.
    const std::string longDirectory = std::string(252, 'a') + "cde" + std::string(45, 'z');
    EXPECT_EQ(WorkingDirectoryHash(longDirectory), WorkingDirectoryHash("cde"));
    // Were all 300 bytes counted, the long directory would hash like "zzz"; this shows that the
    // comparison above can tell the difference.
    EXPECT_NE(WorkingDirectoryHash("cde"), WorkingDirectoryHash("zzz"));
    EXPECT_EQ(WorkingDirectoryHash("/home/user/work") & 0xFFu, 0u);
}

TEST(ClientIdentityIds, IdentityAndMessageIdFromGivenValues) {
    EXPECT_EQ(MakeClientIdentity("ABorPE1e", 0x1234, 0x96451000u).View(), "ABorPE1e0000123496451000");
    // A short adapter code is padded with blanks on the left, so the identity keeps its 24
    // characters.
    EXPECT_EQ(MakeClientIdentity("ABC", 1, 2).View(), "     ABC0000000100000002");
    char id[kMessageIdLength + 1] = {};
    FormatMessageId("ABorPE1e", 1, 2, 3, id);
    // After the adapter code come the three numbers as 12 little-endian bytes in Base64: 01 00 00
    // gives "AQAA", 00 02 00 gives "AAIA", 00 00 03 gives "AAAD".
    EXPECT_STREQ(id, "ABorPE1eAQAAAAIAAAADAAAA");
    FormatMessageId("6554ABCD", 0xFFFFFFFFu, 0x01020304u, 0x80000000u, id);
    EXPECT_STREQ(id, "6554ABCD/////wQDAgEAAACA");
    // The process id times 0x9E3779B1, plus the serial number, wrapping.
    EXPECT_EQ(ObjectNumber(0x1234, 2), 0x09D329F6u);
    EXPECT_EQ(ObjectNumber(0x10000, 0x12345678), 0x8BE55678u);
    EXPECT_EQ(ObjectNumber(0, 7), 7u);
}

// Transports of one process never share an object number, whatever factors of two the
// process id has: a product of the id and an address did, for objects whose addresses
// differ by a multiple of a power of two (as in per-thread heaps, 64 MiB apart).
TEST(ClientIdentityIds, ObjectNumbersOfOneProcessNeverRepeat) {
    // For one process id the product is a constant, so different serial numbers give different
    // sums modulo 2^32. Most of these ids carry large powers of two, such as 0x200000.
    for (const std::uint32_t processId : {1u, 0x1234u, 24576u, 0x10000u, 0x200000u, 0x3FFFFFu}) {
        std::set<std::uint32_t> numbers;
        for (std::uint32_t serial = 1; serial <= 4096; ++serial) numbers.insert(ObjectNumber(processId, serial));
        EXPECT_EQ(numbers.size(), 4096u) << processId;
    }
}

TEST(ClientIdentityIds, SerialNumbersFromManyThreadsAreAllDifferent) {
    constexpr int kThreads = 8, kEach = 1000;
    // One list per thread, sized before the threads start, so they share nothing but the serial
    // number source and need no lock here.
    std::vector<std::vector<std::uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&drawn, i] {
            for (int n = 0; n < kEach; ++n) drawn[i].push_back(NextTransportSerialNumber());
        });
    for (std::thread& thread : threads) thread.join();
    std::set<std::uint32_t> all;
    for (const auto& numbers : drawn) all.insert(numbers.begin(), numbers.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(all.count(0), 0u);
}

TEST(ClientIdentityObject, BuildsFromItsInputsAndCountsIds) {
    ClientIdentity identity(AdapterFormsFromAddress(kAddress), 0x1234, "C:\\", 1);
    EXPECT_EQ(identity.AdapterText(), "001A2B3C4D5E");
    EXPECT_EQ(identity.AdapterCode(), "ABorPE1e");
    EXPECT_EQ(identity.Identity(), "ABorPE1e0000123496451000");
    EXPECT_EQ(identity.ObjectNumberValue(), 0x09D329F5u);
    EXPECT_EQ(identity.MessageCounter(), 0u);
    char id[kMessageIdLength + 1] = {};
    identity.GenerateMessageId(id, 2);
    // The Base64 part decodes to the object number 0x09D329F5, the 2 passed in, and the counter,
    // already raised to 1 for this first id.
    EXPECT_STREQ(id, "ABorPE1e9SnTCQIAAAABAAAA");
    identity.GenerateMessageId(id, 2);
    EXPECT_STREQ(id, "ABorPE1e9SnTCQIAAAACAAAA");
    EXPECT_EQ(identity.MessageCounter(), 2u);
}

TEST(ClientIdentityObject, SetAndGetIdentity) {
    ClientIdentity identity(AdapterFallback(0), 1, "/", 1);
    identity.SetIdentity("0123456789abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(identity.Identity(), "0123456789abcdefghijklmn");
    char out[30];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(identity.GetIdentity(out, 25), 24);
    EXPECT_STREQ(out, "0123456789abcdefghijklmn");
    EXPECT_EQ(out[25], 'x');
    std::memset(out, 'x', sizeof out);
    // The return value is the full length, not the number of bytes copied. With room for 4 bytes,
    // exactly 4 are written and no terminator follows, so a caller has to compare the result with
    // its size.
    EXPECT_EQ(identity.GetIdentity(out, 4), 24);
    EXPECT_EQ(std::string(out, 5), "0123x");
    identity.SetIdentity("short");
    EXPECT_EQ(identity.GetIdentity(out, 25), 5);
    // Bytes behind a short identity are zeroed up to the given size, so nothing of the earlier
    // longer text remains.
    EXPECT_EQ(std::string(out, 25), std::string("short") + std::string(20, '\0'));
    // A null pointer leaves the identity as it was.
    identity.SetIdentity(nullptr);
    EXPECT_EQ(identity.Identity(), "short");
}

TEST(ClientIdentityObject, SystemBuildUsesProcessIdAndSerialNumber) {
    ClientIdentity identity(0x10);
    EXPECT_EQ(identity.ObjectNumberValue(), os::ProcessId() * 0x9E3779B1u + 0x10u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%8s%08X%08X", std::string(identity.AdapterCode()).c_str(),
                  os::ProcessId(), WorkingDirectoryHash(os::CurrentDirectory()));
    EXPECT_EQ(identity.Identity(), expected);
}

}  // namespace
}  // namespace terv
