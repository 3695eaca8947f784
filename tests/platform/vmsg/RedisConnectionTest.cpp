// What only the Redis backend has: logins checked by the server, connections that are
// lost when the server dies or stops answering, Redis's own expiry, and messages handed
// to a get that died while waiting coming back to the queue, waiting gets served in the
// order they registered, put-gets whose put registers their answer's get, and batch
// puts that a server refusing writes stops part way.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/vmsg/VmsgTestSupport.h"

namespace terv::vmsg::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t Code(VmsgReason reason) { return static_cast<std::int32_t>(reason); }

// A direct hiredis connection for looking at the server's keys.
class Inspector {
public:
    explicit Inspector(int port) : context_(redisConnect("127.0.0.1", port), &redisFree) {}
    std::unique_ptr<redisReply, decltype(&freeReplyObject)> Command(const char* format, const char* key) {
        return {static_cast<redisReply*>(redisCommand(context_.get(), format, key)), &freeReplyObject};
    }
    // A command whose one argument, key, may hold any bytes (format names it %b).
    std::unique_ptr<redisReply, decltype(&freeReplyObject)> BinaryCommand(const char* format, const std::string& key) {
        return {static_cast<redisReply*>(redisCommand(context_.get(), format, key.data(), key.size())),
                &freeReplyObject};
    }
    ServerCost Cost() { return ReadServerCost(context_.get()); }

private:
    std::unique_ptr<redisContext, decltype(&redisFree)> context_;
};

TEST(RedisLogin, TheServerChecksUserAndPassword) {
    RedisServer server({"--requirepass", "s3cret", "--user", "alice", "on", ">alicepw", "~*", "&*", "+@all"});
    ASSERT_TRUE(server.Start());
    struct LoginCase {
        const char* user;
        const char* password;
        VmsgReason expected;
    };
    const LoginCase cases[] = {
        {"", "s3cret", VmsgReason::None},
        {"default", "s3cret", VmsgReason::None},
        {"alice", "alicepw", VmsgReason::None},
        {"alice", "wrong", VmsgReason::NotAuthorized},
        {"", "wrong", VmsgReason::NotAuthorized},
        {"", "", VmsgReason::NotAuthorized},
        {"mallory", "s3cret", VmsgReason::NotAuthorized},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        Client client;
        const Outcome outcome = client.Connect("127.0.0.1", server.port(), c.user, c.password);
        EXPECT_EQ(outcome.reason, Code(c.expected));
        EXPECT_EQ(outcome.completionCode, c.expected == VmsgReason::None ? kVmsgOk : kVmsgFailed);
        EXPECT_EQ(client.handle() == kVmsgNoHandle, c.expected != VmsgReason::None);
        if (c.expected == VmsgReason::None) {
            const std::int32_t queue = client.Open(UniqueQueueName("login"));
            EXPECT_TRUE(client.Put(queue, Message{"in"}).ok());
            EXPECT_EQ(client.Get(queue, Match{}, 0).body, "in");
        }
    }
}

TEST(RedisLogin, AServerWithoutPasswordAcceptsAnyLogin) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::pair<const char*, const char*> logins[] = {{"", ""}, {"", "pw"}, {"teller", "pw"}};
    for (const auto& [user, password] : logins) {
        Client client;
        EXPECT_TRUE(client.Connect("127.0.0.1", server.port(), user, password).ok()) << user;
    }
}

TEST(RedisConnect, FailsWithItsOwnReason) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const int nobody = FreeLoopbackPort();
    struct ConnectCase {
        const char* name;
        int port;
        const char* proxy;
        const char* ssl;
        VmsgReason expected;
    };
    const ConnectCase cases[] = {
        {"nothing listening", nobody, "", "", VmsgReason::QueueManagerNotAvailable},
        {"ssl", server.port(), "", "TLS_AES_256_GCM_SHA384", VmsgReason::SslNotSupported},
        {"proxy", server.port(), "10.0.0.1:3128", "", VmsgReason::ProxyNotSupported},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t connection = 1;
        Outcome outcome;
        VMSG_Connect(1, "127.0.0.1", c.port, "", "", c.proxy, c.ssl, &connection, &outcome.completionCode,
                     &outcome.reason);
        EXPECT_EQ(outcome.completionCode, kVmsgFailed);
        EXPECT_EQ(outcome.reason, Code(c.expected));
        EXPECT_EQ(connection, kVmsgNoHandle);
    }
}

