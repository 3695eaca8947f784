// A whole session set-up for the client library's end-to-end tests: a temporary
// working folder holding TERVCli.ini and vmsgapi.ini, a broker (the SQLite queues in
// that folder, a real redis-server or a real Redis Cluster of three nodes), and the real
// tervd serving the group "BANK".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TERVCli.h"
#include "tests/platform/vmsg/VmsgTestSupport.h"
#include "tests/support/LibraryHandle.h"
#include "tests/support/SentHeaders.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TervdProcess.h"

namespace terv::e2e {

enum class Backend { Sqlite, Redis, RedisCluster };

std::string BackendName(Backend backend);

// One server section of TERVCli.ini with its queue manager in vmsgapi.ini.
struct ServerSection {
    std::string serverName;
    std::string groupName;
    std::string queueManager;
    std::string queueManagerIp;
    int queueManagerPort = 0;
    std::string requestQueue = "BANK.REQ";
    std::string answerQueue = "BANK.ANS";
};

class Session {
public:
    // redisArguments go to the one redis-server of a Redis session.
    explicit Session(Backend backend, std::vector<std::string> redisArguments = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Writes the two ini files; the first server's queue manager is "QMgr".
    void WriteConfiguration(const std::vector<ServerSection>& sections) const;
    // The section of the server this session started.
    ServerSection GoodServer() const;
    // Starts tervd on the session's broker; false with the reason in *error.
    bool StartServer(std::string* error, std::vector<std::string> extraArguments = {}, bool acceptWithoutLogin = false);
    // The options StartServer starts tervd with, to change before StartServerWith.
    test::TervdOptions ServerOptions(std::vector<std::string> extraArguments = {},
                                     bool acceptWithoutLogin = false) const;
    bool StartServerWith(test::TervdOptions options, std::string* error);
    // Writes the configuration for the session's server and starts it with that many
    // workers, logging failures only: for tests that load it with many clients.
    bool StartLoadedServer(int workers, std::string* error);
    test::TervdProcess& Server() { return *server_; }
    vmsg::test::RedisServer* Redis() { return redis_.get(); }
    vmsg::test::RedisCluster* Cluster() { return cluster_.get(); }
    std::string Folder() const { return folder_.Path().string(); }
    Backend Kind() const { return backend_; }

private:
    Backend backend_;
    test::TemporaryFolder folder_{"terv-session"};
    // The library reads its ini files from the working directory.
    test::CurrentDirectoryScope inside_{folder_.Path()};
    std::unique_ptr<vmsg::test::RedisServer> redis_;
    std::unique_ptr<vmsg::test::RedisCluster> cluster_;
    std::unique_ptr<test::TervdProcess> server_;
};

// The fixture of tests that load one tervd of four workers with many clients, over the
// backend the test is given.
class LoadedServerTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        std::string error;
        ASSERT_TRUE(session_->StartLoadedServer(4, &error)) << error;
    }

    std::unique_ptr<Session> session_;
};

using test::Handle;
using test::SentRecords;

// Connects the handle to the group "BANK" as the server's test user; the result code.
int ConnectToBank(const Handle& h);
// BeginWrite, the pairs, then CallProgramAndCommit (commit) or CallProgram; the result.
int CallWith(const Handle& h, const char* program, const std::vector<std::pair<std::string, std::string>>& pairs,
             bool commit = true);

}  // namespace terv::e2e
