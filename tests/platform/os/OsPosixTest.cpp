// The POSIX platform layer's look-up of a loaded module's folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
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

}  // namespace
}  // namespace terv::os