TEST(RedisConnectionLoss, AKilledServerEndsABlockingGetWith2054) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::string name = UniqueQueueName("lost");
    const std::int32_t queue = client.Open(name);
    Received received;
    std::thread waiter([&] { received = client.Get(queue, Match{}, kVmsgWaitUnlimited); });
    std::this_thread::sleep_for(300ms);
    server.Kill();
    waiter.join();
    EXPECT_EQ(received.outcome.completionCode, kVmsgFailed);
    EXPECT_EQ(received.outcome.reason, Code(VmsgReason::ConnectionLost));

    // The handle stays unusable, also after the server is back, until it is closed.
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(client.Put(queue, Message{"late"}).reason, Code(VmsgReason::ConnectionLost));
    EXPECT_EQ(client.Get(queue, Match{}, 0).outcome.reason, Code(VmsgReason::ConnectionLost));
    EXPECT_EQ(client.Open(name), kVmsgNoHandle);
    EXPECT_EQ(client.last().reason, Code(VmsgReason::ConnectionLost));
    EXPECT_TRUE(client.Disconnect().ok());

    Client again;
    ASSERT_TRUE(again.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t reopened = again.Open(name);
    ASSERT_TRUE(again.Put(reopened, Message{"back"}).ok());
    EXPECT_EQ(again.Get(reopened, Match{}, 0).body, "back");
}

// A put longer than the socket takes in one write, to a server that died since the
// connection was made: the writes to the dropped connection end in 2054, and the
// SIGPIPE they raise never reaches the process (whose handling is the default, which
// would end it). A SIGPIPE the process had pending before is left pending.
TEST(RedisConnectionLoss, ALongPutToAKilledServerGives2054WithoutSigpipe) {
    for (const bool pendingBefore : {false, true}) {
        SCOPED_TRACE(pendingBefore ? "a SIGPIPE pending before" : "none pending before");
        RedisServer server;
        ASSERT_TRUE(server.Start());
        Client client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
        const std::int32_t queue = client.Open(UniqueQueueName("sigpipe"));
        server.Kill();
        ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL) << "the test process does not take SIGPIPE as it comes";
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        sigset_t earlier;
        if (pendingBefore) {
            pthread_sigmask(SIG_BLOCK, &brokenPipe, &earlier);
            raise(SIGPIPE);
        }
        const Outcome outcome = client.Put(queue, Message{std::string(kVmsgMaximumPutLength, 'p')});
        EXPECT_EQ(outcome.completionCode, kVmsgFailed);
        EXPECT_EQ(outcome.reason, Code(VmsgReason::ConnectionLost));
        if (pendingBefore) {
            sigset_t pending;
            sigpending(&pending);
            EXPECT_EQ(sigismember(&pending, SIGPIPE), 1) << "the caller's own SIGPIPE was taken";
            const timespec noWait{0, 0};
            sigtimedwait(&brokenPipe, nullptr, &noWait);
            pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
        }
    }
}

TEST(RedisConnectionLoss, AServerThatStopsAnsweringIsNoticedWithinTheResponseTimeout) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::int32_t oneSecond = 1;
    ASSERT_EQ(VMSG_SetOption(kVmsgOptionResponseTimeout, &oneSecond, 4), 0);
    Client getter;
    Client putter;
    ASSERT_TRUE(getter.Connect("127.0.0.1", server.port()).ok());
    ASSERT_TRUE(putter.Connect("127.0.0.1", server.port()).ok());
    const std::string name = UniqueQueueName("pause");
    const std::int32_t getQueue = getter.Open(name);
    const std::int32_t putQueue = putter.Open(name);
    Received received;
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { received = getter.Get(getQueue, Match{}, 1); });
    std::this_thread::sleep_for(100ms);
    server.Pause();
    const Outcome put = putter.Put(putQueue, Message{"unheard"});
    waiter.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    server.Resume();
    const std::int32_t none = kVmsgWaitUnlimited;
    VMSG_SetOption(kVmsgOptionResponseTimeout, &none, 4);
    EXPECT_EQ(put.reason, Code(VmsgReason::ConnectionLost));
    EXPECT_EQ(received.outcome.reason, Code(VmsgReason::ConnectionLost));
    EXPECT_LT(elapsed, 4s);
}

// A server with one connected client and a queue of its own.
struct ConnectedQueue {
    explicit ConnectedQueue(const std::string& prefix) {
        EXPECT_TRUE(server.Start());
        EXPECT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
        queue = client.Open(UniqueQueueName(prefix));
    }
    RedisServer server;
    Client client;
    std::int32_t queue = kVmsgNoHandle;
};

// The call deadline cuts a get's wait and, on a server that stopped answering, the
// response time-out: the get ends within the grace after the deadline, and a connect
// begun after that grace fails at once.
TEST(RedisConnectionLoss, AServerThatStopsAnsweringIsLeftAtTheCallDeadline) {
    ConnectedQueue connected("deadline");
    Received received;
    Outcome late;
    std::chrono::steady_clock::duration getting{}, connecting{};
    {
        const CallDeadlineScope deadline(1000);
        connected.server.Pause();
        const auto start = std::chrono::steady_clock::now();
        received = connected.client.Get(connected.queue, Match{}, 10);
        const auto gotten = std::chrono::steady_clock::now();
        Client another;
        late = another.Connect("127.0.0.1", connected.server.port());
        getting = gotten - start;
        connecting = std::chrono::steady_clock::now() - gotten;
    }
    connected.server.Resume();
    EXPECT_EQ(received.outcome.reason, Code(VmsgReason::ConnectionLost));
    EXPECT_GE(getting, 1s);
    EXPECT_LE(getting, 1s + std::chrono::milliseconds(kVmsgDeadlineGraceMilliseconds) + 200ms);
    EXPECT_EQ(late.reason, Code(VmsgReason::QueueManagerNotAvailable));
    EXPECT_LT(connecting, 200ms);
}

