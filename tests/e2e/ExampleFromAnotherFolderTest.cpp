// The example session program run from a folder that holds neither the client library
// nor the middleware library, with no library search path: the client library still
// finds the middleware library in its own folder and the whole session works.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/e2e/SessionFixture.h"

namespace terv::e2e {
namespace {

TEST(ExampleFromAnotherFolder, LoadsTheMiddlewareLibraryFromTheClientLibrarysFolder) {
    Session session(Backend::Sqlite);
    session.WriteConfiguration({session.GoodServer()});
    std::string error;
    ASSERT_TRUE(session.StartServer(&error)) << error;
    const std::filesystem::path folder = session.Folder();
    ASSERT_FALSE(std::filesystem::exists(folder / "libvmsgapi.so"));
    ASSERT_FALSE(std::filesystem::exists(folder / "libTERVCli.so"));
    const std::string command =
        "cd '" + folder.string() +
        "' && env -u LD_LIBRARY_PATH -u TERVCLI_VMSGAPI DEMO_USER=tester DEMO_PASSWORD=secret '" +
        SESSION_DEMO_PROGRAM + "' BANK 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("ConnectServer                                -> 0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("CallProgramAndCommit echo                    -> 0\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("9999"), std::string::npos) << output;
}

}  // namespace
}  // namespace terv::e2e
