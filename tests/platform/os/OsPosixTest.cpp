// The POSIX platform layer: the look-up of a loaded module's folder, and the large
// blocks that live outside the C heap.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/Os.h"

namespace terv::os {
namespace {

const char kInThisProgram = 0;

// The folder of this test program, as the kernel names it.
std::string ProgramFolder() {
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/') + 1);
}

TEST(DirectoryOfModuleContaining, FindsTheFolderOfTheModuleThatHoldsTheAddress) {
    const std::string folder = DirectoryOfModuleContaining(&kInThisProgram);
    ASSERT_FALSE(folder.empty());
    // The program may be named relative to the working directory ("./x"): the folder
    // is then absolute all the same, and the same folder.
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(folder, ProgramFolder())) << folder;
    // A library's own address gives the library's folder: the one dlopen reports.
    void* library = dlopen(TERVCRYPT_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const std::string file = TERVCRYPT_LIBRARY_FILE;
    EXPECT_EQ(DirectoryOfModuleContaining(dlsym(library, "EncryptPassword")), file.substr(0, file.rfind('/') + 1));
    dlclose(library);
}

TEST(DirectoryOfModuleContaining, IsEmptyForAnAddressOutsideEveryModule) {
    int onTheStack = 0;
    EXPECT_EQ(DirectoryOfModuleContaining(&onTheStack), "");
    EXPECT_EQ(DirectoryOfModuleContaining(nullptr), "");
}

// Bytes the C heap has handed out, in small chunks and in mappings of its own.
std::size_t HeapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(LargeBlock, GrowsKeepingItsContentOutsideTheHeapAndGivesItsPagesBackWhenReleased) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the blocks come from the C heap, whose bounds it checks";
#endif
    constexpr std::size_t kFirst = 40000;
    constexpr std::size_t kGrown = 32 * 1024 * 1024;
    const std::size_t heapBefore = HeapBytesInUse();
    char* block = static_cast<char*>(AllocateLargeBlock(kFirst));
    ASSERT_NE(block, nullptr);
    for (std::size_t at = 0; at < kFirst; ++at) block[at] = static_cast<char>(at * 7);
    char* grown = static_cast<char*>(ResizeLargeBlock(block, kFirst, kGrown));
    ASSERT_NE(grown, nullptr);
    for (std::size_t at = 0; at < kFirst; ++at) ASSERT_EQ(grown[at], static_cast<char>(at * 7)) << at;
    std::memset(grown + kFirst, 1, kGrown - kFirst);
    EXPECT_LT(HeapBytesInUse(), heapBefore + 64 * 1024) << "the block came from the C heap";
    const long residentWithBlock = ResidentKilobytes();
    ReleaseLargeBlock(grown, kGrown);
    EXPECT_GT(residentWithBlock - ResidentKilobytes(), static_cast<long>(kGrown / 1024 / 2));
}

TEST(LargeBlock, AFailedResizeLeavesTheBlockAsItWas) {
    char* block = static_cast<char*>(AllocateLargeBlock(4096));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "kept", 5);
    EXPECT_EQ(ResizeLargeBlock(block, 4096, std::size_t{1} << 62), nullptr);
    EXPECT_EQ(ResizeLargeBlock(block, 4096, 0), nullptr);
    EXPECT_EQ(ResizeLargeBlock(nullptr, 0, 4096), nullptr);
    EXPECT_STREQ(block, "kept");
    ReleaseLargeBlock(block, 4096);
    EXPECT_EQ(AllocateLargeBlock(0), nullptr);
    EXPECT_EQ(AllocateLargeBlock(std::size_t{1} << 62), nullptr);
}

}  // namespace
}  // namespace terv::os
