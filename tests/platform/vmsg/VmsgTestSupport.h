// Helpers for the middleware tests: a real redis-server on a free loopback port, the
// shared temporary folder for database files, and thin wrappers over the VMSG_* calls that
// return completion code, reason and data together. Used only by tests and benchmarks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "transport/vmsgapi.h"

namespace terv::vmsg::test {

using terv::test::TemporaryFolder;

// A free TCP port on 127.0.0.1 (bound once to port 0 and released).
int FreeLoopbackPort();

// redis-server on 127.0.0.1 without persistence, stopped when the object goes.
// Start returns false when the server did not answer within five seconds.
class RedisServer {
public:
    explicit RedisServer(std::vector<std::string> extraArguments = {});
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    bool Start();
    void Kill();    // SIGKILL and reap
    void Pause();   // SIGSTOP: the server stops answering
    void Resume();  // SIGCONT
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }

private:
    std::vector<std::string> extraArguments_;
    int port_;
    pid_t pid_ = -1;
};

struct Outcome {
    std::int32_t completionCode = -1;
    std::int32_t reason = -1;
    bool ok() const { return completionCode == kVmsgOk && reason == 0; }
};

struct Received {
    Outcome outcome;
    std::string body;
    std::int32_t length = -1;
    VmsgMessageDescriptor descriptor{};
};

// Fields of a message to put; empty texts leave the descriptor's field zero.
struct Message {
    Message(std::string body, std::string messageId = "", std::string sequenceText = "",
            std::string clientIdentity = "", std::string replyQueue = "", std::int32_t expiry = kVmsgExpiryUnlimited)
        : body(std::move(body)),
          messageId(std::move(messageId)),
          sequenceText(std::move(sequenceText)),
          clientIdentity(std::move(clientIdentity)),
          replyQueue(std::move(replyQueue)),
          expiry(expiry) {}
    std::string body;
    std::string messageId;
    std::string sequenceText;
    std::string clientIdentity;
    std::string replyQueue;
    std::int32_t expiry = kVmsgExpiryUnlimited;
};

// What a get matches.
struct Match {
    Match(std::int32_t bits = 0, std::string messageId = "", std::string sequenceText = "",
          std::string clientIdentity = "")
        : bits(bits),
          messageId(std::move(messageId)),
          sequenceText(std::move(sequenceText)),
          clientIdentity(std::move(clientIdentity)) {}
    std::int32_t bits = 0;
    std::string messageId;
    std::string sequenceText;
    std::string clientIdentity;
};

// One connection with its handle; disconnects when it goes.
class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Outcome Connect(const std::string& host, std::int32_t port, const std::string& user = "",
                    const std::string& password = "");
    Outcome Disconnect();
    std::int32_t handle() const { return handle_; }
    // Opens a queue; returns its handle or kVmsgNoHandle (with the outcome in last()).
    std::int32_t Open(const std::string& name);
    Outcome Put(std::int32_t queue, const Message& message, std::int32_t putOptions = 0,
                std::string* assignedId = nullptr);
    Received Get(std::int32_t queue, const Match& match, std::int32_t wait,
                 std::int32_t capacity = kVmsgMaximumMessageLength);
    const Outcome& last() const { return last_; }

private:
    std::int32_t handle_ = kVmsgNoHandle;
    Outcome last_;
};

VmsgMessageDescriptor DescriptorFor(const Message& message);
void SetField(char* field, std::size_t size, const std::string& text);
std::string FieldText(const char* field, std::size_t size);

// A queue name unique to this process and call.
std::string UniqueQueueName(const std::string& stem);

}  // namespace terv::vmsg::test
