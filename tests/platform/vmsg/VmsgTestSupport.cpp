/*
 * Runs real redis-server processes for the tests, alone or joined into a cluster, and wraps the
 * VMSG_ calls in value types. A server is forked on a free loopback port and counts as started
 * once it answers a PING; the cluster is built from such servers with redis-cli and then steered
 * by CLUSTER commands sent to single nodes. Moving slots needs the node ids that a successful
 * cluster start collects. Client keeps one connection handle, turns messages and matches into
 * fixed-width descriptor fields and copies results back out. The rest times plain Redis round
 * trips against a forked echo process and reads the server's own cost counters.
 */
#include "tests/platform/vmsg/VmsgTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace terv::vmsg::test {

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// is closed again before the return, so the number is not reserved. The result is -1 when the bind
// or the lookup fails.
int FreeLoopbackPort() {
    const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = -1;
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    close(descriptor);
    return port;
}

RedisServer::RedisServer(std::vector<std::string> extraArguments)
    : extraArguments_(std::move(extraArguments)), port_(FreeLoopbackPort()) {}

// Both calls do nothing when pid_ is -1, so a server that was already killed is left alone.
RedisServer::~RedisServer() {
    Resume();
    Kill();
}

bool RedisServer::Start() {
    // A free port found by FreeLoopbackPort may be taken by another test before the server
    // binds it; the server then exits at once. A server that never ran tries a fresh port
    // then; a restarted one keeps its port, which its clients know.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) port_ = FreeLoopbackPort();
        if (Launch()) {
            hasRun_ = true;
            return true;
        }
        // hasRun_ stays set after the first success, so a restart gets one launch on its old port,
        // while a first start gets up to five launches on changing ports.
        if (hasRun_) return false;
    }
    return false;
}

// Forks the server and returns true only once it has answered. pid_ is overwritten here, so a
// server that is still running has to be killed first, or nothing could signal or reap it any
// more.
bool RedisServer::Launch() {
    // An empty --save and no append-only file mean that nothing is kept on disk, so a killed
    // server comes back empty. Without daemonizing the server stays the direct child, which is
    // what makes pid_ right for the signals and for waitpid.
    std::vector<std::string> arguments{
        "redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",  "--save", "",
        "--appendonly", "no",     "--daemonize",         "no",     "--loglevel", "warning"};
    arguments.insert(arguments.end(), extraArguments_.begin(), extraArguments_.end());
    std::vector<char*> pointers;
    // The pointers lead into the strings of arguments, which must not change between here and the
    // exec. The null at the end is how execvp finds the end of the list.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execvp("redis-server", pointers.data());
        // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers
        // copied from the test process; the parent then sees a child that ended and reports a
        // failed launch.
        _exit(127);
    }
    if (pid_ < 0) return false;
    // Ready when a connection opens; any reply (even NOAUTH) proves the server listens.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < giveUp) {
        // Asked before each connect, so that a server which could not bind ends the wait at once
        // instead of after five seconds. This call also reaps the child, so pid_ must be cleared:
        // the number may soon belong to another process, which Kill would then hit.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;  // it exited: its port (or another it binds) was taken
            return false;
        }
        timeval timeout{1, 0};
        redisContext* context = redisConnectWithTimeout("127.0.0.1", port_, timeout);
        const bool connected = context != nullptr && context->err == 0;
        bool answered = false;
        if (connected) {
            auto* reply = static_cast<redisReply*>(redisCommand(context, "PING"));
            answered = reply != nullptr;
            if (reply != nullptr) freeReplyObject(reply);
        }
        if (context != nullptr) redisFree(context);
        if (answered) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Kill();
    return false;
}

// SIGKILL gives the server no chance to say goodbye to its clients. Waiting for its end leaves no
// zombie and means the process is gone on return; port_ is kept, so a later Start comes up where
// the clients expect it.
void RedisServer::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// A stopped process keeps its sockets open, and the kernel still completes connections to its
// listening port. Clients therefore see a server that does not answer, not one that refuses them,
// until Resume.
void RedisServer::Pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void RedisServer::Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

