/*
 * Builds the surroundings of an end-to-end test: a broker, the two ini files the client library
 * reads, and a tervd process on that same broker. The constructor starts the broker, and its
 * address then flows through GoodServer into the ini files and through ServerOptions into the
 * server's options, so client and server meet on one queue. WriteConfiguration must run before a
 * handle connects, and a server must have been started before Server() is used.
 */
#include "tests/e2e/SessionFixture.h"

#include <fstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace terv::e2e {

std::string BackendName(Backend backend) {
    switch (backend) {
    case Backend::Sqlite: return "Sqlite";
    case Backend::Redis: return "Redis";
    case Backend::RedisCluster: return "RedisCluster";
    }
    return "Unknown";
}

namespace {

// The broker's address as vmsgapi.ini and tervd name it: for a cluster, any one node.
std::pair<std::string, int> RedisAddress(vmsg::test::RedisServer* redis, vmsg::test::RedisCluster* cluster) {
    return {"127.0.0.1", redis != nullptr ? redis->port() : cluster->port(0)};
}

}  // namespace

// A broker that fails to start throws, so a Session that exists has a running one. SQLite needs no
// process, and redisArguments matter for a single Redis alone.
Session::Session(Backend backend, std::vector<std::string> redisArguments) : backend_(backend) {
    if (backend_ == Backend::Redis) {
        redis_ = std::make_unique<vmsg::test::RedisServer>(std::move(redisArguments));
        if (!redis_->Start()) throw std::runtime_error("redis-server did not start");
    } else if (backend_ == Backend::RedisCluster) {
        cluster_ = std::make_unique<vmsg::test::RedisCluster>();
        if (!cluster_->Start()) throw std::runtime_error("the Redis Cluster did not start");
    }
}

// The server goes first, while its broker is still up. The members left then end in reverse order,
// so the working folder is left before it is removed.
Session::~Session() {
    server_.reset();
    redis_.reset();
    cluster_.reset();
}

ServerSection Session::GoodServer() const {
    ServerSection section;
    section.serverName = "TELLER1";
    section.groupName = "BANK";
    section.queueManager = "QM1";
    if (backend_ == Backend::Sqlite) {
        // Relative to the working folder: the queue-manager host holds 32 characters.
        section.queueManagerIp = "file:queues.db";
    } else {
        std::tie(section.queueManagerIp, section.queueManagerPort) = RedisAddress(redis_.get(), cluster_.get());
    }
    return section;
}

void Session::WriteConfiguration(const std::vector<ServerSection>& sections) const {
    std::ofstream servers(folder_.File("TERVCli.ini"));
    std::ofstream managers(folder_.File("vmsgapi.ini"));
    int number = 0;
    for (const auto& s : sections) {
        servers << "[" << s.serverName << "]\nGroupName=" << s.groupName << "\nVMSGQManager=" << s.queueManager
                << "\nRequestQName=" << s.requestQueue << "\nAnswerQName=" << s.answerQueue << "\n\n";
        // The first section is "QMgr" without a number and the second "QMgr1", so the count starts
        // at 0 but is not written for it.
        managers << "[QMgr" << (number == 0 ? std::string() : std::to_string(number))
                 << "]\nQMgrName=" << s.queueManager << "\nQMgrIp=" << s.queueManagerIp
                 << "\nQMgrPort=" << s.queueManagerPort << "\n\n";
        ++number;
    }
}

bool Session::StartServer(std::string* error, std::vector<std::string> extraArguments, bool acceptWithoutLogin) {
    return StartServerWith(ServerOptions(std::move(extraArguments), acceptWithoutLogin), error);
}

test::TervdOptions Session::ServerOptions(std::vector<std::string> extraArguments, bool acceptWithoutLogin) const {
    test::TervdOptions options;
    if (backend_ == Backend::Sqlite) {
        // The full path of the file that GoodServer names relatively. Both lead to the same queues
        // because the test itself runs inside the folder.
        options.broker = "file:" + folder_.File("queues.db");
    } else {
        std::tie(options.broker, options.brokerPort) = RedisAddress(redis_.get(), cluster_.get());
    }
    options.requestQueue = GoodServer().requestQueue;
    options.acceptWithoutLogin = acceptWithoutLogin;
    options.extraArguments = std::move(extraArguments);
    return options;
}

bool Session::StartLoadedServer(int workers, std::string* error) {
    WriteConfiguration({GoodServer()});
    test::TervdOptions options = ServerOptions({"--quiet"});
    options.workers = workers;
    return StartServerWith(std::move(options), error);
}

// A previous server is destroyed by the assignment, before the new one starts. After a failed
// start server_ still holds the new process object.
bool Session::StartServerWith(test::TervdOptions options, std::string* error) {
    server_ = std::make_unique<test::TervdProcess>(std::move(options));
    return server_->Start(error);
}

int ConnectToBank(const Handle& h) { return TERVCLI_ConnectServer(h.get(), "BANK", "tester", "secret"); }

int CallWith(const Handle& h, const char* program, const std::vector<std::pair<std::string, std::string>>& pairs,
             bool commit) {
    // Starts a fresh request, so pairs from an earlier call are not sent again. Without commit the
    // transaction stays open for later calls on the same handle.
    TERVCLI_BeginWrite(h.get());
    for (const auto& [key, value] : pairs) TERVCLI_SetValue(h.get(), key.c_str(), value.c_str());
    return commit ? TERVCLI_CallProgramAndCommit(h.get(), program) : TERVCLI_CallProgram(h.get(), program);
}

}  // namespace terv::e2e