// Without a broker fault the call deadline only shortens the wait: nothing to take
// within it is the ordinary 2033, and the connection stays usable.
TEST(RedisCallDeadline, AnEmptyWaitEndsAtTheDeadlineWithNoMessage) {
    ConnectedQueue connected("short");
    Received received;
    std::chrono::steady_clock::duration elapsed{};
    {
        const CallDeadlineScope deadline(500);
        const auto start = std::chrono::steady_clock::now();
        received = connected.client.Get(connected.queue, Match{}, 10);
        elapsed = std::chrono::steady_clock::now() - start;
    }
    EXPECT_EQ(received.outcome.reason, Code(VmsgReason::NoMessageAvailable));
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 900ms);
    ASSERT_TRUE(connected.client.Put(connected.queue, Message{"still here"}).ok());
    EXPECT_EQ(connected.client.Get(connected.queue, Match{}, 0).body, "still here");
}

// A signal that the application takes while a get waits (its own handler, installed
// without SA_RESTART, interrupts the wait) neither loses the connection nor the message.
TEST(RedisSignals, ASignalDuringAWaitingGetIsNotALostConnection) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    struct sigaction action {};
    action.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    Client getter;
    Client putter;
    ASSERT_TRUE(getter.Connect("127.0.0.1", server.port()).ok());
    ASSERT_TRUE(putter.Connect("127.0.0.1", server.port()).ok());
    const std::string name = UniqueQueueName("signal");
    const std::int32_t getQueue = getter.Open(name);
    const std::int32_t putQueue = putter.Open(name);
    Received received;
    std::thread waiter([&] { received = getter.Get(getQueue, Match{}, 2); });
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 5; ++i) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(50ms);
    }
    const Outcome put = putter.Put(putQueue, Message{"after the signals"});
    waiter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(put.ok());
    EXPECT_EQ(received.outcome.reason, 0);
    EXPECT_EQ(received.body, "after the signals");
}

TEST(RedisExpiry, MessagesCarryRedisExpiry) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::string name = UniqueQueueName("ttl");
    const std::int32_t queue = client.Open(name);
    ASSERT_TRUE(client.Put(queue, Message{"soon", "", "", "", "", 100000}).ok());
    Inspector inspector(server.port());
    auto keys = inspector.Command("KEYS %s", ("{q:" + name + "}:m:*").c_str());
    ASSERT_EQ(keys->type, REDIS_REPLY_ARRAY);
    ASSERT_EQ(keys->elements, 1u);
    const std::string messageKey(keys->element[0]->str, keys->element[0]->len);
    auto ttl = inspector.Command("PTTL %s", messageKey.c_str());
    ASSERT_EQ(ttl->type, REDIS_REPLY_INTEGER);
    EXPECT_GT(ttl->integer, 90000);
    EXPECT_LE(ttl->integer, 100000);
}

TEST(RedisScripts, ScriptsTheServerLostAreSentAgain) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::string name = UniqueQueueName("flush");
    const std::int32_t queue = client.Open(name);
    Inspector inspector(server.port());
    ASSERT_EQ(inspector.Command("SCRIPT %s", "FLUSH")->type, REDIS_REPLY_STATUS);
    ASSERT_TRUE(client.Put(queue, Message{"after flush"}).ok());
    EXPECT_EQ(client.Get(queue, Match{}, 0).body, "after flush");

    // A waiting get whose claim meets no script waits out one slice, then loads the
    // scripts again and finds the message put meanwhile.
    ASSERT_EQ(inspector.Command("SCRIPT %s", "FLUSH")->type, REDIS_REPLY_STATUS);
    Received received;
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { received = client.Get(queue, Match{}, 10); });
    std::this_thread::sleep_for(300ms);
    Client producer;
    EXPECT_TRUE(producer.Connect("127.0.0.1", server.port()).ok());
    EXPECT_TRUE(producer.Put(producer.Open(name), Message{"after the second flush"}).ok());
    waiter.join();
    ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
    EXPECT_EQ(received.body, "after the second flush");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// A process that waits in a get on the queue for half a second, then is killed.