namespace {

using ReplyHolder = std::unique_ptr<redisReply, decltype(&freeReplyObject)>;
using ContextHolder = std::unique_ptr<redisContext, decltype(&redisFree)>;

// Declared ahead because ConnectTo logs in through it.
ReplyHolder Ask(redisContext* context, const std::vector<std::string>& arguments);

// A connection to 127.0.0.1:port, logged in when there is a password.
ContextHolder ConnectTo(int port, const std::string& password = "") {
    // The context can come back null or with its error set; Ask checks for both, so callers need
    // not. The reply to AUTH is dropped here, and a refused login shows as an error reply to the
    // next command.
    const timeval timeout{5, 0};
    ContextHolder context(redisConnectWithTimeout("127.0.0.1", port, timeout), &redisFree);
    if (!password.empty()) Ask(context.get(), {"AUTH", password});
    return context;
}

// Arguments go out with their lengths, so spaces, zero bytes and empty strings arrive as they are.
// The holder is empty when there is no working connection or the command got no reply; an error
// sent by the server is a reply too, so callers have to check its type.
ReplyHolder Ask(redisContext* context, const std::vector<std::string>& arguments) {
    std::vector<const char*> pointers;
    std::vector<std::size_t> lengths;
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    void* raw = context == nullptr || context->err != 0
                    ? nullptr
                    : redisCommandArgv(context, static_cast<int>(arguments.size()), pointers.data(), lengths.data());
    return ReplyHolder(static_cast<redisReply*>(raw), &freeReplyObject);
}

// Opens a connection for this one command. The reply owns its memory and stays valid after the
// connection is freed on return.
ReplyHolder AskNode(int port, const std::string& password, const std::vector<std::string>& arguments) {
    const ContextHolder context = ConnectTo(port, password);
    return Ask(context.get(), arguments);
}

// A status reply is a simple string such as OK, while errors have a type of their own. MIGRATE
// answers NOKEY as a status as well when the keys have gone meanwhile, so that passes too.
bool IsOk(const ReplyHolder& reply) { return reply && reply->type == REDIS_REPLY_STATUS; }

// Runs a program with its output thrown away; its exit code, or -1.
int RunQuietly(std::vector<std::string> arguments) {
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A program that could not be executed gives 127 and one ended by a signal gives -1, so
    // callers need only compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Walks the colon-separated entries and skips empty ones. With "/bin:/usr/bin" the entries are 0
// to 4 and 5 to 13, then start is 14, past the size of 13, and the loop ends. The min turns "no
// further colon" into the end of the text, so the last entry is tried too.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path == nullptr ? "" : path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool RedisCluster::ToolsInstalled() { return OnPath("redis-server") && OnPath("redis-cli"); }

// Each node gets a folder of its own, because they all write a cluster file of the same name
// relative to their --dir. No process runs until Start.
RedisCluster::RedisCluster(std::string password) : folder_("terv-cluster"), password_(std::move(password)) {
    for (std::size_t i = 0; i < kNodes; ++i) {
        std::filesystem::create_directory(folder_.File("node" + std::to_string(i)));
        servers_.push_back(NodeServer(i));
    }
}

// Makes a new, unstarted server for the node's folder. Each call picks both ports afresh: the bus
// port here, the client port in the RedisServer constructor.
std::unique_ptr<RedisServer> RedisCluster::NodeServer(std::size_t node) const {
    std::vector<std::string> arguments{
        "--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf", "--dir",
        folder_.File("node" + std::to_string(node)),
        // The bus port is chosen too: the default (port + 10000) may be taken or out of range.
        "--cluster-port", std::to_string(FreeLoopbackPort()), "--cluster-node-timeout", "5000"};
    if (!password_.empty()) arguments.insert(arguments.end(), {"--requirepass", password_});
    return std::make_unique<RedisServer>(std::move(arguments));
}

// Starts the nodes, joins them with redis-cli, notes their ids and waits until they agree. A false
// return at any stage leaves the nodes started so far running; they end with their RedisServer
// objects.
bool RedisCluster::Start() {
    std::vector<std::string> create{"redis-cli", "--cluster", "create"};
    for (std::size_t node = 0; node < kNodes; ++node) {
        // A node whose bus port was taken meanwhile exits; it starts again on fresh ports.
        bool started = servers_[node]->Start();
        // RedisServer::Start changes only the client port between its own attempts, while the bus
        // port is fixed in its arguments. A taken bus port therefore needs a whole new server
        // object.
        for (int attempt = 0; !started && attempt < 4; ++attempt) {
            servers_[node] = NodeServer(node);
            started = servers_[node]->Start();
        }
        if (!started) return false;
        create.push_back("127.0.0.1:" + std::to_string(servers_[node]->port()));
    }
    // With no replicas each node is a master holding part of the slots. --cluster-yes answers the
    // question redis-cli would otherwise ask on its input, which RunQuietly connects to /dev/null.
    create.insert(create.end(), {"--cluster-replicas", "0", "--cluster-yes"});
    if (!password_.empty()) create.insert(create.end(), {"-a", password_, "--no-auth-warning"});
    if (RunQuietly(create) != 0) return false;
    // ids_[n] must belong to servers_[n], since MoveSlot and Reshard index both by node. Clearing
    // first keeps that true when Start runs a second time.
    ids_.clear();
    for (const std::unique_ptr<RedisServer>& server : servers_) {
        const ReplyHolder id = AskNode(server->port(), password_, {"CLUSTER", "MYID"});
        if (!id || id->type != REDIS_REPLY_STRING) return false;
        ids_.emplace_back(id->str, id->len);
    }
    // redis-cli may return before each node has learned of the whole cluster, and a node that has
    // not refuses keys. So each one is asked for its own view, until all report ok in the same
    // round or ten seconds have passed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        std::size_t whole = 0;
        for (const std::unique_ptr<RedisServer>& server : servers_) {
            const ReplyHolder info = AskNode(server->port(), password_, {"CLUSTER", "INFO"});
            if (info && info->type == REDIS_REPLY_STRING &&
                std::string_view(info->str, info->len).find("cluster_state:ok") != std::string_view::npos)
                ++whole;
        }
        if (whole == kNodes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The answer is the view of the node asked, which can lag behind the others around a move. It is
// -1 when the query fails, no range covers the slot or the master's port is none of ours.
int RedisCluster::NodeOfSlot(int slot, std::size_t asked) const {
    const ReplyHolder slots = AskNode(port(asked), password_, {"CLUSTER", "SLOTS"});
    if (!slots || slots->type != REDIS_REPLY_ARRAY) return -1;
    for (std::size_t i = 0; i < slots->elements; ++i) {
        const redisReply* range = slots->element[i];
        // A row holds the first slot, the last slot, the master and then any replicas, each node
        // as address, port and more. For slot 6000 a row of 5461 to 10922 passes both tests. The
        // port alone identifies the node because all nodes share one address.
        if (range->element[0]->integer > slot || range->element[1]->integer < slot) continue;
        const long long masterPort = range->element[2]->element[1]->integer;
        for (std::size_t node = 0; node < kNodes; ++node) {
            if (port(node) == masterPort) return static_cast<int>(node);
        }
    }
    return -1;
}

// The slot follows from the key alone, so any node gives the same answer, whoever holds the key.
int RedisCluster::KeySlotByServer(const std::string& key) const {
    const ReplyHolder slot = AskNode(port(0), password_, {"CLUSTER", "KEYSLOT", key});
    return slot && slot->type == REDIS_REPLY_INTEGER ? static_cast<int>(slot->integer) : -1;
}

// Counts only what this node itself stores. While a slot is being moved, source and target can
// both give more than zero; -1 means the node gave no number.
long long RedisCluster::KeysInSlot(std::size_t node, int slot) const {
    const ReplyHolder count = AskNode(port(node), password_, {"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)});
    return count && count->type == REDIS_REPLY_INTEGER ? count->integer : -1;
}

// Moves one slot by hand in small steps, so that clients can be running against it meanwhile. When
// the target already owns the slot, only the ownership is announced again. A false return part-way
// leaves the slot marked as migrating or importing.
bool RedisCluster::MoveSlot(int slot, std::size_t to, std::size_t keysPerMigrate, std::chrono::milliseconds pause) {
    const int from = NodeOfSlot(slot);
    if (from < 0) return false;
    const std::string slotText = std::to_string(slot);
    const std::size_t source = static_cast<std::size_t>(from);
    if (source != to) {
        const ContextHolder target = ConnectTo(port(to), password_);
        const ContextHolder origin = ConnectTo(port(source), password_);
        // The target is told first: once the source is migrating it sends clients on to the target
        // for keys it no longer has, and the target accepts them only while importing.
        if (!IsOk(Ask(target.get(), {"CLUSTER", "SETSLOT", slotText, "IMPORTING", ids_[source]})) ||
            !IsOk(Ask(origin.get(), {"CLUSTER", "SETSLOT", slotText, "MIGRATING", ids_[to]})))
            return false;
        // Lists and moves keys until the source has none left in the slot. With 25 keys and 10 per
        // MIGRATE the batches are 10, 10 and 5, and a fourth listing comes back empty and ends the
        // loop. The pause comes before each listing, the last included, and keys added meanwhile
        // are picked up by the next one.
        for (;;) {
            std::this_thread::sleep_for(pause);
            const ReplyHolder keys =
                Ask(origin.get(), {"CLUSTER", "GETKEYSINSLOT", slotText, std::to_string(keysPerMigrate)});
            if (!keys || keys->type != REDIS_REPLY_ARRAY) return false;
            if (keys->elements == 0) break;
            // The empty string stands where a single key would go, which is how MIGRATE is told
            // that the keys follow in a list. Then come database 0 and a time limit of 5000
            // milliseconds.
            std::vector<std::string> migrate{"MIGRATE", "127.0.0.1", std::to_string(port(to)), "", "0", "5000"};
            // The password has to go in before KEYS, since MIGRATE takes everything after that
            // word as a key.
            if (!password_.empty()) migrate.insert(migrate.end(), {"AUTH", password_});
            migrate.push_back("KEYS");
            for (std::size_t i = 0; i < keys->elements; ++i)
                migrate.emplace_back(keys->element[i]->str, keys->element[i]->len);
            if (!IsOk(Ask(origin.get(), migrate))) return false;
        }
    }
    // The target first, so that the source's redirects name a node that serves the slot.
    std::vector<std::size_t> order{to};
    for (std::size_t node = 0; node < kNodes; ++node) {
        if (node != to) order.push_back(node);
    }
    // Each node is told directly instead of waiting for the news to spread between them, so after
    // success NodeOfSlot gives the same answer whichever node is asked.
    for (const std::size_t node : order) {
        if (!IsOk(AskNode(port(node), password_, {"CLUSTER", "SETSLOT", slotText, "NODE", ids_[to]}))) return false;
    }
    return true;
}

// Leaves the choice of slots and the copying to redis-cli and returns when it has finished, unlike
// MoveSlot, which moves a given slot at a given pace.
bool RedisCluster::Reshard(std::size_t from, std::size_t to, int slots) {
    std::vector<std::string> reshard{"redis-cli",       "--cluster",
                                     "reshard",         "127.0.0.1:" + std::to_string(port(from)),
                                     "--cluster-from",  ids_[from],
                                     "--cluster-to",    ids_[to],
                                     "--cluster-slots", std::to_string(slots),
                                     "--cluster-yes"};
    if (!password_.empty()) reshard.insert(reshard.end(), {"-a", password_, "--no-auth-warning"});
    return RunQuietly(reshard) == 0;
}

// Fills the rest of the field with zeros and cuts text that is too long. In a field of 8 bytes
// "REQ1" is followed by four zeros, while a text of 8 letters or more leaves no zero at the end,
// so readers must know the size.
void SetField(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Stops at the first zero or at the end of the field, so a completely filled field reads
// correctly. Ids that may contain zero bytes have to be copied at full width instead, as Put does.
std::string FieldText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

CallDeadlineScope::CallDeadlineScope(std::int32_t milliseconds) {
    VMSG_SetOption(kVmsgOptionCallDeadline, &milliseconds, 4);
}

// Sets no deadline rather than the one before, so an inner scope also ends the deadline of an
// outer one.
CallDeadlineScope::~CallDeadlineScope() {
    const std::int32_t none = kVmsgNoCallDeadline;
    VMSG_SetOption(kVmsgOptionCallDeadline, &none, 4);
}

VmsgMessageDescriptor DescriptorFor(const Message& message) {
    VmsgMessageDescriptor descriptor = MakeVmsgMessageDescriptor();
    descriptor.putMark = 1;
    descriptor.expiry = message.expiry;
    SetField(descriptor.messageId, kVmsgMessageIdSize, message.messageId);
    SetField(descriptor.sequenceText, kVmsgSequenceTextSize, message.sequenceText);
    SetField(descriptor.clientIdentity, kVmsgClientIdentitySize, message.clientIdentity);
    SetField(descriptor.replyQueue, kVmsgQueueNameSize, message.replyQueue);
    return descriptor;
}

Client::~Client() { Disconnect(); }

// Any earlier connection is closed first, because handle_ holds just one and the old handle would
// be lost.
Outcome Client::Connect(const std::string& host, std::int32_t port, const std::string& user,
                        const std::string& password) {
    Disconnect();
    VMSG_Connect(1, host.c_str(), port, user.c_str(), password.c_str(), "", "", &handle_, &last_.completionCode,
                 &last_.reason);
    return last_;
}

// Without a connection this returns a default Outcome, so Connect and the destructor can call it
// at any time. The result does not go to last_, which keeps the outcome of an earlier call.
Outcome Client::Disconnect() {
    Outcome outcome;
    if (handle_ == kVmsgNoHandle) return outcome;
    VMSG_Disconn(&handle_, nullptr, &outcome.completionCode, &outcome.reason);
    return outcome;
}

std::int32_t Client::Open(const std::string& name) {
    const VmsgObjectDescriptor descriptor = MakeVmsgObjectDescriptor(name.c_str());
    std::int32_t queue = kVmsgNoHandle;
    VMSG_Open(handle_, &descriptor, kVmsgOpenOptions, &queue, &last_.completionCode, &last_.reason);
    return last_.ok() ? queue : kVmsgNoHandle;
}

Outcome Client::Put(std::int32_t queue, const Message& message, std::int32_t putOptions, std::string* assignedId) {
    VmsgMessageDescriptor descriptor = DescriptorFor(message);
    VmsgPutOptions options = MakeVmsgPutOptions();
    options.options = putOptions;
    Outcome outcome;
    VMSG_Put(handle_, queue, &descriptor, &options, static_cast<std::int32_t>(message.body.size()), message.body.data(),
             &outcome.completionCode, &outcome.reason);
    // Copied at full field width, zero bytes included, and also after a failed put, when it holds
    // whatever the descriptor then contains.
    if (assignedId != nullptr) *assignedId = std::string(descriptor.messageId, kVmsgMessageIdSize);
    return outcome;
}

namespace {

// A get's descriptor and options for what match names; the wait stays the default.
void PrepareMatch(const Match& match, Received& received, VmsgGetOptions& options) {
    // The three fields are filled in whatever match.bits says; the bits go separately in the
    // options.
    received.descriptor = MakeVmsgMessageDescriptor();
    SetField(received.descriptor.messageId, kVmsgMessageIdSize, match.messageId);
    SetField(received.descriptor.sequenceText, kVmsgSequenceTextSize, match.sequenceText);
    SetField(received.descriptor.clientIdentity, kVmsgClientIdentitySize, match.clientIdentity);
    options = MakeVmsgGetOptions();
    options.matchBits = match.bits;
}

}  // namespace

// The body is set only on success, cut to the reported length: with a capacity of 100 and a
// message of 5 bytes it is 5 bytes, without the zeros behind. After a failure it stays empty, and
// outcome and length carry what the call reported.
Received Client::Get(std::int32_t queue, const Match& match, std::int32_t wait, std::int32_t capacity) {
    Received received;
    VmsgGetOptions options;
    PrepareMatch(match, received, options);
    options.wait = wait;
    std::string buffer(static_cast<std::size_t>(capacity), '\0');
    VMSG_Get(handle_, queue, &received.descriptor, &options, capacity, buffer.data(), &received.length,
             &received.outcome.completionCode, &received.outcome.reason);
    if (received.outcome.ok()) received.body = buffer.substr(0, static_cast<std::size_t>(received.length));
    return received;
}

Outcome Client::PutGet(std::int32_t requestQueue, std::int32_t answerQueue, const Message& request, std::int32_t wait,
                       const Match& answer, std::int32_t putOptions, std::string* assignedId,
                       std::int32_t replyCapacity) {
    VmsgPutGetOptions options = MakeVmsgPutGetOptions();
    options.putOptions = putOptions;
    options.requestQueue = requestQueue;
    options.answerQueue = answerQueue;
    options.wait = wait;
    options.matchBits = answer.bits;
    VmsgMessageDescriptor descriptor = DescriptorFor(request);
    VmsgMessageDescriptor reply =
        DescriptorFor(Message{"", answer.messageId, answer.sequenceText, answer.clientIdentity});
    // The caller gets only the outcome and the request's id: the length stays in this function and
    // no buffer is handed over for the reply. Unlike Put, this call also records its outcome in
    // last_.
    std::int32_t replyLength = -1;
    Outcome outcome;
    VMSG_PutEx(handle_, &options, &descriptor, static_cast<std::int32_t>(request.body.size()), request.body.data(),
               &reply, replyCapacity, nullptr, &replyLength, &outcome.completionCode, &outcome.reason);
    if (assignedId != nullptr) assignedId->assign(descriptor.messageId, kVmsgMessageIdSize);
    last_ = outcome;
    return outcome;
}

// Takes no queue and no wait, so the wait keeps its default from MakeVmsgGetOptions. The result is
// handled as in Get.
Received Client::Get2(const Match& match, std::int32_t capacity) {
    Received received;
    VmsgGetOptions options;
    PrepareMatch(match, received, options);
    std::string buffer(static_cast<std::size_t>(capacity), '\0');
    VMSG_Get2(handle_, &received.descriptor, &options, capacity, buffer.data(), &received.length,
              &received.outcome.completionCode, &received.outcome.reason);
    if (received.outcome.ok()) received.body = buffer.substr(0, static_cast<std::size_t>(received.length));
    return received;
}

PutManyResult Client::PutMany(std::int32_t queue, const std::vector<Message>& messages, std::int32_t putOptions) {
    std::vector<VmsgMessageDescriptor> descriptors;
    // The items below point into this vector, so it must be complete before the first address is
    // taken; a later push_back could move the descriptors.
    for (const Message& message : messages) descriptors.push_back(DescriptorFor(message));
    VmsgPutOptions options = MakeVmsgPutOptions();
    options.options = putOptions;
    std::vector<VmsgPutItem> items;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The codes begin at -1, so an item the call never wrote to cannot pass for one that was
        // put, whose reason is 0.
        items.push_back(VmsgPutItem{&descriptors[i], &options, static_cast<std::int32_t>(messages[i].body.size()),
                                    messages[i].body.data(), -1, -1});
    }
    PutManyResult result;
    VMSG_PutMany(handle_, queue, static_cast<std::int32_t>(items.size()), items.data(), &result.outcome.completionCode,
                 &result.outcome.reason);
    // Item i and id i belong to message i. Both lists get an entry for each message even when the
    // batch stops early.
    for (std::size_t i = 0; i < items.size(); ++i) {
        result.items.push_back(Outcome{items[i].completionCode, items[i].reason});
        result.ids.emplace_back(descriptors[i].messageId, kVmsgMessageIdSize);
    }
    return result;
}

GetManyResult Client::GetMany(std::int32_t queue, const std::vector<Match>& matches, std::int32_t wait,
                              std::int32_t capacity) {
    GetManyResult result;
    // Sized up front, like options and buffers below, because the items keep pointers into all
    // three and nothing may move before the call returns.
    result.items.resize(matches.size());
    std::vector<VmsgGetOptions> options(matches.size(), MakeVmsgGetOptions());
    // Each get has a buffer of the full capacity, so memory grows with both: 160 gets of 16 KiB
    // take 2.5 MiB.
    std::vector<std::string> buffers(matches.size(), std::string(static_cast<std::size_t>(capacity), '\0'));
    std::vector<VmsgGetItem> items;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        VmsgMessageDescriptor& descriptor = result.items[i].descriptor;
        descriptor = MakeVmsgMessageDescriptor();
        SetField(descriptor.messageId, kVmsgMessageIdSize, matches[i].messageId);
        SetField(descriptor.sequenceText, kVmsgSequenceTextSize, matches[i].sequenceText);
        SetField(descriptor.clientIdentity, kVmsgClientIdentitySize, matches[i].clientIdentity);
        options[i].wait = wait;
        options[i].matchBits = matches[i].bits;
        items.push_back(VmsgGetItem{&descriptor, &options[i], capacity, buffers[i].data(), -1, -1, -1});
    }
    VMSG_GetMany(handle_, queue, static_cast<std::int32_t>(items.size()), items.data(), &result.taken,
                 &result.outcome.completionCode, &result.outcome.reason);
    for (std::size_t i = 0; i < items.size(); ++i) {
        Received& received = result.items[i];
        received.outcome = Outcome{items[i].completionCode, items[i].reason};
        received.length = items[i].length;
        if (received.outcome.ok()) received.body = buffers[i].substr(0, static_cast<std::size_t>(received.length));
    }
    return result;
}

// The child sends back on one list what it takes from the other. The fork comes before this side
// connects, so the two processes never share a socket, and the child leaves only through _exit, so
// no destructor of the test runs in it.
PlainPingPong::PlainPingPong(int port, std::size_t bodySize) : ping_(bodySize, 'p') {
    echo_ = fork();
    if (echo_ == 0) {
        redisContext* context = redisConnect("127.0.0.1", port);
        for (;;) {
            auto* reply = static_cast<redisReply*>(redisCommand(context, "BLPOP plain:ping 0"));
            // BLPOP with 0 waits without limit and answers with the list's name and then the
            // value, which is why the body is element 1.
            if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY) _exit(1);
            const std::string body(reply->element[1]->str, reply->element[1]->len);
            freeReplyObject(reply);
            if (body == "stop") _exit(0);
            reply = static_cast<redisReply*>(redisCommand(context, "RPUSH plain:pong %b", body.data(), body.size()));
            if (reply == nullptr) _exit(1);
            freeReplyObject(reply);
        }
    }
    context_ = redisConnect("127.0.0.1", port);
}

// The stop message must come before the wait: the child sits in a BLPOP without time limit, and
// waitpid would otherwise not return.
PlainPingPong::~PlainPingPong() {
    if (context_ != nullptr) freeReplyObject(redisCommand(context_, "RPUSH plain:ping stop"));
    if (echo_ > 0) waitpid(echo_, nullptr, 0);
    if (context_ != nullptr) redisFree(context_);
}

// Sends one message and waits for its echo, so at most one is under way. It compares the whole
// body, and a connection that has failed once gives false from then on.
bool PlainPingPong::RoundTrip() {
    if (context_ == nullptr || context_->err != 0) return false;
    freeReplyObject(redisCommand(context_, "RPUSH plain:ping %b", ping_.data(), ping_.size()));
    auto* reply = static_cast<redisReply*>(redisCommand(context_, "BLPOP plain:pong 0"));
    const bool same = reply != nullptr && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 &&
                      std::string(reply->element[1]->str, reply->element[1]->len) == ping_;
    if (reply != nullptr) freeReplyObject(reply);
    return same;
}

namespace {

std::string Info(redisContext* context, const char* section) {
    auto* reply = static_cast<redisReply*>(redisCommand(context, "INFO %s", section));
    std::string text;
    if (reply != nullptr && reply->type == REDIS_REPLY_STRING) text.assign(reply->str, reply->len);
    if (reply != nullptr) freeReplyObject(reply);
    return text;
}

// The colon is part of the search, so "used_cpu_user" does not match "used_cpu_user_children". In
// "used_cpu_user:1.25" the name has 13 characters, the number starts at 14, and stod stops at the
// line end. A missing name counts as 0, as does the empty text Info returns on failure.
double InfoNumber(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name + ":");
    return at == std::string::npos ? 0 : std::stod(text.substr(at + name.size() + 1));
}

}  // namespace

// The counters run on from the server's start or last reset, so the cost of a piece of work is the
// difference between two readings.
ServerCost ReadServerCost(redisContext* context) {
    ServerCost cost;
    const std::string cpu = Info(context, "cpu");
    // The server reports seconds of processor time: 0.5 user and 0.25 system give 750000
    // microseconds.
    cost.microseconds = (InfoNumber(cpu, "used_cpu_user") + InfoNumber(cpu, "used_cpu_sys")) * 1e6;
    const std::string text = Info(context, "commandstats");
    // One line per command, such as "cmdstat_get:calls=3,usec=12,usec_per_call=4.00". The prefix
    // has 8 characters and the colon is at 11, so the name is the 3 characters "get", and the
    // count after "calls=" is 3.
    for (std::size_t at = text.find("cmdstat_"); at != std::string::npos; at = text.find("cmdstat_", at + 1)) {
        const std::string entry = text.substr(at, text.find('\n', at) - at);
        // Leaves out the commands used for measuring, so that taking a reading does not add to the
        // call counts.
        if (entry.rfind("cmdstat_config", 0) == 0 || entry.rfind("cmdstat_info", 0) == 0) continue;
        const std::size_t calls = entry.find("calls=");
        if (calls == std::string::npos) continue;
        const double count = std::stod(entry.substr(calls + 6));
        cost.calls += count;
        cost.callsByCommand[entry.substr(8, entry.find(':') - 8)] = count;
        // The comma and the equals sign keep this from matching "usec_per_call", which is an
        // average and not the total.
        const std::size_t usec = entry.find(",usec=");
        const bool script = entry.rfind("cmdstat_eval:", 0) == 0 || entry.rfind("cmdstat_evalsha:", 0) == 0;
        if (script && usec != std::string::npos) cost.scriptMicroseconds += std::stod(entry.substr(usec + 6));
    }
    return cost;
}

// The process id separates test processes running at once, and the counter separates calls within
// one: the stem "Q" in process 4711 gives "Q.4711.1", then "Q.4711.2". A forked child inherits the
// counter but has another process id.
std::string UniqueQueueName(const std::string& stem) {
    static int counter = 0;
    return stem + "." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

}  // namespace terv::vmsg::test
