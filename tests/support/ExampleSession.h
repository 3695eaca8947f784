// Test fixture helper for programs run as a user runs them: a fresh folder holding the
// example ini files of docs/examples (over Redis with the queue manager pointed at a
// real redis-server started on a free loopback port), and the real tervd serving the
// group BANK's request queue on that broker. Used by the tests of tervcall and of the
// examples; stops and removes everything when it goes.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/vmsg/VmsgTestSupport.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TervdProcess.h"

namespace terv::test {

// The whole text of a file; empty when it cannot be read.
std::string ReadText(const std::string& path);

// The ini text with the value of every "key=" line replaced.
std::string WithIniValue(const std::string& text, const std::string& key, const std::string& value);

class ExampleSession {
public:
    // Copies the ini files from examplesFolder and, over Redis, starts the redis-server;
    // throws std::runtime_error when that fails.
    ExampleSession(bool overRedis, std::vector<std::pair<std::string, std::string>> users,
                   const std::string& examplesFolder);
    ExampleSession(const ExampleSession&) = delete;
    ExampleSession& operator=(const ExampleSession&) = delete;

    // Starts tervd; false with the reason in *error.
    bool StartServer(std::string* error);
    const TemporaryFolder& Folder() const { return folder_; }
    bool OverRedis() const { return redis_ != nullptr; }

private:
    TemporaryFolder folder_{"example-session"};
    std::unique_ptr<vmsg::test::RedisServer> redis_;
    TervdOptions options_;
    std::unique_ptr<TervdProcess> server_;
};

}  // namespace terv::test