void KillAWaitingGet(const RedisServer& server, const std::string& name) {
    const pid_t doomed = fork();
    if (doomed == 0) {
        Client client;
        if (client.Connect("127.0.0.1", server.port()).ok()) client.Get(client.Open(name), Match{}, 30);
        _exit(0);
    }
    ASSERT_GT(doomed, 0);
    std::this_thread::sleep_for(500ms);
    kill(doomed, SIGKILL);
    waitpid(doomed, nullptr, 0);
}

TEST(RedisWaiters, AMessageHandedToAGetThatDiedGoesBackToTheQueue) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::string name = UniqueQueueName("dead");
    KillAWaitingGet(server, name);

    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t queue = client.Open(name);
    ASSERT_TRUE(client.Put(queue, Message{"orphan"}).ok());
    Inspector inspector(server.port());
    auto mailboxes = inspector.Command("KEYS %s", ("{q:" + name + "}:x:*").c_str());
    ASSERT_EQ(mailboxes->type, REDIS_REPLY_ARRAY);
    EXPECT_EQ(mailboxes->elements, 1u) << "the put handed the message to the dead get";

    const auto start = std::chrono::steady_clock::now();
    const Received received = client.Get(queue, Match{}, 10);
    ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
    EXPECT_EQ(received.body, "orphan");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

TEST(RedisWaiters, AMessageHandedToAGetThatDiedComesBackToGetsShorterThanASlice) {
    // A server's workers wait one second at a time and so never renew: their own
    // claims must tidy, soon after the dead get's registration ran out.
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::string name = UniqueQueueName("short");
    KillAWaitingGet(server, name);

    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t queue = client.Open(name);
    ASSERT_TRUE(client.Put(queue, Message{"orphan"}).ok());
    const auto start = std::chrono::steady_clock::now();
    Received received;
    for (int attempt = 0; attempt < 20; ++attempt) {
        received = client.Get(queue, Match{}, 1);
        if (received.outcome.ok()) break;
        ASSERT_EQ(received.outcome.reason, Code(VmsgReason::NoMessageAvailable));
    }
    ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
    EXPECT_EQ(received.body, "orphan");
    // The dead get's registration lasts a slice and the grace (3 s); a queue is tidied at
    // most once a second, and the one-second gets claim once each, so a tidying claim can
    // come up to two seconds later.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

// The waiting gets of the queue's index keys ({q:NAME}:wa, {q:NAME}:wi:ID): none once
// every wait has ended.
std::size_t IndexKeys(Inspector& inspector, const std::string& name) {
    auto keys = inspector.Command("KEYS %s", ("{q:" + name + "}:w[ai]*").c_str());
    return keys && keys->type == REDIS_REPLY_ARRAY ? keys->elements : 99;
}

struct WaiterOrderCase {
    const char* what;
    std::vector<Match> waiters;         // registered in this order
    std::vector<Message> puts;          // put in this order once all of them wait
    std::vector<std::string> expected;  // the body each waiter gets
};

// Ten gets by sequence text s1..s10, then one by id X: a put reads the others a page of
// eight at a time, with or without a get that matches by id before them.
WaiterOrderCase OthersPastTheFirstPage() {
    WaiterOrderCase c{"the others past their first page, with and without a get by id", {}, {}, {}};
    const std::vector<std::string> bodies = {"one", "two", "three", "four", "five",
                                             "six", "seven", "eight", "nine", "ten"};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        c.waiters.push_back(Match{kVmsgMatchSequenceText, "", "s" + std::to_string(i + 1)});
        c.expected.push_back(bodies[i]);
    }
    c.waiters.push_back(Match{kVmsgMatchMessageId, "X"});
    c.expected.push_back("x");
    c.puts = {Message{"nine", "Y", "s9"}, Message{"ten", "X", "s10"}, Message{"x", "X", "s0"}};
    for (std::size_t i = 0; i < 8; ++i) c.puts.push_back(Message{bodies[i], "", "s" + std::to_string(i + 1)});
    return c;
}

