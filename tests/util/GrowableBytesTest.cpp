#include "util/GrowableBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace terv {
namespace {

std::string Pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t at = 0; at < length; ++at) bytes[at] = static_cast<char>(at * 13 + 1);
    return bytes;
}

TEST(GrowableBytes, KeepsItsContentAcrossEveryGrowth) {
    GrowableBytes bytes;
    EXPECT_EQ(bytes.Data(), nullptr);
    EXPECT_EQ(bytes.Size(), 0u);
    ASSERT_TRUE(bytes.Allocate(32672));
    const std::string first = Pattern(32672);
    std::memcpy(bytes.Data(), first.data(), first.size());
    // The first growth moves the content out of the heap, the later ones resize.
    for (const std::size_t size : {65344u, 98016u, 1000000u, 10000000u}) {
        ASSERT_TRUE(bytes.Grow(size)) << size;
        EXPECT_EQ(bytes.Size(), size);
        EXPECT_EQ(std::string(bytes.Data(), first.size()), first) << size;
        bytes.Data()[size - 1] = 'z';
    }
    const char* before = bytes.Data();
    EXPECT_TRUE(bytes.Grow(5));
    EXPECT_EQ(bytes.Size(), 10000000u);
    EXPECT_EQ(bytes.Data(), before);
}

TEST(GrowableBytes, AFailedGrowthKeepsTheBytesAsTheyWere) {
    for (const std::size_t start : {100u, 200000u}) {
        GrowableBytes bytes;
        ASSERT_TRUE(bytes.Allocate(100));
        std::memcpy(bytes.Data(), "kept", 5);
        ASSERT_TRUE(bytes.Grow(start));
        EXPECT_FALSE(bytes.Grow(std::size_t{1} << 62));
        EXPECT_EQ(bytes.Size(), start);
        EXPECT_STREQ(bytes.Data(), "kept");
    }
}

TEST(GrowableBytes, AllocateAndReleaseStartAfresh) {
    GrowableBytes bytes;
    ASSERT_TRUE(bytes.Allocate(10));
    ASSERT_TRUE(bytes.Grow(300000));
    ASSERT_TRUE(bytes.Allocate(32672));
    EXPECT_EQ(bytes.Size(), 32672u);
    bytes.Release();
    EXPECT_EQ(bytes.Data(), nullptr);
    EXPECT_EQ(bytes.Size(), 0u);
    EXPECT_TRUE(bytes.Grow(64));
    EXPECT_EQ(bytes.Size(), 64u);
}

}  // namespace
}  // namespace terv
