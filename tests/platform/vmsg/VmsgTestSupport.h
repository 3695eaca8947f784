// Helpers for the middleware tests: a real redis-server on a free loopback port, the
// shared temporary folder for database files, and thin wrappers over the VMSG_* calls that
// return completion code, reason and data together. Used only by tests and benchmarks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TemporaryFolder.h"
#include "transport/vmsgapi.h"

struct redisContext;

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
    bool Launch();  // one start on port_: true once it answers

    std::vector<std::string> extraArguments_;
    int port_;
    pid_t pid_ = -1;
    bool hasRun_ = false;
};

// A Redis Cluster of three masters (no replicas) on free loopback ports, each node a
// redis-server as above with its cluster file in a folder of its own, joined by
// `redis-cli --cluster create`; stopped when the object goes. Start returns false when
// the servers did not start or the cluster was not whole (cluster_state:ok on every
// node) within ten seconds. With a password, every node requires it.
class RedisCluster {
public:
    static constexpr std::size_t kNodes = 3;
    // redis-server and redis-cli are on the PATH.
    static bool ToolsInstalled();

    explicit RedisCluster(std::string password = "");
    bool Start();
    int port(std::size_t node) const { return servers_[node]->port(); }
    // The node (0..2) that serves a slot, by CLUSTER SLOTS of node `asked`; -1 if none.
    int NodeOfSlot(int slot, std::size_t asked = 0) const;
    // The slot of a key by CLUSTER KEYSLOT; -1 on failure.
    int KeySlotByServer(const std::string& key) const;
    // How many keys node holds in slot (CLUSTER COUNTKEYSINSLOT), or -1.
    long long KeysInSlot(std::size_t node, int slot) const;
    // Moves a slot with its keys to node `to`: IMPORTING and MIGRATING, MIGRATE of at
    // most keysPerMigrate keys at a time (with a pause between), then SETSLOT NODE on
    // every node. False when a step was refused (a key already on the target).
    bool MoveSlot(int slot, std::size_t to, std::size_t keysPerMigrate = 1,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(5));
    // Moves the first `slots` slots of node `from` to node `to` with `redis-cli
    // --cluster reshard`; false when it did not end well.
    bool Reshard(std::size_t from, std::size_t to, int slots);

private:
    std::unique_ptr<RedisServer> NodeServer(std::size_t node) const;  // on fresh ports

    TemporaryFolder folder_;
    std::string password_;
    std::vector<std::unique_ptr<RedisServer>> servers_;
    std::vector<std::string> ids_;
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

// What VMSG_PutMany reported: the call's outcome, each item's and the ids written back.
struct PutManyResult {
    Outcome outcome;
    std::vector<Outcome> items;
    std::vector<std::string> ids;  // 24 bytes each, as in the descriptor after the call
};

// What VMSG_GetMany reported: the call's outcome, how many were taken and each item.
struct GetManyResult {
    Outcome outcome;
    std::int32_t taken = -1;
    std::vector<Received> items;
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
    // VMSG_PutEx of a request to requestQueue whose answer the next Get2 takes from
    // answerQueue within wait seconds; the reply descriptor announces that get's match
    // (its bits go in the put-get options' match bits) with replyCapacity. assignedId gets
    // the request's id.
    Outcome PutGet(std::int32_t requestQueue, std::int32_t answerQueue, const Message& request, std::int32_t wait,
                   const Match& answer, std::int32_t putOptions = 0, std::string* assignedId = nullptr,
                   std::int32_t replyCapacity = kVmsgMaximumMessageLength);
    // VMSG_Get2 with the match (the wait is the last put-get's).
    Received Get2(const Match& match, std::int32_t capacity = kVmsgMaximumMessageLength);
    // VMSG_PutMany of the messages, all with the same put options.
    PutManyResult PutMany(std::int32_t queue, const std::vector<Message>& messages, std::int32_t putOptions = 0);
    // VMSG_GetMany with one item per match; every item's options carry the wait.
    GetManyResult GetMany(std::int32_t queue, const std::vector<Match>& matches, std::int32_t wait,
                          std::int32_t capacity = kVmsgMaximumMessageLength);
    const Outcome& last() const { return last_; }

private:
    std::int32_t handle_ = kVmsgNoHandle;
    Outcome last_;
};

// The calling thread's call deadline (VMSG_SetOption option 1) for as long as it lives.
class CallDeadlineScope {
public:
    explicit CallDeadlineScope(std::int32_t milliseconds);
    ~CallDeadlineScope();
    CallDeadlineScope(const CallDeadlineScope&) = delete;
    CallDeadlineScope& operator=(const CallDeadlineScope&) = delete;
};

VmsgMessageDescriptor DescriptorFor(const Message& message);
void SetField(char* field, std::size_t size, const std::string& text);
std::string FieldText(const char* field, std::size_t size);

// The baseline of the round-trip benchmarks: a plain hiredis RPUSH/BLPOP ping-pong
// with an echo process of its own (BLPOP the ping, RPUSH it back as the pong) on the
// redis-server at port, over lists no queue of the layer uses.
class PlainPingPong {
public:
    PlainPingPong(int port, std::size_t bodySize);
    ~PlainPingPong();
    PlainPingPong(const PlainPingPong&) = delete;
    PlainPingPong& operator=(const PlainPingPong&) = delete;
    // One round trip; false when the pong did not come back as sent.
    bool RoundTrip();
    // The requesting side's connection, free for other commands between round trips.
    redisContext* context() const { return context_; }

private:
    std::string ping_;
    pid_t echo_ = -1;
    redisContext* context_ = nullptr;
};

// The server's CPU time so far in microseconds (INFO cpu, user and system), the
// commands it ran (INFO commandstats, those inside scripts included, INFO and CONFIG
// not) and the time its scripts took (EVAL and EVALSHA, the commands they call
// included). For benchmarks: the difference of two readings is what the calls
// between them cost the server.
struct ServerCost {
    double microseconds = 0;
    double calls = 0;
    double scriptMicroseconds = 0;
    std::map<std::string, double> callsByCommand;  // "rpush" -> calls, and so on
};
ServerCost ReadServerCost(redisContext* context);

// A queue name unique to this process and call.
std::string UniqueQueueName(const std::string& stem);

}  // namespace terv::vmsg::test