TEST(RedisWaiters, EachPutGoesToTheEarliestRegisteredGetThatMatchesIt) {
    // Gets that match by id and the others are kept apart for the puts; the order of
    // registration still decides between them, and a get that does not match is passed
    // over whichever kind it is.
    const std::vector<WaiterOrderCase> cases = {
        {"any, then by id",
         {Match{}, Match{kVmsgMatchMessageId, "X"}},
         {Message{"one", "X"}, Message{"two", "X"}},
         {"one", "two"}},
        {"by id, then any",
         {Match{kVmsgMatchMessageId, "X"}, Match{}},
         {Message{"one", "X"}, Message{"two", "X"}},
         {"one", "two"}},
        {"by id, then any, another id first",
         {Match{kVmsgMatchMessageId, "X"}, Match{}},
         {Message{"one", "Y"}, Message{"two", "X"}},
         {"two", "one"}},
        {"a sequence text that differs is passed over",
         {Match{kVmsgMatchSequenceText, "", "s1"}, Match{}},
         {Message{"one", "", "s2"}, Message{"two", "", "s1"}},
         {"two", "one"}},
        {"by id and sequence text, then by id",
         {Match{kVmsgMatchMessageId | kVmsgMatchSequenceText, "X", "s1"}, Match{kVmsgMatchMessageId, "X"}},
         {Message{"one", "X", "s2"}, Message{"two", "X", "s1"}},
         {"two", "one"}},
        {"by client identity",
         {Match{kVmsgMatchClientIdentity, "", "", "c1"}, Match{kVmsgMatchClientIdentity, "", "", "c2"}},
         {Message{"one", "", "", "c2"}, Message{"two", "", "", "c1"}},
         {"two", "one"}},
        OthersPastTheFirstPage(),
    };
    RedisServer server;
    ASSERT_TRUE(server.Start());
    Inspector inspector(server.port());
    for (const WaiterOrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueQueueName("order");
        std::vector<Received> received(c.waiters.size());
        std::vector<std::thread> waiters;
        for (std::size_t i = 0; i < c.waiters.size(); ++i) {
            waiters.emplace_back([&, i] {
                Client client;
                if (client.Connect("127.0.0.1", server.port()).ok())
                    received[i] = client.Get(client.Open(name), c.waiters[i], 5);
            });
            std::this_thread::sleep_for(150ms);
        }
        Client producer;
        ASSERT_TRUE(producer.Connect("127.0.0.1", server.port()).ok());
        const std::int32_t queue = producer.Open(name);
        for (const Message& message : c.puts) EXPECT_TRUE(producer.Put(queue, message).ok());
        for (std::thread& waiter : waiters) waiter.join();
        for (std::size_t i = 0; i < c.waiters.size(); ++i) {
            EXPECT_TRUE(received[i].outcome.ok()) << "waiter " << i << ": " << received[i].outcome.reason;
            EXPECT_EQ(received[i].body, c.expected[i]) << "waiter " << i;
        }
        EXPECT_EQ(IndexKeys(inspector, name), 0u);
    }
}

TEST(RedisWaiters, AGetThatWaitsAgainForAnotherIdIsNotHandedWhatTheEarlierWaitMatched) {
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::string name = UniqueQueueName("again");
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t queue = client.Open(name);
    EXPECT_EQ(client.Get(queue, Match{kVmsgMatchMessageId, "old"}, 1).outcome.reason,
              Code(VmsgReason::NoMessageAvailable));
    Inspector inspector(server.port());
    EXPECT_EQ(IndexKeys(inspector, name), 0u) << "the ended wait left its index entry";

    Received received;
    std::thread waiter([&] { received = client.Get(queue, Match{kVmsgMatchMessageId, "new"}, 5); });
    std::this_thread::sleep_for(200ms);
    Client producer;
    ASSERT_TRUE(producer.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t producerQueue = producer.Open(name);
    EXPECT_TRUE(producer.Put(producerQueue, Message{"for the old wait", "old"}).ok());
    EXPECT_TRUE(producer.Put(producerQueue, Message{"for the new wait", "new"}).ok());
    waiter.join();
    ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
    EXPECT_EQ(received.body, "for the new wait");
    EXPECT_EQ(producer.Get(producerQueue, Match{}, 0).body, "for the old wait");
}

TEST(RedisWaiters, AGetThatRenewsItsRegistrationKeepsItsPlace) {
    // Both gets wait past their first slice (2 s), so each has renewed its registration
    // before the puts; the one that registered first is still served first.
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::string name = UniqueQueueName("renew");
    std::vector<Received> received(2);
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < received.size(); ++i) {
        waiters.emplace_back([&, i] {
            Client client;
            if (client.Connect("127.0.0.1", server.port()).ok())
                received[i] = client.Get(client.Open(name), Match{}, 8);
        });
        std::this_thread::sleep_for(300ms);
    }
    std::this_thread::sleep_for(2500ms);
    Client producer;
    ASSERT_TRUE(producer.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t queue = producer.Open(name);
    EXPECT_TRUE(producer.Put(queue, Message{"first"}).ok());
    EXPECT_TRUE(producer.Put(queue, Message{"second"}).ok());
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(received[0].body, "first") << received[0].outcome.reason;
    EXPECT_EQ(received[1].body, "second") << received[1].outcome.reason;
    Inspector inspector(server.port());
    EXPECT_EQ(IndexKeys(inspector, name), 0u);
}

TEST(RedisWaiters, AConnectionWhoseGetsKeepFindingTheirMessageStillWaitsWhenNoneIsThere) {
    // Twenty waiting gets in a row find their message already there; after that the
    // connection's gets first only take. A get that finds nothing must still wait, be
    // handed a message put later, or end empty at its wait.
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::string name = UniqueQueueName("found");
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t queue = client.Open(name);
    Client producer;
    ASSERT_TRUE(producer.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t producerQueue = producer.Open(name);
    Inspector inspector(server.port());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(producer.Put(producerQueue, Message{"stored " + std::to_string(i), "id"}).ok());
            const Received stored = client.Get(queue, Match{kVmsgMatchMessageId, "id"}, 5);
            ASSERT_EQ(stored.body, "stored " + std::to_string(i)) << stored.outcome.reason;
        }
        if (round == 0) {
            Received later;
            std::thread waiter([&] { later = client.Get(queue, Match{kVmsgMatchMessageId, "id"}, 5); });
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(producer.Put(producerQueue, Message{"put later", "id"}).ok());
            waiter.join();
            EXPECT_EQ(later.body, "put later") << later.outcome.reason;
        } else {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(client.Get(queue, Match{kVmsgMatchMessageId, "id"}, 1).outcome.reason,
                      Code(VmsgReason::NoMessageAvailable));
            EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
        }
        EXPECT_EQ(IndexKeys(inspector, name), 0u);
    }
}

// How many registrations of waiting gets the answer queue holds ({q:NAME}:wr).
long long Registrations(Inspector& inspector, const std::string& name) {
    auto count = inspector.Command("HLEN %s", ("{q:" + name + "}:wr").c_str());
    return count && count->type == REDIS_REPLY_INTEGER ? count->integer : -1;
}

// A connection's first wait on a queue tidies it; waits after that do so once a second.
void WaitOnceOn(Client& client, std::int32_t queue) {
    ASSERT_TRUE(client.Put(queue, Message{"earlier"}).ok());
    ASSERT_EQ(client.Get(queue, Match{}, 1).body, "earlier");
}

TEST(RedisPutGet, AnAnnouncedAnswerGetIsRegisteredByItsPutAndThenOnlyWaits) {
    // The put-get's own script registers the answer get, so Get2 sends no script: only
    // its BLPOP, whether the answer came before it or comes while it waits.
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::string requestName = UniqueQueueName("requests");
    const std::string answerName = UniqueQueueName("answers");
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t requests = client.Open(requestName);
    const std::int32_t answers = client.Open(answerName);
    Client serverSide;
    ASSERT_TRUE(serverSide.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t serverRequests = serverSide.Open(requestName);
    const std::int32_t serverAnswers = serverSide.Open(answerName);
    Inspector inspector(server.port());
    WaitOnceOn(client, answers);
    struct Case {
        const char* name;
        const char* id;
        bool answerFirst;
        std::int32_t putOptions;  // with 64 the announced get matches the id the put makes
    };
    const Case cases[] = {
        {"the answer comes before the get", "answered-first", true, 0},
        {"the answer comes while the get waits", "answered-later", false, 0},
        {"the layer makes the request's id", "", true, kVmsgPutNewMessageId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool answerFirst = c.answerFirst;
        std::string id;
        ASSERT_TRUE(client
                        .PutGet(requests, answers, Message{"ping", c.id}, 5, Match{kVmsgMatchMessageId, c.id},
                                c.putOptions, &id)
                        .ok());
        id = FieldText(id.data(), id.size());
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(Registrations(inspector, answerName), 1);
        EXPECT_EQ(IndexKeys(inspector, answerName), 1u);
        ASSERT_EQ(serverSide.Get(serverRequests, Match{}, 0).body, "ping");
        if (answerFirst) {
            ASSERT_TRUE(serverSide.Put(serverAnswers, Message{"pong", id}).ok());
        }
        std::thread later([&] {
            if (answerFirst) return;
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(serverSide.Put(serverAnswers, Message{"pong", id}).ok());
        });
        const ServerCost before = inspector.Cost();
        const Received received = client.Get2(Match{kVmsgMatchMessageId, id});
        later.join();
        const ServerCost after = inspector.Cost();
        ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
        EXPECT_EQ(received.body, "pong");
        EXPECT_EQ(FieldText(received.descriptor.messageId, kVmsgMessageIdSize), id);
        EXPECT_EQ(after.callsByCommand.at("blpop") - before.callsByCommand.at("blpop"), 1);
        const double scripts = after.callsByCommand.at("evalsha") - before.callsByCommand.at("evalsha");
        EXPECT_EQ(scripts, answerFirst ? 0 : 1) << "only the answer's put runs a script";
        EXPECT_EQ(IndexKeys(inspector, answerName), 0u);
    }
}

TEST(RedisPutGet, AWorkerWhoseGetsFindRequestsTakesTheNextWithItsAnswersPut) {
    // A worker that announces its next get with each answer's put, while requests queue
    // up: once its gets keep finding a request at once, the put's own write also takes
    // the next request, so the get that follows sends nothing at all, and the put
    // sends one script and no BLPOP. A take that fails there leaves the put standing.
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::string requestName = UniqueQueueName("requests");
    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t requests = client.Open(requestName);
    constexpr int kRequests = 30;
    for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(client.Put(requests, Message{"request " + std::to_string(i)}).ok());
    Client worker;
    ASSERT_TRUE(worker.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t workerRequests = worker.Open(requestName);
    const std::int32_t workerAnswers = worker.Open(UniqueQueueName("answers"));
    Inspector inspector(server.port());
    const auto calls = [](const ServerCost& cost, const char* command) {
        const auto found = cost.callsByCommand.find(command);
        return found == cost.callsByCommand.end() ? 0.0 : found->second;
    };
    ASSERT_EQ(worker.Get(workerRequests, Match{}, 1).body, "request 0");
    for (int i = 1; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        const ServerCost beforePut = inspector.Cost();
        ASSERT_TRUE(worker.PutGet(workerAnswers, workerRequests, Message{"answer"}, 1, Match{}).ok());
        const ServerCost afterPut = inspector.Cost();
        const Received next = worker.Get(workerRequests, Match{}, 1);
        const ServerCost afterGet = inspector.Cost();
        ASSERT_EQ(next.body, "request " + std::to_string(i));
        if (i < 10) continue;
        EXPECT_EQ(calls(afterPut, "evalsha") - calls(beforePut, "evalsha"), 1);
        EXPECT_EQ(calls(afterPut, "blpop") - calls(beforePut, "blpop"), 0);
        EXPECT_EQ(afterGet.calls - afterPut.calls, 0) << "the get sent a command";
    }
    // The request list made unreadable: the take in the put's script fails, the put stands.
    const std::string requestList = "{q:" + requestName + "}:k0:";
    ASSERT_EQ(inspector.Command("SET %s unreadable", requestList.c_str())->type, REDIS_REPLY_STATUS);
    EXPECT_TRUE(worker.PutGet(workerAnswers, workerRequests, Message{"last answer"}, 1, Match{}).ok());
    inspector.Command("DEL %s", requestList.c_str());
    std::vector<std::string> answers;
    for (Received answer = worker.Get(workerAnswers, Match{}, 0); answer.outcome.ok();
         answer = worker.Get(workerAnswers, Match{}, 0))
        answers.push_back(answer.body);
    std::vector<std::string> expected(kRequests - 1, "answer");
    expected.push_back("last answer");
    EXPECT_EQ(answers, expected);
}

TEST(RedisPutGet, AnAnswerHandedToAPutGetThatDiedGoesBackToTheQueue) {
    // The put-get's process dies before its Get2: the answer its put registered for is
    // handed to the dead get, and comes back to the queue for another get.
    RedisServer server;
    ASSERT_TRUE(server.Start());
    const std::string requestName = UniqueQueueName("requests");
    const std::string answerName = UniqueQueueName("answers");
    const pid_t doomed = fork();
    if (doomed == 0) {
        Client client;
        if (!client.Connect("127.0.0.1", server.port()).ok()) _exit(1);
        const std::int32_t answers = client.Open(answerName);
        WaitOnceOn(client, answers);
        client.PutGet(client.Open(requestName), answers, Message{"ping", "orphan-id"}, 30,
                      Match{kVmsgMatchMessageId, "orphan-id"});
        std::this_thread::sleep_for(30s);
        _exit(0);
    }
    ASSERT_GT(doomed, 0);
    Inspector inspector(server.port());
    for (int i = 0; i < 500 && Registrations(inspector, answerName) < 1; ++i) std::this_thread::sleep_for(10ms);
    kill(doomed, SIGKILL);
    waitpid(doomed, nullptr, 0);
    ASSERT_EQ(Registrations(inspector, answerName), 1);

    Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    ASSERT_EQ(client.Get(client.Open(requestName), Match{}, 0).body, "ping");
    const std::int32_t answers = client.Open(answerName);
    ASSERT_TRUE(client.Put(answers, Message{"orphan answer", "orphan-id"}).ok());
    auto mailboxes = inspector.Command("KEYS %s", ("{q:" + answerName + "}:x:*").c_str());
    ASSERT_EQ(mailboxes->type, REDIS_REPLY_ARRAY);
    EXPECT_EQ(mailboxes->elements, 1u) << "the put handed the answer to the dead get";
    const auto start = std::chrono::steady_clock::now();
    const Received received = client.Get(answers, Match{kVmsgMatchMessageId, "orphan-id"}, 10);
    ASSERT_TRUE(received.outcome.ok()) << received.outcome.reason;
    EXPECT_EQ(received.body, "orphan answer");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(client.Get(answers, Match{}, 0).outcome.reason, Code(VmsgReason::NoMessageAvailable));
}

// Puts twelve 20 KB messages in one batch that the server refuses part way, then checks
// what the batch reports against what is there: every message reported put can be got,
// none reported failed or not attempted can, and no stored body of one not put is left
// behind. Returns how many were reported put. refuse prepares the refusal once the
// client is connected; undo lifts it before the gets.
std::size_t PutAFailingBatchAndCheckIt(RedisServer& server, const std::string& name,
                                       const std::function<void(Inspector&)>& refuse,
                                       const std::function<void(Inspector&)>& undo) {
    Inspector inspector(server.port());
    Client client;
    EXPECT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
    const std::int32_t queue = client.Open(name);
    refuse(inspector);
    std::vector<Message> messages;
    for (int i = 0; i < 12; ++i) messages.push_back(Message{std::string(20 * 1024, 'f'), "full-" + std::to_string(i)});
    const PutManyResult put = client.PutMany(queue, messages);
    EXPECT_EQ(put.outcome.completionCode, kVmsgFailed);
    EXPECT_EQ(put.outcome.reason, Code(VmsgReason::BackendFailure));
    std::size_t accepted = 0;
    while (accepted < put.items.size() && put.items[accepted].ok()) ++accepted;
    if (accepted == put.items.size()) {
        ADD_FAILURE() << "the server refused nothing";
        return accepted;
    }
    EXPECT_EQ(put.items[accepted].reason, Code(VmsgReason::BackendFailure));
    for (std::size_t i = accepted + 1; i < put.items.size(); ++i)
        EXPECT_EQ(put.items[i].reason, kVmsgReasonNotAttempted) << i;

    undo(inspector);
    for (std::size_t i = 0; i < accepted; ++i) {
        const Received received = client.Get(queue, Match{}, 0, 100 * 1024);
        EXPECT_TRUE(received.outcome.ok()) << i;
        EXPECT_EQ(FieldText(received.descriptor.messageId, kVmsgMessageIdSize), messages[i].messageId);
    }
    EXPECT_EQ(client.Get(queue, Match{}, 0, 100 * 1024).outcome.reason, Code(VmsgReason::NoMessageAvailable));
    auto keys = inspector.Command("KEYS %s", ("{q:" + name + "}:m:*").c_str());
    EXPECT_EQ(keys->type, REDIS_REPLY_ARRAY);
    EXPECT_EQ(keys->elements, 0u) << "bodies of messages not put are left behind";
    return accepted;
}

TEST(RedisBatches, AServerThatRefusesWritesFailsTheBatchAtTheFirstMessageItCouldNotPut) {
    {
        SCOPED_TRACE("the memory limit reached part way");
        // Where the server stops taking writes depends on its own accounting of the
        // connection's buffers: the batch may fail at its first message.
        RedisServer server({"--maxmemory-policy", "noeviction"});
        ASSERT_TRUE(server.Start());
        PutAFailingBatchAndCheckIt(
            server, UniqueQueueName("full"),
            [](Inspector& inspector) {
                auto memory = inspector.Command("INFO %s", "memory");
                ASSERT_EQ(memory->type, REDIS_REPLY_STRING);
                const std::string text(memory->str, memory->len);
                const std::size_t at = text.find("used_memory:");
                ASSERT_NE(at, std::string::npos);
                // Room for about half of the batch's 240 KB.
                const std::string limit = std::to_string(std::stoll(text.substr(at + 12)) + 120 * 1024);
                ASSERT_EQ(inspector.Command("CONFIG SET maxmemory %s", limit.c_str())->type, REDIS_REPLY_STATUS);
            },
            [](Inspector& inspector) { inspector.Command("CONFIG SET maxmemory %s", "0"); });
    }
    {
        SCOPED_TRACE("the fifth message's list unwritable");
        RedisServer server;
        ASSERT_TRUE(server.Start());
        const std::string name = UniqueQueueName("refused");
        // The list of the messages with the fifth one's id, found by putting one such
        // message and taking it again, then made a text, which the put cannot add to.
        std::string list;
        {
            Client client;
            ASSERT_TRUE(client.Connect("127.0.0.1", server.port()).ok());
            const std::int32_t queue = client.Open(name);
            ASSERT_TRUE(client.Put(queue, Message{"probe", "full-4"}).ok());
            Inspector inspector(server.port());
            auto keys = inspector.Command("KEYS %s", ("{q:" + name + "}:k1:full-4*").c_str());
            ASSERT_EQ(keys->type, REDIS_REPLY_ARRAY);
            ASSERT_EQ(keys->elements, 1u);
            list.assign(keys->element[0]->str, keys->element[0]->len);
            ASSERT_EQ(client.Get(queue, Match{}, 0).body, "probe");
        }
        const std::size_t accepted = PutAFailingBatchAndCheckIt(
            server, name,
            [&list](Inspector& inspector) {
                ASSERT_EQ(inspector.BinaryCommand("SET %b unwritable", list)->type, REDIS_REPLY_STATUS);
            },
            [&list](Inspector& inspector) { inspector.BinaryCommand("DEL %b", list); });
        EXPECT_EQ(accepted, 4u);
    }
}

}  // namespace
}  // namespace terv::vmsg::test
